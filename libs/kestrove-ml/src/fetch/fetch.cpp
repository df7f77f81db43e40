#include "kestrove_ml/fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ml::fetch {

using error::ModelError;
using kestrove_platform::UniqueFd;

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kTerminator = "\r\n\r\n";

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

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until `fd` can be read or the deadline passes; false at the deadline.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the read reports the error
  }
}

tl::unexpected<ModelError> timed_out(std::string_view url) {
  return failed(fmt::format("{} did not arrive in time", url));
}

tl::unexpected<ModelError> too_large(std::string_view url, std::uint64_t max) {
  return failed(fmt::format("{} is larger than {} bytes", url, max));
}

// The destination's body as it is written: counted against the bound and hashed.
class Body {
 public:
  Body(UniqueFd fd, std::uint64_t max) : fd_(std::move(fd)), max_(max) {
    crypto_hash_sha256_init(&state_);
  }
  // False (nothing written) when `bytes` would take the body past its bound.
  tl::expected<bool, ModelError> add(std::string_view bytes) {
    if (bytes.size() > max_ - size_) return false;
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
    size_ += bytes.size();
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_failure(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::uint64_t size() const { return size_; }
  tl::expected<std::string, ModelError> finish() {
    if (::close(fd_.release()) != 0) return io_failure(errno);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    return hash::hex_lower(digest);
  }

 private:
  UniqueFd fd_;
  std::uint64_t max_;
  std::uint64_t size_ = 0;
  crypto_hash_sha256_state state_;
};

tl::expected<Body, ModelError> open_body(const std::filesystem::path& destination,
                                         std::uint64_t max);

// One curl run for `url`: the body streams through a pipe into `body`; curl's own words and
// the status line it is told to write go to a memory file read after it ends.
struct CurlAnswer {
  int status = 0;
  std::string redirect;
};
tl::expected<CurlAnswer, ModelError> run_curl(std::string_view url, Body& body,
                                              const Limits& limits, Clock::time_point deadline) {
  int left_seconds = std::max(1, (remaining_ms(deadline) + 999) / 1000);
  // -q first: no .curlrc; --proto: nothing but https, even for a redirect curl never follows.
  std::vector<std::string> argv{limits.curl.value_or(kestrove_platform::system_program("curl")),
                                "-q",
                                "-sS",
                                "--proto",
                                "=https",
                                "--max-time",
                                std::to_string(left_seconds),
                                "--max-filesize",
                                std::to_string(limits.max_bytes),
                                "-o",
                                "-",
                                "-w",
                                "%{stderr}\n%{http_code} %{redirect_url}"};
  if (limits.ca_bundle) {
    argv.push_back("--cacert");
    argv.push_back(*limits.ca_bundle);
  }
  argv.push_back(std::string(url));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return io_failure(errno);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  UniqueFd err(::memfd_create("curl-stderr", MFD_CLOEXEC));
  if (!err) return io_failure(errno);
  // None of the person's curl settings (CURL_CA_BUNDLE, proxies, SSL_CERT_FILE) reach it.
  kestrove_platform::StartOptions options;
  options.out = write_end.get();
  options.err = err.get();
  options.own_group = true;
  auto pid = kestrove_platform::start_child(argv, kestrove_platform::system_environment(), options);
  write_end.reset();
  if (!pid) return failed(fmt::format("cannot run curl: {}", pid.error()));
  tl::expected<void, ModelError> streamed;
  char buffer[64 * 1024];
  for (;;) {
    if (!wait_readable(read_end.get(), deadline)) {
      streamed = timed_out(url);
      break;
    }
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      streamed = io_failure(errno);
      break;
    }
    if (n == 0) break;
    auto added = body.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!added) {
      streamed = tl::unexpected(added.error());
      break;
    }
    if (!*added) {
      streamed = too_large(url, limits.max_bytes);
      break;
    }
  }
  read_end.reset();
  if (!streamed) {
    ::kill(-*pid, SIGKILL);
    (void)kestrove_platform::wait_child_status(*pid);
    return tl::unexpected(streamed.error());
  }
  auto status = kestrove_platform::wait_child_status(*pid);
  std::string said;
  ::lseek(err.get(), 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(err.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || said.size() > (64u << 10)) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  // The last line is ours: the status and where a redirect points.
  std::string own;
  if (auto nl = said.rfind('\n'); nl != std::string::npos) {
    own = said.substr(nl + 1);
    said.resize(nl);
  }
  if (!status || *status != 0) {
    if (status && *status == 63) return too_large(url, limits.max_bytes);
    if (status && *status == 28) return timed_out(url);
    return failed(fmt::format("curl failed for {}: {}", url, kestrove_core::paths::display(said)));
  }
  CurlAnswer answer;
  auto space = own.find(' ');
  auto code = read_u16(own.substr(0, space));
  if (!code) return failed(fmt::format("curl failed for {}: no status", url));
  answer.status = *code;
  if (space != std::string::npos) answer.redirect = own.substr(space + 1);
  return answer;
}

tl::expected<std::string, ModelError> download_https(std::string_view url,
                                                     const std::filesystem::path& destination,
                                                     const Limits& limits) {
  auto made = create_parent(destination);
  if (!made) return tl::unexpected(made.error());
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  std::string current(url);
  for (int hops = 0;; ++hops) {
    auto body = open_body(destination, limits.max_bytes);
    if (!body) return tl::unexpected(body.error());
    auto answer = run_curl(current, *body, limits, deadline);
    if (!answer) return tl::unexpected(answer.error());
    if (answer->status >= 300 && answer->status < 400 && !answer->redirect.empty()) {
      if (hops >= kMaxRedirects) return failed(fmt::format("{} redirects too often", url));
      auto next = Url::parse(answer->redirect);
      if (!next || !next->https) {
        return failed(fmt::format("{} redirects to {}, which is not https", current,
                                  kestrove_core::paths::display(answer->redirect)));
      }
      if (limits.check_redirect) {
        if (auto refused = limits.check_redirect(*next)) {
          return failed(fmt::format("{} redirects to {}: {}", current, answer->redirect, *refused));
        }
      }
      current = answer->redirect;
      continue;
    }
    if (answer->status != 200) {
      return failed(fmt::format("{} returned HTTP {}", current, answer->status));
    }
    return body->finish();
  }
}

// A TCP connection to the first address of `host` that accepts one.
tl::expected<UniqueFd, ModelError> connect_to(const HttpUrl& url, Clock::time_point deadline) {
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
    // Connecting and sending wait no longer than the fetch may take; reads poll the deadline.
    int ms = std::max(1, remaining_ms(deadline));
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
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

// Opens the destination for the body, replacing what was there; anything but a regular file
// at that name is refused without blocking on it.
tl::expected<Body, ModelError> open_body(const std::filesystem::path& destination,
                                         std::uint64_t max) {
  UniqueFd fd(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return io_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
  if (!S_ISREG(st.st_mode)) return io_failure(EINVAL);
  return Body(std::move(fd), max);
}

// The value of the Content-Length header of a response head, when it has one that reads.
std::optional<std::uint64_t> content_length(std::string_view head) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos;) {
    std::size_t next = head.find('\n', at + 1);
    std::string_view line =
        head.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "content-length") continue;
    std::string_view value = kestrove_core::text::trim(line.substr(colon + 1));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty())
      return std::nullopt;
    return n;
  }
  return std::nullopt;
}

