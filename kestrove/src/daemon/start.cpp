#include "daemon/start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "activity/alerts.hpp"
#include "daemon/record_relay.hpp"
#include "agents/inventory_thread.hpp"
#include "canary/canary.hpp"
#include "insights/summary.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/process.hpp"
#include "ml/guess.hpp"
#include "recorder/main_loop.hpp"
#include "setup/daemon_stamp.hpp"
#include "talk/bridge.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::daemon {

namespace {

int fail(const kestrove_ipc::error::IpcError& error) {
  std::fprintf(stderr, "error: %s\n", error.to_string().c_str());
  return 1;
}

// A daemon started without --foreground leaves the terminal at once, so it would say nothing
// of where it runs or why it stopped. The starting process waits on a pipe for one line from
// the detached daemon: "ok PID SOCKET" once it serves, or the error that stopped it.
class BackgroundReport {
 public:
  ~BackgroundReport() { close_write(); }

  // Forks: the parent reads the report and returns the exit status to end with; the child
  // returns nothing and goes on to detach. Nothing when there is no pipe (the daemon still
  // starts, unreported).
  std::optional<int> wait_in_parent() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return std::nullopt;
    }
    if (pid == 0) {
      ::close(fds[0]);
      write_fd_ = fds[1];
      return std::nullopt;
    }
    ::close(fds[1]);
    std::string line = read_report(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (line.rfind("ok ", 0) == 0) {
      const std::string rest = line.substr(3);
      const auto space = rest.find(' ');
      std::printf("kestrove daemon is running in the background (pid %s), listening on %s\n",
                  rest.substr(0, space).c_str(),
                  space == std::string::npos ? "" : rest.substr(space + 1).c_str());
      return 0;
    }
    if (line == "waiting") {
      std::printf(
          "kestrove daemon is still starting in the background; `kestrove doctor` says when it "
          "answers\n");
      return 0;
    }
    if (line.empty()) {
      std::fprintf(stderr,
                   "error: the daemon stopped before it was ready; run `kestrove daemon "
                   "--foreground` to see why\n");
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 1;
  }

  void serving(const std::string& socket) {
    send("ok " + std::to_string(::getpid()) + " " + socket);
    close_write();
  }

  // Prints the error as `fail` does and tells the waiting parent; returns the exit status.
  int failed(const kestrove_ipc::error::IpcError& error) {
    send("error: " + error.to_string());
    close_write();
    return fail(error);
  }

 private:
  static std::string read_report(int fd) {
    std::string line;
    char buffer[512];
    while (line.size() < 4096) {
      // A daemon that neither serves nor fails within half a minute is left to go on alone.
      pollfd wait_for{fd, POLLIN, 0};
      int ready = ::poll(&wait_for, 1, 30'000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return "waiting";
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
      if (line.find('\n') != std::string::npos) break;
    }
    return line.substr(0, line.find('\n'));
  }
  void send(const std::string& text) {
    if (write_fd_ < 0 || text.empty()) return;
    std::string line = text + "\n";
    [[maybe_unused]] auto n = ::write(write_fd_, line.data(), line.size());
  }
  void close_write() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  int write_fd_ = -1;
};

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

// The background workers, in their start order. Each starter decides by itself whether its
// thread runs and reports nothing here; each subsystem adds its starter when it lands:
//   1. kestrove::canary::spawn_watcher   thread "kestrove-canary"
//   2. kestrove::recorder::spawn         thread "kestrove-recorder"
//   3. kestrove::talk::spawn             thread "kestrove-talk"
//   4. kestrove::guess::spawn            thread "kestrove-guess"
//   5. kestrove::activity::spawn         thread "kestrove-alerts"
//   6. kestrove::agents::spawn           thread "kestrove-agents"
//   7. kestrove::insights::spawn         thread "kestrove-daily"
// The alerts thread polls the timeline, which is built above the watches it reads.
tl::expected<std::vector<kestrove::activity::TimelineSession>, std::string> alert_timeline(
    std::size_t limit) {
  auto built = kestrove::dashboard::timeline(limit);
  if (!built) return tl::unexpected(built.error());
  std::vector<kestrove::activity::TimelineSession> out;
  for (auto& s : built->sessions) {
    kestrove::activity::TimelineSession session{std::move(s.agent), {}};
    for (auto& e : s.events) {
      session.events.push_back({e.unix, std::move(e.summary), std::move(e.plain), e.watched});
    }
    out.push_back(std::move(session));
  }
  return out;
}

void start_workers() {
  kestrove::canary::spawn_watcher();
  kestrove::recorder::spawn();
  kestrove::talk::spawn();
  kestrove::guess::spawn();
  kestrove::activity::set_timeline_source(alert_timeline);
  kestrove::activity::spawn();
  kestrove::agents::spawn();
  kestrove::insights::spawn();
}

}  // namespace

int start(bool foreground) {
  // The daemon holds every pending ask and the answers to them: no other process of the user
  // (the agent among them) may attach to it or open its descriptors. Kept across the fork.
  if (auto ok = kestrove_platform::forbid_tracing(); !ok) {
    std::fprintf(stderr, "error: cannot protect the daemon from tracing: %s\n", ok.error().c_str());
    return 1;
  }
  // A second daemon must not start workers or touch the serving daemon's stamp: find out
  // before anything else whether one answers already (and, in the background case, while the
  // person's terminal can still be told).
  if (auto path = kestrove_ipc::transport::socket_path_from_env();
      path && kestrove_ipc::transport::is_listening(*path)) {
    return fail(kestrove_ipc::error::AlreadyRunning{*path});
  }
  // Detaching comes first, while this is the only thread: a fork keeps only the caller. The
  // starting process stays until the detached daemon says it serves, or why it could not.
  BackgroundReport report;
  if (!foreground) {
    if (auto ready = report.wait_in_parent(); ready) return *ready;
    if (auto ok = kestrove_ipc::daemon::detach(); !ok) return report.failed(ok.error());
  }
  if (auto path = kestrove_ipc::transport::socket_path_from_env();
      path && kestrove_ipc::transport::is_listening(*path)) {
    return report.failed(kestrove_ipc::error::AlreadyRunning{*path});
  }
  auto config = kestrove_ipc::daemon::DaemonConfig::from_env();
  if (!config) return report.failed(config.error());
  // The stamp names the process that serves, so it is written once the socket is ours.
  auto home = home_dir();
  const std::string socket = config->socket_path;
  auto relay = record_relay(config->home);
  auto served = kestrove_ipc::daemon::run(
      std::move(*config), /*foreground=*/true,
      [home, &report, socket] {
        // Only once the socket is ours: a daemon that cannot serve starts no workers. The
        // workers are detached and never joined, so a daemon that failed to bind right after
        // starting them would exit under their feet, and they would crash on the program's
        // state as it is torn down.
        start_workers();
        if (home) kestrove::setup::write_daemon_stamp(*home);
        report.serving(socket);
      },
      std::move(relay));
  // Helpers (the phone's relay client, the recorder's tools) end with the daemon; a SIGKILL,
  // which skips this, ends them through the kernel's parent-death signal.
  kestrove_platform::end_children(std::chrono::seconds(2));
  if (!served) return report.failed(served.error());
  return 0;
}

}  // namespace kestrove::daemon
