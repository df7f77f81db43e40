#include "dashboard/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "dashboard/command.hpp"
#include "dashboard/share_links.hpp"
#include "kestrove_platform/process.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove::dashboard {
namespace {

using Fd = kestrove_platform::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

std::atomic<int> open_connections{0};

std::string errno_text(int error) { return std::generic_category().message(error); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Milliseconds left until `until`, at most `cap`; 0 when it has passed.
int millis_left(SteadyClock::time_point until, std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), cap).count());
}

// Waits until `fd` is ready for `events`, by `until`.
bool wait_for(int fd, short events, SteadyClock::time_point until) {
  for (;;) {
    int wait = millis_left(until, std::chrono::hours(1));
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes,
                                          SteadyClock::time_point until,
                                          bool renew_for_each_write) {
  while (!bytes.empty()) {
    auto limit = renew_for_each_write ? SteadyClock::now() + kReadTimeout : until;
    if (!wait_for(fd, POLLOUT, limit)) return tl::unexpected(std::string("write timed out"));
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return tl::unexpected(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Serves one accepted connection and frees its place under the cap.
void serve_connection(int fd, Context context, SteadyClock::time_point deadline) {
  handle(fd, context, deadline);
  open_connections.fetch_sub(1);
}

[[noreturn]] void accept_forever(int listener, const Context& context) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    auto deadline = SteadyClock::now() + kRequestDeadline;
    if (open_connections.fetch_add(1) >= kMaxConnections) {
      open_connections.fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      std::thread(serve_connection, fd, context, deadline).detach();
    } catch (const std::system_error&) {
      // Out of threads for now: this request goes unanswered, the next may be served.
      open_connections.fetch_sub(1);
      ::close(fd);
    }
  }
}

bool dashboard_answers(std::uint16_t port) {
  Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  sockaddr_in address = loopback(port);
  return ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string answer_head(std::string_view status, std::string_view content_type,
                        std::size_t length) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head +=
      "Cache-Control: no-store\r\n"
      "X-Robots-Tag: noindex, nofollow, noarchive\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src "
      "'unsafe-inline'; connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; "
      "form-action 'none'\r\n"
      "Connection: close\r\n"
      "\r\n";
  return head;
}

tl::expected<void, std::string> respond(int fd, const Answer& answer,
                                        SteadyClock::time_point deadline) {
  if (auto head = write_all(fd, answer_head(answer.status, answer.content_type, answer.body.size()),
                            deadline, false);
      !head) {
    return head;
  }
  return write_all(fd, answer.body, deadline, true);
}

void handle(int fd, const Context& context, SteadyClock::time_point deadline) {
  Fd connection(fd);
  ReadSome read = [fd, deadline](char* buffer,
                                 std::size_t size) -> tl::expected<std::size_t, std::string> {
    for (;;) {
      auto until = std::min(deadline, SteadyClock::now() + kReadTimeout);
      if (!wait_for(fd, POLLIN, until)) return tl::unexpected(std::string("read timed out"));
      ssize_t n = ::recv(fd, buffer, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) return tl::unexpected(errno_text(errno));
      return static_cast<std::size_t>(n);
    }
  };
  auto request = read_request(read);
  if (!request) return;
  auto answer = route(*request, context);
  if (!answer) return;
  (void)respond(fd, *answer, deadline);
  // Unread request bytes would make the close send a reset that can cut the answer off.
  ::shutdown(fd, SHUT_WR);
  char drain[512];
  auto until = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(200));
  while (wait_for(fd, POLLIN, until) && ::recv(fd, drain, sizeof drain, 0) > 0) {
  }
}

void open_url(const std::string& address) {
  (void)kestrove_platform::run_capture({"open", address});
}

tl::expected<int, std::string> serve(const std::string& home, std::uint16_t port, bool open) {
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return tl::unexpected("could not open a socket: " + errno_text(errno));
  int on = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound = loopback(port);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    int error = errno;
    if (dashboard_answers(port)) {
      print("Tessiva Kestrove flight recorder: " + address + "\n");
      if (open) open_url(address);
      return 0;
    }
    return tl::unexpected("port " + std::to_string(port) + " is busy: " + errno_text(error));
  }
  auto token = prepare_token(home);
  if (!token) return tl::unexpected(token.error());
  // Listening only now: a page that connects finds the token file in place.
  if (::listen(listener.get(), 128) != 0)
    return tl::unexpected("port " + std::to_string(port) + " is busy: " + errno_text(errno));
  print("Tessiva Kestrove flight recorder: " + address + "  (this Mac only; Ctrl-C to stop)\n");
  if (open) open_url(address);
  accept_forever(listener.get(), Context{home, port, *token});
}

int run(std::uint16_t port, bool open, bool link, bool revoke_all, bool json) {
  if (revoke_all) return revoke();
  if (link) return print_link(json);
  if (json) return print_json();
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    std::fputs("error: HOME is not set\n", stderr);
    return 1;
  }
  auto served = serve(home, port, open);
  if (!served) {
    std::fprintf(stderr, "error: %s\n", served.error().c_str());
    return 1;
  }
  return *served;
}

}  // namespace kestrove::dashboard