tl::expected<std::string, ModelError> download_http(std::string_view url,
                                                    const std::filesystem::path& destination,
                                                    const Limits& limits) {
  auto parsed = HttpUrl::parse(url);
  if (!parsed) return tl::unexpected(parsed.error());
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  auto socket = connect_to(*parsed, deadline);
  if (!socket) return tl::unexpected(socket.error());
  const int fd = socket->get();

  auto sent = send_all(fd, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                       "User-Agent: kestrove/0.1\r\n\r\n",
                                       parsed->path, parsed->host));
  if (!sent) return tl::unexpected(sent.error());

  bool late = false;
  auto receive = [fd, deadline, &late](char* buffer, std::size_t size) -> long {
    if (!wait_readable(fd, deadline)) {
      late = true;
      return 0;
    }
    ssize_t n;
    do {
      n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  };
  std::string head_text;
  auto head = read_head(receive, &head_text);
  if (late) return timed_out(url);
  if (!head) return tl::unexpected(head.error());
  if (head->status != 200) return failed(fmt::format("{} returned HTTP {}", url, head->status));
  auto declared = content_length(head_text);
  if (declared && *declared > limits.max_bytes) return too_large(url, limits.max_bytes);

  auto made = create_parent(destination);
  if (!made) return tl::unexpected(made.error());
  auto body = open_body(destination, declared ? *declared : limits.max_bytes);
  if (!body) return tl::unexpected(body.error());
  // The body goes to the file as it arrives, so its size never matters to memory; bytes past a
  // declared length are not part of it.
  auto take = [&](std::string_view bytes) -> tl::expected<bool, ModelError> {
    if (declared) bytes = bytes.substr(0, *declared - body->size());
    auto added = body->add(bytes);
    if (!added) return tl::unexpected(added.error());
    if (!*added) return too_large(url, limits.max_bytes);
    return !declared || body->size() < *declared;
  };
  auto more = take(head->body_start);
  if (!more) return tl::unexpected(more.error());
  char buffer[64 * 1024];
  while (*more) {
    long n = receive(buffer, sizeof buffer);
    if (late) return timed_out(url);
    if (n < 0) return io_failure(errno);
    if (n == 0) break;
    more = take(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!more) return tl::unexpected(more.error());
  }
  if (declared && body->size() < *declared) {
    return failed(fmt::format("{} ended after {} of its {} bytes", url, body->size(), *declared));
  }
  return body->finish();
}

