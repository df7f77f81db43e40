#include "daemon/start.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "activity/alerts.hpp"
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
  // Detaching comes first, while this is the only thread: a fork keeps only the caller.
  if (!foreground) {
    if (auto ok = kestrove_ipc::daemon::detach(); !ok) return fail(ok.error());
  }
  // A second daemon must not start workers or touch the serving daemon's stamp: find out
  // before anything else whether one answers already.
  if (auto path = kestrove_ipc::transport::socket_path_from_env();
      path && kestrove_ipc::transport::is_listening(*path)) {
    return fail(kestrove_ipc::error::AlreadyRunning{*path});
  }
  auto config = kestrove_ipc::daemon::DaemonConfig::from_env();
  if (!config) return fail(config.error());
  // After the configuration: a daemon that cannot serve starts no workers either.
  start_workers();
  // The stamp names the process that serves, so it is written once the socket is ours.
  auto home = home_dir();
  auto served = kestrove_ipc::daemon::run(std::move(*config), /*foreground=*/true, [home] {
    if (home) kestrove::setup::write_daemon_stamp(*home);
  });
  // Helpers (the phone's relay client, the recorder's tools) end with the daemon; a SIGKILL,
  // which skips this, ends them through the kernel's parent-death signal.
  kestrove_platform::end_children(std::chrono::seconds(2));
  if (!served) return fail(served.error());
  return 0;
}

}  // namespace kestrove::daemon
