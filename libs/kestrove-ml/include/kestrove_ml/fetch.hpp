#pragma once
// Fetching one URL into a file: https through the system's curl, plain http through a small
// HTTP/1.1 GET of our own. Model files, the update feed and remote configuration come this
// way; callers check what arrived against a pinned digest or a signature.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_ml/error.hpp"

namespace kestrove_ml::fetch {

// A parsed "https://" or "http://" address (exact letter case): the one reading of an address
// that both the allow-lists and the clients use, so the host a check compares is the host the
// client connects to.
struct Url {
  bool https = false;
  std::string host;        // letters, digits, "." and "-", or a bracketed IPv6 address
  std::uint16_t port = 0;  // 443 or 80 when none is written
  std::string path;        // always begins with "/"; query and fragment stay in it, nothing decoded

  // The authority ends at the first "/", "?" or "#". User information ("name@host"), an empty
  // or oddly written host (anything curl might read another way), a bad port, white space or
  // control characters anywhere are UnsupportedUrl carrying the whole URL.
  static tl::expected<Url, error::ModelError> parse(std::string_view url);
};

// A parsed plain-http address.
struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // always begins with "/"; the query stays in it, nothing decoded

  // `url` must begin "http://" and read as a `Url`; a ":" after the host splits off a decimal
  // port (one leading "+" allowed, at most 65535). Anything else is UnsupportedUrl carrying
  // the whole URL.
  static tl::expected<HttpUrl, error::ModelError> parse(std::string_view url);

  bool operator==(const HttpUrl&) const = default;
};

// The most bytes of response head (status line and headers) read before giving up.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// The status code of a response head (the bytes before the blank line): the second word of
// its first line as a decimal number of at most 65535. Head bytes that are not UTF-8, or a
// missing or malformed status, are DownloadFailed.
tl::expected<std::uint16_t, error::ModelError> parse_status(std::string_view head);

// What came before the body: the status and the body bytes read along with the head.
struct ResponseHead {
  std::uint16_t status = 0;
  std::string body_start;
};

// Reads a response head through `read` (fills the buffer, returns the bytes read, 0 at the
// end, or -1 with errno set; read failures are Io). The head must end with a blank line
// within the first kMaxHeadBytes bytes, else "HTTP response had no header terminator".
// With `head_text`, the head's bytes before the blank line are put there.
tl::expected<ResponseHead, error::ModelError> read_head(
    const std::function<long(char*, std::size_t)>& read, std::string* head_text = nullptr);

// The most a download may hold when its publisher gives no size.
inline constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1} << 30;
// The whole time one download may take, redirects included.
inline constexpr std::chrono::seconds kDefaultDeadline{600};
// The most redirects one https download follows.
inline constexpr int kMaxRedirects = 5;

struct Limits {
  std::uint64_t max_bytes = kDefaultMaxBytes;
  std::chrono::milliseconds deadline = kDefaultDeadline;
  // The error text when an https redirect to this address may not be followed; nothing when
  // it may. Redirects to anything but https are refused before this is asked.
  std::function<std::optional<std::string>(const Url&)> check_redirect;
  // A certificate bundle curl trusts instead of the system's (tests with a local server);
  // curl never reads the person's settings or environment.
  std::optional<std::string> ca_bundle;
  // The curl run instead of the system's (tests with a stand-in). Never read from the
  // environment: the system's curl is found at a fixed path, never on the caller's PATH.
  std::optional<std::string> curl;
};

// Fetches `url` into `destination`, creating its missing parent folders, and answers the
// SHA-256 of the bytes as they were written. Only "https://" and "http://" addresses that
// read as a `Url` are fetched; anything else is UnsupportedUrl. A body larger than
// `max_bytes` (declared or sent) fails at the first byte past it, a fetch still running at
// the deadline fails, and a plain-http body shorter than its Content-Length fails: nothing
// more is read or written. A plain-http answer other than 200 fails ("{url} returned HTTP
// {status}") and is not followed; an https redirect is followed only to https addresses the
// limits allow. No chunked decoding: callers verify what arrived.
tl::expected<std::string, error::ModelError> download(std::string_view url,
                                                      const std::filesystem::path& destination,
                                                      const Limits& limits = {});

}  // namespace kestrove_ml::fetch
