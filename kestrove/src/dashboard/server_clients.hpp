#pragma once
// Clients of a running `kestrove dashboard` for the whole-program tests and the benchmark: the
// server started in the background, curl, raw sockets for bytes curl will not send, and a
// recorder log large enough to load the server with. No test framework here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_platform/process.hpp"
#include "recorder/log.hpp"

namespace kestrove::dashboard::testing {

// A port below the kernel's range for outgoing connections, so the client sockets and
// TIME_WAIT leftovers of tests running beside this one can never hold it by chance between
// this check and the server's own bind (a port from bind(0) could be taken that way).
inline std::uint16_t free_port() {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> in_range(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(in_range(pick));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return 0;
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

// `kestrove dashboard --port N` in the background with exactly `environment`, through
// `wrapper` when given (a program that sets limits or a user, then runs the rest).
class Dashboard {
 public:
  Dashboard(const std::string& program, std::uint16_t port, std::vector<std::string> environment,
            std::vector<std::string> wrapper = {}, std::vector<std::string> options = {})
      : port_(port) {
    std::vector<std::string> argv = std::move(wrapper);
    for (const auto& word :
         {program, std::string("dashboard"), std::string("--port"), std::to_string(port)})
      argv.push_back(word);
    argv.insert(argv.end(), options.begin(), options.end());
    auto started = kestrove_platform::start_background(argv, environment);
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
  // The server's peak resident memory so far, in kB (-1 when it cannot be read).
  long peak_resident_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = status.find("\nVmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 7);
  }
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

// What one client saw: the status and how many body bytes arrived (bodies are not kept: 64 of
// them would be half a gigabyte in this process).
struct Seen {
  std::string status;
  std::size_t length = 0;  // Content-Length
  std::size_t body = 0;
};

inline Seen fetch_counting(std::uint16_t port, const std::string& request) {
  Seen seen;
  int fd = testing::connect_to(port);
  if (fd < 0) return seen;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) break;
    ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    std::size_t got = static_cast<std::size_t>(n);
    if (seen.status.empty()) {
      head.append(chunk.data(), got);
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto reply = parse_reply(head.substr(0, end + 4));
      seen.status = reply.status;
      auto at = head.find("\r\nContent-Length: ");
      if (at != std::string::npos) seen.length = std::stoul(head.substr(at + 18));
      seen.body = head.size() - end - 4;
    } else {
      seen.body += got;
    }
  }
  ::close(fd);
  return seen;
}

// A recorder log of `records` changes under `home`, each about 1.6 kB of timeline JSON: a
// timeline of 5000 of them is about 8 MB.
inline void write_big_recorder_log(const std::string& home, int records) {
  const std::string path = recorder::log_path(home);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::int64_t start = 1790000000;
  for (int i = 0; i < records; ++i) {
    std::string items;
    for (int k = 0; k < 8; ++k) {
      if (k) items += ",";
      items += R"({"path":")" + home + "/project/src/module-" + std::to_string(i) +
               "/a-rather-long-folder-name/and-a-longer-file-name-" + std::to_string(k) +
               R"(.txt","change":"modified"})";
    }
    out << R"({"unix":)" << start + i
        << R"(,"app":"Unknown app","kind":"changed","summary":"8 files","folder":")" << home
        << R"(/project","added":0,"modified":8,"deleted":0,"uncertain":true,"items":[)" << items
        << "]}\n";
  }
}

}  // namespace kestrove::dashboard::testing
