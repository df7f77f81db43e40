#pragma once
// A program started with pipes on its standard input and output, for the whole-process tests
// and benchmarks of the MCP proxy: write to it, read its lines with a time limit, signal it,
// and collect its exit status. Killed when released while still running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrove_platform/process.hpp"

namespace kestrove::mcp_proxy::testing {

class PeerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PeerProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    namespace platform = kestrove_platform;
    platform::StartOptions options{in[0], out[1], platform::kInheritStream};
    options.search_path = true;
    auto pid = platform::start_child(argv, platform::current_environment(), options);
    // A program that cannot start ends as a shell reports it: status 127.
    if (pid) {
      pid_ = *pid;
    } else {
      status_ = 127;
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line (line feed included), or "" when none comes in time.
  std::string line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    for (std::size_t scanned = pos_;;) {
      if (auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
        std::string l = buffer_.substr(pos_, nl + 1 - pos_);
        pos_ = nl + 1;
        if (pos_ == buffer_.size()) buffer_.clear(), pos_ = 0;
        return l;
      }
      scanned = buffer_.size();
      if (!fill(deadline)) return "";
    }
  }

  // Everything until the program closes its output.
  std::string rest(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (fill(deadline)) {
    }
    std::string all = buffer_.substr(pos_);
    buffer_.clear();
    pos_ = 0;
    return all;
  }

  // The exit status (128 + signal when killed), or -1 when it runs past the limit.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
      int ws = 0;
      if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      } else if (Clock::now() > deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return *status_;
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    if (pos_ > 0 && pos_ == buffer_.size()) buffer_.clear(), pos_ = 0;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::optional<int> status_;
};

}  // namespace kestrove::mcp_proxy::testing
