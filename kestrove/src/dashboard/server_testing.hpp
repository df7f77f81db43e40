#pragma once
// A running `kestrove dashboard` on a free port under a private home, and the clients the
// whole-program tests talk to it with: curl, and a raw socket for bytes curl will not send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_platform/process.hpp"

namespace kestrove::dashboard::testing {

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends on `fd` until it closes, or until `limit`.
inline std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends `bytes` and returns the whole answer ("" when the server closed without one).
inline std::string exchange(std::uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

struct Reply {
  std::string status;  // "404 Not Found"; "" when there was no answer
  std::string type;
  std::string body;
  std::string head;
};

inline Reply parse_reply(const std::string& text) {
  Reply r;
  auto end = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  r.head = text.substr(0, end + 4);
  r.body = text.substr(end + 4);
  r.status = text.substr(9, text.find("\r\n") - 9);
  auto at = r.head.find("\r\nContent-Type: ");
  if (at != std::string::npos) {
    at += 16;
    r.type = r.head.substr(at, r.head.find("\r\n", at) - at);
  }
  return r;
}

// `kestrove dashboard --port N` in the background with exactly `environment`.
class Dashboard {
 public:
  Dashboard(const std::string& program, std::uint16_t port, std::vector<std::string> environment)
      : port_(port) {
    auto started = kestrove_platform::start_background(
        {program, "dashboard", "--port", std::to_string(port)}, environment);
    if (!started) return;
    pid_ = *started;
    for (int i = 0; i < 500; ++i) {
      int fd = connect_to(port);
      if (fd >= 0) {
        ::close(fd);
        ready_ = true;
        return;
      }
      if (!kestrove_platform::child_running(pid_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Dashboard() { kestrove_platform::end_child(pid_, std::chrono::seconds(2)); }
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One request through curl, headers as "Name: value" ("Host:" alone drops curl's own).
  Reply curl(const std::string& method, const std::string& path,
             const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> argv = {"curl", "-s",   "-i",         "--path-as-is",
                                     "-X",   method, "--max-time", "20"};
    for (const auto& h : headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back(origin() + path);
    auto r = kestrove_platform::run_capture(argv);
    if (!r) return {};
    return parse_reply(r->out);
  }

 private:
  std::uint16_t port_;
  int pid_ = -1;
  bool ready_ = false;
};

}  // namespace kestrove::dashboard::testing
