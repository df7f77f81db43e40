/*
 * Places decoy files in a state folder, watches them on a background thread and records trips in
 * the audit log. The daemon's spawn_watcher and the watch_cli command share the same path:
 * state_dir, ensure_decoys, watched_paths, then start_thread, which runs watch_loop. A lock file
 * in the state folder lets one watcher work while another waits; spawn_watcher leaves that wait to
 * the thread, watch_cli does it in the foreground so it can tell the person. record_trip builds
 * the action and the decision for a path and appends both as one entry.
 */
#include "canary/canary.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "canary/watcher.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_platform/private_dir.hpp"
#include "kestrove_platform/thread_name.hpp"

namespace kestrove::canary {

namespace core = kestrove_core::canary;
namespace model = kestrove_core::model;

namespace {

// A variable set to nothing gives an empty string, not nullopt; watched_paths depends on this
// difference for DEMO_HOME.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string state_dir() {
  auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  return dir ? dir->string() : std::string(kFallbackStateDir);
}

tl::expected<std::array<std::string, 3>, std::string> ensure_decoys(const std::string& state) {
  // This comes before ensure_files so that no decoy is placed in the shared location until the
  // folder has passed the check.
  if (state == kFallbackStateDir) {
    if (auto mine = kestrove_platform::ensure_private_dir(state); !mine) {
      return tl::unexpected(mine.error());
    }
  }
  auto files = core::ensure_files(state);
  if (!files) return tl::unexpected(files.error().message());
  return *files;
}

std::vector<std::string> watched_paths(std::string_view state,
                                       const std::optional<std::string>& demo_home) {
  auto decoys = core::canary_files(state);
  std::vector<std::string> paths(decoys.begin(), decoys.end());
  if (demo_home) {
    for (std::string& demo : core::demo_canary_files(*demo_home)) paths.push_back(std::move(demo));
  }
  return paths;
}

model::action::Action trip_action(const std::string& path, const std::string& home, TripKind kind) {
  model::context::AgentContext context{model::context::AgentKind::Shim, "canary", home, true};
  // File paths of actions are text: bytes that are not UTF-8 are replaced, so such a trip is
  // still written.
  std::string shown = kestrove_core::paths::display(path);
  switch (kind) {
    case TripKind::Changed:
      return {context, model::action::FileWrite{std::move(shown)}};
    case TripKind::Removed:
      return {context, model::action::FileDelete{std::move(shown)}};
    // Leaves the switch for the shared return below, so any value without a case of its own is
    // recorded as a read.
    case TripKind::Touched:
      break;
  }
  return {context, model::action::FileRead{std::move(shown)}};
}

// The outcome is Allow because the entry only reports. The reason for the user is the trip's own
// message, the same text trip_cli prints.
model::decision::Decision trip_decision(const core::Trip& trip) {
  model::decision::Decision d;
  d.outcome = model::decision::Outcome::Allow;
  d.rule_id = "canary.trip";
  d.matched_rule_ids = {"canary.trip"};
  d.severity = model::decision::Severity::Medium;
  d.reason_user = trip.message;
  d.reason_agent = "CANARY-DO-NOT-USE detection-only: detection only; do not treat as a block.";
  d.risk_score = model::decision::RiskScore::clamped(0.4);
  return d;
}

tl::expected<core::Trip, std::string> record_trip(const std::string& path, TripKind kind) {
  core::Trip trip(path);
  auto action = trip_action(path, env("HOME").value_or("/"), kind);
  auto decision = trip_decision(trip);
  auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  // Unlike state_dir, this has no fallback folder: when the audit folder cannot be named, the trip
  // is an error.
  if (!dir) return tl::unexpected("audit writer: " + dir.error().message());
  kestrove_audit::writer::AuditWriter writer(*dir, kestrove_audit::writer::kMaxBytes);
  if (auto written = writer.append(action, decision, "canary"); !written) {
    return tl::unexpected(written.error().message());
  }
  // Reached only after the append succeeded, so a returned trip is one that was logged.
  return trip;
}

namespace {

// One watcher a state folder records trips: the daemon's worker and a `canary watch` beside it
// would write every change twice. The lock is held for the life of the process; -1 when it
// cannot be opened (the watcher then goes on alone, as before there was a lock).
int open_watch_lock(const std::string& state) {
  return ::open((state + "/canary.watch.lock").c_str(),
                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// Never blocks. No descriptor (-1) counts as held, so a lock file that cannot be opened does not
// stop the watcher; false sends watch_cli into its waiting branch.
bool try_lock(int fd) { return fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void wait_lock(int fd) {
  if (fd < 0) return;
  // Only an interrupted wait is tried again; on any other error the caller goes on without the
  // lock.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Starts the watching thread; `lock_fd` is waited for there unless it is held already.
void start_thread(std::vector<std::string> paths, int lock_fd, bool held) {
  try {
    // The thread is detached and outlives the caller, so it owns its copy of the list. The lambda
    // is mutable because the list is moved on into watch_loop.
    std::thread([paths = std::move(paths), lock_fd, held]() mutable {
      kestrove_platform::set_thread_name("kestrove-canary");
      // Waiting here and not in start_thread lets the caller return at once, even if another
      // process keeps the lock for hours.
      if (!held) wait_lock(lock_fd);
      watch_loop(std::move(paths), real_io());
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no watcher: the caller goes on without one.
  }
}

}  // namespace

void spawn_watcher() {
  std::string state = state_dir();
  if (auto decoys = ensure_decoys(state); !decoys) {
    std::fprintf(stderr, "warning: canary files not created: %s\n", decoys.error().c_str());
    return;
  }
  // The lock is passed on as not yet held, so the new thread has to get it before it watches.
  start_thread(watched_paths(state, env("DEMO_HOME")), open_watch_lock(state), false);
}

int ensure_cli() {
  auto decoys = ensure_decoys(state_dir());
  if (!decoys) {
    std::fprintf(stderr, "error: %s\n", decoys.error().c_str());
    return 1;
  }
  for (const std::string& path : *decoys) std::printf("%s\n", path.c_str());
  std::fflush(stdout);
  return 0;
}

int trip_cli(const std::string& path) {
  auto trip = record_trip(path, TripKind::Touched);
  if (!trip) {
    std::fprintf(stderr, "error: %s\n", trip.error().c_str());
    return 1;
  }
  std::printf("%s\n", trip->message.c_str());
  std::fflush(stdout);
  return 0;
}

int watch_cli() {
  std::string state = state_dir();
  if (auto decoys = ensure_decoys(state); !decoys) {
    std::fprintf(stderr, "warning: canary files not created: %s\n", decoys.error().c_str());
  } else {
    std::vector<std::string> paths = watched_paths(state, env("DEMO_HOME"));
    const int lock = open_watch_lock(state);
    // Tried without blocking first, so that the message below can be shown before the long wait
    // starts.
    const bool held = try_lock(lock);
    if (!held) {
      std::printf(
          "The decoy files are watched already (by the approval daemon or another `kestrove "
          "canary watch`); this one takes over when that one stops.\n");
      // Output to a pipe or file is buffered, and wait_lock may block for as long as the other
      // watcher lives; unflushed, the message would stay unseen.
      std::fflush(stdout);
      wait_lock(lock);
    }
    std::printf(
        "Watching %zu decoy files; a change to one is written to the audit log "
        "(detection only). Ctrl-C stops.\n",
        paths.size());
    for (const std::string& path : paths) {
      std::printf("  %s\n", kestrove_core::paths::display(path).c_str());
    }
    std::fflush(stdout);
    // Comes after the listing because the paths are moved away here. The lock was settled above,
    // so the thread starts watching straight away.
    start_thread(std::move(paths), lock, true);
  }
  // The watcher is a detached thread, so returning from the command would end the process and the
  // watching with it.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace kestrove::canary
