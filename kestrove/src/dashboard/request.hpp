#pragma once
// Reading one dashboard request: the request line and the headers the dashboard looks at,
// never a body. Connections come from the local browser and, through the tunnel, from anyone
// holding a share link, so every line is bounded and bad input ends the connection.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove::dashboard {

struct Request {
  std::string method;  // empty when the request line is empty
  std::string path = "/";
  std::string host;  // empty when absent
  std::optional<std::string> origin;
  std::optional<std::string> token;  // the X-Kestrove-Token header

  // The path before its first "?", and the text after it (empty without a "?").
  std::string_view route() const;
  std::string_view query() const;
};

// A request line or header line, line end included, may be this long at most.
inline constexpr std::size_t kMaxLineBytes = 8192;
// Header lines read before the rest is left unread.
inline constexpr std::size_t kMaxHeaderLines = 100;

// Fills the buffer with the next bytes of the connection: how many (0 at the end of input), or
// the reason the read failed (a time-out included).
using ReadSome =
    std::function<tl::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;

// A request head read as its bytes arrive, for a server that reads many connections at once:
// it keeps only the line in progress and the request so far, never the whole head.
class HeadReader {
 public:
  enum class State { reading, done, failed };

  // Takes the next bytes of the connection. Bytes after the head are ignored.
  State feed(std::string_view bytes);
  // The connection's input has ended: what was read so far is the head.
  State finish();

  State state() const { return state_; }
  const Request& request() const { return request_; }
  const std::string& error() const { return error_; }

 private:
  void take_line(std::string_view line);
  void fail(std::string why);

  State state_ = State::reading;
  std::string partial_;
  bool first_line_ = true;
  std::size_t header_lines_ = 0;
  Request request_;
  std::string error_;
};

// Reads the request line and up to 100 header lines through `read`. Fails (and the connection
// is to be closed unanswered) on a read failure, a line longer than 8 KiB, or a request or
// header line that is not UTF-8. Bytes read past the headers are dropped. A reader on top of
// `HeadReader`, so both give the same request from the same bytes.
tl::expected<Request, std::string> read_request(const ReadSome& read);
// The same over bytes already received.
tl::expected<Request, std::string> parse_request(std::string_view bytes);

// "+" becomes a space, "%" and two hexadecimal digits become that byte, everything else is
// kept; the bytes are then taken as UTF-8 with broken sequences as U+FFFD.
std::string percent_decode(std::string_view text);

// The percent-decoded value of the first "&"-separated piece of `query` that begins with
// `key` and "=", or `fallback` when there is none.
std::string query_value(std::string_view query, std::string_view key, std::string_view fallback);

}  // namespace kestrove::dashboard
