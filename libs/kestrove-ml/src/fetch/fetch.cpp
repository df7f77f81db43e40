#include "kestrove_ml/fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ml::fetch {

using error::ModelError;
using kestrove_platform::UniqueFd;

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kTerminator = "\r\n\r\n";
// Read and write time-out of a plain-http connection.
constexpr int kIoTimeoutSeconds = 30;

tl::unexpected<ModelError> failed(std::string message) {
  return tl::unexpected(ModelError(error::DownloadFailed{std::move(message)}));
}

tl::unexpected<ModelError> io_failure(int code) { return tl::unexpected(ModelError::io(code)); }

// A decimal number of at most 65535 with at most one leading "+".
std::optional<std::uint16_t> read_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

tl::expected<void, ModelError> create_parent(const std::filesystem::path& destination) {
  std::filesystem::path parent = destination.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return io_failure(ec.value());
  return {};
}

tl::expected<void, ModelError> download_https(std::string_view url,
                                              const std::filesystem::path& destination) {
  auto made = create_parent(destination);
  if (!made) return made;
  auto run = kestrove_platform::run_capture(
      {"curl", "-fsSL", "--max-time", "600", "-o", destination.string(), std::string(url)});
  if (!run) return failed(fmt::format("cannot run curl: {}", run.error()));
  if (run->exit_status != 0) {
    return failed(
        fmt::format("curl failed for {}: {}", url, kestrove_core::paths::display(run->err)));
  }
  return {};
}

// A TCP connection to the first address of `host` that accepts one.
tl::expected<UniqueFd, ModelError> connect_to(const HttpUrl& url) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(url.port);
  int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    return failed(rc == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(rc));
  }
  int last_error = ECONNREFUSED;
  UniqueFd connected;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      last_error = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      connected = std::move(fd);
      break;
    }
    last_error = errno;
  }
  ::freeaddrinfo(found);
  if (!connected) return failed(std::system_category().message(last_error));
  return connected;
}

tl::expected<void, ModelError> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, ModelError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens the destination for the body, replacing what was there; anything but a regular file
// at that name is refused without blocking on it.
tl::expected<UniqueFd, ModelError> open_destination(const std::filesystem::path& destination) {
  UniqueFd fd(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return io_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
  if (!S_ISREG(st.st_mode)) return io_failure(EINVAL);
  return fd;
}

tl::expected<void, ModelError> download_http(std::string_view url,
                                             const std::filesystem::path& destination) {
  auto parsed = HttpUrl::parse(url);
  if (!parsed) return tl::unexpected(parsed.error());
  auto socket = connect_to(*parsed);
  if (!socket) return tl::unexpected(socket.error());
  const int fd = socket->get();
  timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  auto sent = send_all(fd, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "User-Agent: kestrove/0.1\r\n\r\n",
                                       parsed->path, parsed->host));
  if (!sent) return sent;

  auto receive = [fd](char* buffer, std::size_t size) -> long {
    ssize_t n;
    do {
      n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  auto head = read_head(receive);
  if (!head) return tl::unexpected(head.error());
  if (head->status != 200) return failed(fmt::format("{} returned HTTP {}", url, head->status));

  auto made = create_parent(destination);
  if (!made) return made;
  auto out = open_destination(destination);
  if (!out) return tl::unexpected(out.error());
  // The body goes to the file as it arrives, so its size never matters to memory.
  auto written = write_all(out->get(), head->body_start);
  if (!written) return written;
  char buffer[64 * 1024];
  for (;;) {
    long n = receive(buffer, sizeof buffer);
    if (n < 0) return io_failure(errno);
    if (n == 0) break;
    written = write_all(out->get(), std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!written) return written;
  }
  if (::close(out->release()) != 0) return io_failure(errno);
  return {};
}

}  // namespace

tl::expected<HttpUrl, ModelError> HttpUrl::parse(std::string_view url) {
  auto unsupported = [url] {
    return tl::unexpected(ModelError(error::UnsupportedUrl{std::string(url)}));
  };
  if (!url.starts_with(kHttp)) return unsupported();
  std::string_view rest = url.substr(kHttp.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  HttpUrl out;
  out.path = slash == std::string_view::npos ? "/" : "/" + std::string(rest.substr(slash + 1));
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(authority);
    return out;
  }
  auto port = read_u16(authority.substr(colon + 1));
  if (!port) return unsupported();
  out.host = std::string(authority.substr(0, colon));
  out.port = *port;
  return out;
}

tl::expected<std::uint16_t, ModelError> parse_status(std::string_view head) {
  if (!kestrove_core::text::is_utf8(head)) return failed("HTTP headers were not UTF-8");
  std::string_view first_line = head.substr(0, head.find('\n'));
  auto words = kestrove_core::text::split_white_space(first_line);
  std::optional<std::uint16_t> status;
  if (words.size() >= 2) status = read_u16(words[1]);
  if (!status) return failed("HTTP status line was missing");
  return *status;
}

tl::expected<ResponseHead, ModelError> read_head(
    const std::function<long(char*, std::size_t)>& read) {
  std::string buffer;
  buffer.reserve(8192);
  char chunk[8192];
  std::size_t terminator = std::string::npos;
  while (terminator == std::string::npos) {
    if (buffer.size() >= kMaxHeadBytes) break;
    std::size_t want = std::min(sizeof chunk, kMaxHeadBytes - buffer.size());
    long n = read(chunk, want);
    if (n < 0) return io_failure(errno);
    if (n == 0) break;
    // The terminator may straddle two reads: look again from just before the new bytes.
    std::size_t from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    buffer.append(chunk, static_cast<std::size_t>(n));
    terminator = buffer.find(kTerminator, from);
  }
  if (terminator == std::string::npos) return failed("HTTP response had no header terminator");
  auto status = parse_status(std::string_view(buffer).substr(0, terminator));
  if (!status) return tl::unexpected(status.error());
  return ResponseHead{*status, buffer.substr(terminator + kTerminator.size())};
}

tl::expected<void, ModelError> download(std::string_view url,
                                        const std::filesystem::path& destination) {
  if (url.starts_with(kHttps)) return download_https(url, destination);
  if (url.starts_with(kHttp)) return download_http(url, destination);
  return tl::unexpected(ModelError(error::UnsupportedUrl{std::string(url)}));
}

}  // namespace kestrove_ml::fetch