// A byte that may stand in a host name as curl and the resolver read it alike.
bool host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

tl::expected<Url, ModelError> Url::parse(std::string_view url) {
  auto unsupported = [url] {
    return tl::unexpected(ModelError(error::UnsupportedUrl{std::string(url)}));
  };
  Url out;
  std::string_view rest;
  if (url.starts_with(kHttps)) {
    out.https = true;
    out.port = 443;
    rest = url.substr(kHttps.size());
  } else if (url.starts_with(kHttp)) {
    out.port = 80;
    rest = url.substr(kHttp.size());
  } else {
    return unsupported();
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return unsupported();
  }
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return unsupported();
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return unsupported();
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return unsupported();
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return unsupported();
      port = after.substr(1);
      if (port.empty()) return unsupported();
    }
    if (host.size() < 3) return unsupported();
  } else {
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return unsupported();
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_byte)) return unsupported();
  }
  if (!port.empty()) {
    auto n = read_u16(port);
    if (!n) return unsupported();
    out.port = *n;
  }
  out.host = std::string(host);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  out.path = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return out;
}

tl::expected<HttpUrl, ModelError> HttpUrl::parse(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || parsed->https) {
    return tl::unexpected(ModelError(error::UnsupportedUrl{std::string(url)}));
  }
  return HttpUrl{std::move(parsed->host), parsed->port, std::move(parsed->path)};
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
    const std::function<long(char*, std::size_t)>& read, std::string* head_text) {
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
  if (head_text) *head_text = buffer.substr(0, terminator);
  return ResponseHead{*status, buffer.substr(terminator + kTerminator.size())};
}

tl::expected<std::string, ModelError> download(std::string_view url,
                                               const std::filesystem::path& destination,
                                               const Limits& limits) {
  auto parsed = Url::parse(url);
  if (!parsed) return tl::unexpected(parsed.error());
  if (parsed->https) return download_https(url, destination, limits);
  return download_http(url, destination, limits);
}

}  // namespace kestrove_ml::fetch
