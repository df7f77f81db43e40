#pragma once
// Test support for the recorder: running a check as another user, and stand-in processes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "undo/testing.hpp"

namespace kestrove::recorder::testing {

using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// The unprivileged user the permission tests switch to when they run as root (root ignores
// file modes).
inline constexpr uid_t kNobody = 65534;

// Runs `check` in a child that is not root (dropping to nobody when the test runs as root) and
// returns its answer; none when the child could not drop privileges or died.
inline std::optional<bool> as_unprivileged(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

// A long-running process whose command line reads `<dir>/kestrove recorder run`, optionally
// as another user (root only). Killed and reaped when the object goes.
struct StandIn {
  pid_t pid = -1;
  StandIn(const TempDir& dir, std::optional<uid_t> as_user = {}) {
    std::string script = dir / "kestrove";
    write_file(script, "while :; do sleep 1; done\n");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(script.c_str(), 0755);
    pid = ::fork();
    if (pid == 0) {
      if (as_user && (::setgid(*as_user) != 0 || ::setuid(*as_user) != 0)) ::_exit(99);
      ::execl("/bin/sh", "/bin/sh", script.c_str(), "recorder", "run", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The command line is the shell's until exec has happened.
    for (int i = 0; i < 500 && !exec_done(); ++i) ::usleep(10'000);
  }
  bool exec_done() const {
    std::string cmdline = undo::testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find("recorder") != std::string::npos;
  }
  // Whether the process has ended within `wait` (reaping it).
  bool ended(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    if (pid < 0) return true;
    int status = 0;
    for (auto i = wait.count() / 10; i >= 0; --i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      ::usleep(10'000);
    }
    return false;
  }
  ~StandIn() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A child process with its own environment; killed when the object goes.
struct Child {
  pid_t pid = -1;
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log) {
    pid = ::fork();
    if (pid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::vector<char*> vars;
      for (auto& v : env) vars.push_back(v.data());
      vars.push_back(nullptr);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Kills the processes whose ids a stand-in app wrote into the file `pids` (one per line) when
// it goes: the app's background sleeps outlive it otherwise.
struct KillListed {
  std::string pids;
  explicit KillListed(std::string file) : pids(std::move(file)) {}
  KillListed(const KillListed&) = delete;
  KillListed& operator=(const KillListed&) = delete;
  ~KillListed() {
    std::istringstream in(undo::testing::read_file(pids));
    for (pid_t pid = 0; in >> pid;) {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  }
};

// Whether `done` holds within `limit`, asking every 50 ms.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    if (done()) return true;
  }
  return done();
}

}  // namespace kestrove::recorder::testing
