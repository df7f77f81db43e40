// Download addresses and plain-http answers: the URL up to the first line feed, the server's bytes
// after it, read in pieces whose sizes the input's first byte picks. Parsing never crashes, never
// reads past the head bound, and what it accepts holds together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kestrove_ml/fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove_ml::fetch;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line_end = input.find('\n');
  std::string_view url = input.substr(0, line_end);
  std::string_view response =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  // The one reading of an address: what it accepts names a host without user information.
  if (auto any = Url::parse(url)) {
    const std::string& host = any->host;
    const bool bracketed = host.size() >= 3 && host.front() == '[' && host.back() == ']';
    const bool named = !host.empty() && host.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789.-") == std::string::npos;
    if (!bracketed && !named) __builtin_trap();
    if (!any->path.starts_with('/')) __builtin_trap();
  } else if (!any.error().as<kestrove_ml::error::UnsupportedUrl>()) {
    __builtin_trap();
  }

  if (auto parsed = HttpUrl::parse(url)) {
    if (!url.starts_with("http://") || !parsed->path.starts_with('/')) __builtin_trap();
    if (parsed->path.size() > url.size() || parsed->host.size() > url.size()) __builtin_trap();
  } else if (!parsed.error().as<kestrove_ml::error::UnsupportedUrl>()) {
    __builtin_trap();
  }

  std::size_t at = 0;
  auto read = [&](char* buffer, std::size_t want) -> long {
    std::size_t n = std::min({want, piece, response.size() - at});
    std::memcpy(buffer, response.data() + at, n);
    at += n;
    return static_cast<long>(n);
  };
  auto head = read_head(read);
  if (at > kMaxHeadBytes) __builtin_trap();
  if (head) {
    // The body start is exactly what followed the blank line among the bytes read.
    std::string_view consumed = response.substr(0, at);
    std::size_t blank = consumed.find("\r\n\r\n");
    if (blank == std::string_view::npos || consumed.substr(blank + 4) != head->body_start) {
      __builtin_trap();
    }
    auto status = parse_status(consumed.substr(0, blank));
    if (!status || *status != head->status) __builtin_trap();
  }
  return 0;
}
