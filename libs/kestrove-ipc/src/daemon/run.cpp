#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_ipc/approver.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/process_table.hpp"

namespace kestrove_ipc::daemon {

namespace {

// The write end of the self-pipe that SIGINT and SIGTERM wake the accept loop through. A plain
// atomic int: the handler may run on any thread of the process.
std::atomic<int> g_stop_pipe{-1};

void on_stop_signal(int) {
  int saved = errno;
  int fd = g_stop_pipe.load();
  if (fd >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Forks; the parent ends at once with 0, without exit handlers or buffered output.
tl::expected<void, IpcError> fork_away() {
  pid_t pid = ::fork();
  if (pid < 0) return tl::unexpected(IpcError::io("fork", "<process>", errno));
  if (pid > 0) ::_exit(0);
  return {};
}

}  // namespace

std::function<tl::expected<void, std::string>(std::uint32_t pid)> installed_approver_check(
    const DaemonConfig& config) {
  const auto daemon_pid = static_cast<std::uint32_t>(::getpid());
  const std::string own = kestrove_platform::current_exe().value_or("");
  auto processes = approver::system_processes();
  auto terminals = approver::system_terminals();
  return [daemon_pid, own, processes, terminals, home = config.home, extra = config.app_programs,
          extra_terminals =
              config.terminal_programs](std::uint32_t pid) -> tl::expected<void, std::string> {
    // Looked up at each check: an update may have replaced the programs since the daemon
    // started, and extra AI apps may have been defined.
    approver::TrustedPrograms trusted;
    trusted.daemon_pid = daemon_pid;
    if (!own.empty()) trusted.kestrove = kestrove_platform::file_identity(own);
    trusted.apps = approver::app_programs(own, home, extra);
    trusted.ai_apps = kestrove_core::protect::full_catalog(home);
    for (const auto& path : extra_terminals) {
      if (auto id = kestrove_platform::file_identity(path)) trusted.terminals.push_back(*id);
    }
    auto kind = approver::check(pid, trusted, processes, terminals);
    if (!kind) return tl::unexpected(kind.error());
    return {};
  };
}

tl::expected<void, IpcError> detach() {
  if (auto ok = fork_away(); !ok) return ok;
  ::setsid();
  if (auto ok = fork_away(); !ok) return ok;
  [[maybe_unused]] int rc = ::chdir("/");
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  return {};
}

tl::expected<void, IpcError> run(DaemonConfig config, bool foreground,
                                 std::function<void()> on_listening,
                                 AuditAppender audit_append) {
  if (!foreground) {
    if (auto ok = detach(); !ok) return ok;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return tl::unexpected(IpcError::io("runtime", "<threads>", errno));
  }
  g_stop_pipe.store(pipe_fds[1]);
  struct sigaction action {}, previous_int {}, previous_term {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A service manager stops the daemon with SIGTERM; it ends as cleanly as after SIGINT.
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);

  transport::UnixIpcTransport transport;
  ServeOptions options;
  options.transport = &transport;
  options.stop_fd = pipe_fds[0];
  // Said only once the socket is bound: a path that cannot be bound must not read as served.
  options.on_listening = [path = config.socket_path, then = std::move(on_listening)] {
    std::fprintf(stderr, "kestrove daemon listening on %s\n", path.c_str());
    std::fflush(stderr);
    if (then) then();
  };
  options.rule_writer = default_rule_writer();
  options.approver_check = installed_approver_check(config);
  options.audit_append = std::move(audit_append);
  auto result = run_until(config, options);

  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  g_stop_pipe.store(-1);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return result;
}

}  // namespace kestrove_ipc::daemon
