#pragma once
// Fetching one URL into a file: https through the system's curl, plain http through a small
// HTTP/1.1 GET of our own. Model files, the update feed and remote configuration come this
// way; callers check what arrived against a pinned digest or a signature.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_ml/error.hpp"

namespace kestrove_ml::fetch {

// A parsed plain-http address.
struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // always begins with "/"; the query stays in it, nothing decoded

  // `url` must begin "http://". The authority ends at the first "/"; a ":" in it splits off a
  // decimal port (one leading "+" allowed, at most 65535). Anything else is UnsupportedUrl
  // carrying the whole URL.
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
tl::expected<ResponseHead, error::ModelError> read_head(
    const std::function<long(char*, std::size_t)>& read);

// Fetches `url` into `destination`, creating its missing parent folders. Only "https://" and
// "http://" (exact letter case) are fetched; anything else is UnsupportedUrl. A plain-http
// answer other than 200 fails ("{url} returned HTTP {status}"); redirects are not followed.
// The body is written as received (no chunked decoding, no length check): callers verify it.
tl::expected<void, error::ModelError> download(std::string_view url,
                                               const std::filesystem::path& destination);

}  // namespace kestrove_ml::fetch
