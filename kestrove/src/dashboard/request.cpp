#include "dashboard/request.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::dashboard {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines out of a connection, each at most kMaxLineBytes long, through an 8 KiB buffer.
class LineReader {
 public:
  explicit LineReader(const ReadSome& read) : read_(read) {}

  // The next line with its line end ("" at the end of input; the last line may lack "\n").
  tl::expected<std::string, std::string> next() {
    std::string line;
    for (;;) {
      if (start_ == end_) {
        if (done_) return line;
        auto got = read_(buffer_.data(), buffer_.size());
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) {
          done_ = true;
          return line;
        }
        start_ = 0;
        end_ = std::min(*got, buffer_.size());
      }
      const char* from = buffer_.data() + start_;
      const char* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      std::size_t take = newline ? static_cast<std::size_t>(newline - from) + 1 : end_ - start_;
      if (line.size() + take > kMaxLineBytes) return tl::unexpected(std::string("line too long"));
      line.append(from, take);
      start_ += take;
      if (newline) return line;
    }
  }

 private:
  const ReadSome& read_;
  std::array<char, 8192> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

}  // namespace

std::string_view Request::route() const {
  std::string_view p = path;
  return p.substr(0, p.find('?'));
}

std::string_view Request::query() const {
  std::string_view p = path;
  auto at = p.find('?');
  return at == std::string_view::npos ? std::string_view() : p.substr(at + 1);
}

tl::expected<Request, std::string> read_request(const ReadSome& read) {
  LineReader lines(read);
  auto first = lines.next();
  if (!first) return tl::unexpected(first.error());
  if (!kestrove_core::text::is_utf8(*first))
    return tl::unexpected(std::string("request line is not UTF-8"));

  Request request;
  auto words = kestrove_core::text::split_white_space(*first);
  if (!words.empty()) request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);

  for (std::size_t count = 0; count < kMaxHeaderLines;) {
    auto line = lines.next();
    if (!line) return tl::unexpected(line.error());
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    if (!kestrove_core::text::is_utf8(*line))
      return tl::unexpected(std::string("header line is not UTF-8"));
    ++count;
    std::string_view text = *line;
    auto colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(kestrove_core::text::trim(text.substr(0, colon)));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string value(kestrove_core::text::trim(text.substr(colon + 1)));
    if (name == "host") {
      request.host = std::move(value);
    } else if (name == "origin") {
      request.origin = std::move(value);
    } else if (name == "x-kestrove-token") {
      request.token = std::move(value);
    }
  }
  return request;
}

tl::expected<Request, std::string> parse_request(std::string_view bytes) {
  ReadSome from_bytes = [&bytes](char* buffer,
                                 std::size_t size) -> tl::expected<std::size_t, std::string> {
    std::size_t n = std::min(size, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    bytes.remove_prefix(n);
    return n;
  };
  return read_request(from_bytes);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
      ++i;
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 3;
    } else {
      bytes += c;
      ++i;
    }
  }
  return kestrove_core::paths::display(bytes);
}

std::string query_value(std::string_view query, std::string_view key, std::string_view fallback) {
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key &&
        piece[key.size()] == '=') {
      return percent_decode(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) return std::string(fallback);
    query.remove_prefix(amp + 1);
  }
}

}  // namespace kestrove::dashboard
