#include "kestrove_platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "kestrove_platform/process_table.hpp"

extern char** environ;

namespace kestrove_platform {

std::string cut_note(std::size_t max_output) {
  return " \u2026 (cut: the program wrote more than " + std::to_string(max_output / 1024) +
         " KiB; the rest was dropped)";
}

void reset_signals_for_exec() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);  // fails harmlessly for the signals that cannot be changed
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void end_with_parent(int parent) noexcept {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
}

void end_children(std::chrono::milliseconds grace) {
  auto table = process_table();
  if (!table) return;
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::vector<pid_t> left;
  for (const ProcessRow& row : *table) {
    if (row.ppid == self && ::kill(static_cast<pid_t>(row.pid), SIGTERM) == 0) {
      left.push_back(static_cast<pid_t>(row.pid));
    }
  }
  // Another thread may reap a child first: no such child counts as ended.
  auto ended = [](pid_t pid) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!left.empty()) {
    std::erase_if(left, ended);
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : left) {
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    for (int& f : fd) {
      if (f >= 0) ::close(f);
      f = -1;
    }
  }
};

// Waits for the exec report of a child just started: the errno it wrote on the close-on-exec
// status pipe when exec failed, or 0 when exec closed the pipe empty. Closes `read_fd`.
int exec_failure(int read_fd) {
  int exec_errno = 0;
  ssize_t n;
  do {
    n = read(read_fd, &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(read_fd);
  return n == static_cast<ssize_t>(sizeof exec_errno) ? exec_errno : 0;
}

}  // namespace

tl::expected<RunResult, std::string> run_capture(const std::vector<std::string>& argv,
                                                 const RunOptions& options) {
  if (argv.empty()) return tl::unexpected(std::string("no program given"));
  Pipe out, err, in, status;
  auto fail = [&] {
    std::string e = std::strerror(errno);
    for (Pipe* p : {&out, &err, &in, &status}) p->close_both();
    return tl::unexpected(e);
  };
  if (!out.open() || !err.open() || !status.open() || (options.input && !in.open())) return fail();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Built before the fork: the child may only call async-signal-safe functions.
  std::vector<char*> envp;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return fail();
  if (pid == 0) {
    // This thread waits for the child, so the child never outlives it.
    end_with_parent(parent);
    reset_signals_for_exec();
    if (options.own_group) setpgid(0, 0);
    int stdin_fd = options.input ? in.fd[0] : ::open("/dev/null", O_RDONLY);
    dup2(stdin_fd, 0);
    dup2(out.fd[1], 1);
    dup2(err.fd[1], 2);
    int e = 0;
    if (cwd && chdir(cwd) != 0) {
      e = errno;
    } else {
      if (options.environment) environ = envp.data();
      execvp(args[0], args.data());
      e = errno;
    }
    // Tell the parent why exec failed through the close-on-exec status pipe.
    ssize_t ignored = write(status.fd[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // Also from this side, so the group exists before any signal is sent to it.
  if (options.own_group) setpgid(pid, pid);
  ::close(out.fd[1]);
  ::close(err.fd[1]);
  ::close(status.fd[1]);
  if (options.input) ::close(in.fd[0]);
  // Ends the group while the child is not yet reaped: its id then cannot name anyone else.
  bool group_ended = false;
  auto end_group = [&] {
    if (!options.own_group || group_ended) return;
    kill(-pid, SIGKILL);
    group_ended = true;
  };
  auto leader_exited = [&] {
    if (!options.own_group) return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };

  if (const int exec_errno = exec_failure(status.fd[0]); exec_errno != 0) {
    if (options.input) ::close(in.fd[1]);
    ::close(out.fd[0]);
    ::close(err.fd[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(std::string(std::strerror(exec_errno)));
  }

  RunResult result;
  std::string_view to_write = options.input ? std::string_view(*options.input) : std::string_view();
  int in_fd = options.input ? in.fd[1] : -1;
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (in_fd >= 0 && to_write.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out.fd[0], err_fd = err.fd[0];
  auto deadline = options.timeout
                      ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                      : std::nullopt;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        end_group();
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    // What the child started may hold its output open after it exits: look at the child
    // between reads and end the group once it has gone.
    if (options.own_group && !group_ended) {
      if (leader_exited()) {
        end_group();
      } else {
        const auto poll_ms = static_cast<int>(options.exit_poll.count());
        wait_ms = wait_ms < 0 ? poll_ms : std::min(wait_ms, poll_ms);
      }
    }
    int ready = poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(in_fd, to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        std::string& kept = fd == out_fd ? result.out : result.err;
        std::size_t take = static_cast<std::size_t>(r);
        if (options.max_output && kept.size() + take > *options.max_output) {
          take = *options.max_output - kept.size();
          (fd == out_fd ? result.out_cut : result.err_cut) = true;
        }
        kept.append(buf, take);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wstatus = 0;
  // A child may close its output and go on running: the deadline still holds for it.
  const auto end = deadline.value_or(std::chrono::steady_clock::time_point::max());
  while (options.timeout && !result.timed_out) {
    // With a group, the child is reaped only after the group has ended.
    bool may_reap = true;
    if (options.own_group) {
      may_reap = leader_exited();
      if (may_reap) end_group();
    }
    if (may_reap) {
      pid_t done = waitpid(pid, &wstatus, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
    }
    auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      kill(pid, SIGKILL);
      end_group();
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, options.exit_poll));
  }
  if (!options.timeout || result.timed_out) {
    if (options.own_group && !group_ended) {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      end_group();
    }
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(wstatus)) {
    result.exit_status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.exit_status = 128 + WTERMSIG(wstatus);
    result.signaled = true;
  }
  return result;
}

tl::expected<int, std::string> start_background(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
  return start_child(argv, environment, {});
}

tl::expected<int, std::string> start_child(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment,
                                           const StartOptions& options) {
  if (argv.empty()) return tl::unexpected(std::string("no program given"));
  return start_child_or_errno(argv, environment, options).map_error([](int e) {
    return std::string(std::strerror(e));
  });
}

tl::expected<int, int> start_child_or_errno(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment,
                                            const StartOptions& options) {
  if (argv.empty()) return tl::unexpected(EINVAL);
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return tl::unexpected(errno);
  // The child reports a failed exec on this pipe; a successful exec closes it empty.
  Pipe status;
  if (!status.open()) {
    const int e = errno;
    ::close(null_fd);
    return tl::unexpected(e);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    ::close(null_fd);
    status.close_both();
    return tl::unexpected(e);
  }
  if (pid == 0) {
    if (options.own_group) setpgid(0, 0);
    if (options.end_with_parent) end_with_parent(parent);
    const int fds[3] = {options.in, options.out, options.err};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] == kInheritStream) continue;
      const int source = fds[target] == kNullStream ? null_fd : fds[target];
      if (source == target) {
        ::fcntl(target, F_SETFD, 0);
      } else if (dup2(source, target) < 0) {
        int e = errno;
        ssize_t ignored = write(status.fd[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
      }
    }
    reset_signals_for_exec();
    if (options.search_path) {
      environ = envp.data();
      execvp(args[0], args.data());
    } else {
      execve(args[0], args.data(), envp.data());
    }
    int e = errno;
    ssize_t ignored = write(status.fd[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  // Also from this side, so the group exists before any signal is sent to it.
  if (options.own_group) setpgid(pid, pid);
  ::close(null_fd);
  ::close(status.fd[1]);
  if (const int exec_errno = exec_failure(status.fd[0]); exec_errno != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(exec_errno);
  }
  return static_cast<int>(pid);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

namespace {

// The wait status of the child `pid` once it has ended; none when it could not be waited for.
std::optional<int> wait_status(int pid) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  return status;
}

}  // namespace

std::optional<int> wait_child(int pid) {
  const auto status = wait_status(pid);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

std::optional<int> wait_child_status(int pid) {
  const auto status = wait_status(pid);
  if (!status) return std::nullopt;
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  if (!WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

bool child_running(int pid) {
  if (pid <= 0) return false;
  pid_t r = waitpid(pid, nullptr, WNOHANG);
  return r == 0;
}

void end_child(int pid, std::chrono::milliseconds grace) {
  if (!child_running(pid)) return;
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!child_running(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool end_process(int pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return false;
  auto ended = [pid] {
    // Where no process table answers, only a process that is gone counts as ended.
    if (auto row = process_row(static_cast<std::uint32_t>(pid))) {
      return row->state == 'Z' || row->state == 'X';
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  };
  if (ended()) return true;
  if (::kill(pid, SIGTERM) != 0) return errno == ESRCH;
  auto wait_until = [&](std::chrono::steady_clock::time_point deadline) {
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  if (wait_until(std::chrono::steady_clock::now() + grace)) return true;
  (void)::kill(pid, SIGKILL);
  return wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

std::string system_program(std::string_view name) {
  for (std::string_view folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string path = std::string(folder) + std::string(name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "/usr/bin/" + std::string(name);
}

std::vector<std::string> system_environment() {
  return {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
}

tl::expected<void, std::string> forbid_tracing() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return tl::make_unexpected(std::string("cannot forbid tracing: ") + std::strerror(errno));
  }
  // A tracer that attached before this point stays attached whatever the flag says: going on
  // under it would leave the process steerable, so that is an error too.
  const auto tracer = own_tracer();
  if (!tracer) return tl::make_unexpected(std::string("cannot read whether a process traces it"));
  if (*tracer != 0) return tl::make_unexpected("process " + std::to_string(*tracer) + " traces it");
  return {};
}

bool tracing_forbidden() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

tl::expected<void, std::string> allow_tracing() {
  if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
    return tl::make_unexpected(std::string("cannot allow tracing: ") + std::strerror(errno));
  }
  return {};
}

std::optional<std::uint32_t> own_tracer() { return status_tracer("/proc/self/status"); }

}  // namespace kestrove_platform
