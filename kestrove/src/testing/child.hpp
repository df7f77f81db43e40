// Whole-process test support: the built program as a long-running child (a daemon, an
// approver) whose standard output the test reads line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_ipc/line.hpp"

namespace kestrove::testing {

// This test program's clients talk to daemons of the built program, which a client accepts
// only when it is told that program (a test build's variable).
inline const bool kDaemonProgramNamed = ::setenv("KESTROVE_DAEMON_PROGRAM", KESTROVE_BIN, 0) == 0;

// This test program holds the master side of the terminals it starts approvers at, where a
// person's terminal emulator would: daemons of a test build accept it as such a terminal.
inline std::string this_program() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}
inline const bool kTerminalProgramNamed =
    ::setenv("KESTROVE_TERMINAL_PROGRAMS", this_program().c_str(), 0) == 0;

// A child running the program; killed and reaped when the test lets go of it.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int terminal = -1;  // the controlling side of the child's terminal, when it has one

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        out(std::exchange(other.out, -1)),
        terminal(std::exchange(other.terminal, -1)) {}

  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    if (terminal >= 0) ::close(terminal);
    out = -1;
    terminal = -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
};

// How a child is started: its standard error, the user it drops to (root only), a
// pseudo-terminal as its standard input instead of /dev/null, and a program that runs first
// and starts the built program itself (its arguments, then the built program's path, then
// `args`; none: the built program is started directly).
struct SpawnOptions {
  std::string err_file = "/dev/null";
  std::optional<uid_t> as_user;
  bool at_terminal = false;
  std::vector<std::string> through;
  std::string input_file;  // standard input from this file instead of /dev/null
  bool release = false;    // the program a person builds, without the test build's options
};

inline Child spawn_with(std::vector<std::string> args,
                        const std::map<std::string, std::string>& env,
                        const SpawnOptions& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  int terminal = -1;
  std::string terminal_name;
  if (options.at_terminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return {};
    terminal_name = ::ptsname(terminal);
  }
  std::vector<std::string> full = options.through;
  full.push_back(options.release ? KESTROVE_RELEASE_BIN : KESTROVE_BIN);
  for (auto& a : args) full.push_back(a);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    int err = ::open(options.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    // A session of its own whose controlling terminal is the new one, as in a terminal window.
    if (terminal >= 0) ::setsid();
    const std::string input = options.input_file.empty() ? "/dev/null" : options.input_file;
    int in = terminal >= 0 ? ::open(terminal_name.c_str(), O_RDWR) : ::open(input.c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    if (options.as_user && (::setgid(*options.as_user) != 0 || ::setuid(*options.as_user) != 0)) {
      ::_exit(99);
    }
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  child.terminal = terminal;
  return child;
}

// Starts the built program with `args` and the test's environment plus `env`; standard input
// is /dev/null, standard output readable through `Child::out`, standard error goes to
// `err_file`. With `as_user` the child drops to that uid and gid first (root only).
inline Child spawn(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                   const std::string& err_file = "/dev/null", std::optional<uid_t> as_user = {}) {
  return spawn_with(std::move(args), env, SpawnOptions{err_file, as_user, false, {}, {}});
}

// The same with a terminal on standard input, as a person starts `kestrove approve`.
inline Child spawn_at_terminal(std::vector<std::string> args,
                               const std::map<std::string, std::string>& env,
                               const std::string& err_file = "/dev/null") {
  return spawn_with(std::move(args), env, SpawnOptions{err_file, std::nullopt, true, {}, {}});
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `ready` every 10 ms for up to `limit` (generous: CI machines are slow and shared).
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// One line of a child's standard output, waiting up to 20 s; "" when none came.
inline std::string read_line(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return "";
  kestrove_ipc::line::LineReader reader(fd);
  return reader.read_line().value_or("");
}

}  // namespace kestrove::testing
