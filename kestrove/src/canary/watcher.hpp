#pragma once
// Watching the decoys: file events where the system gives them, polling otherwise. Either way a
// decoy trips when its modification time changes (appears, goes, or differs), so a plain read
// trips nothing and several events for one write trip once.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::canary {

// A file's modification time, none when it cannot be read (a missing file).
using MTime = std::optional<std::chrono::nanoseconds>;
MTime fs_mtime(const std::string& path);

// What the watchers ask of the world, so their logic runs without files in tests.
struct WatchIo {
  std::function<MTime(const std::string&)> mtime;
  std::function<void(const std::string&)> record;  // one trip; failures are the callee's
};
// The real file times and the audit log.
WatchIo real_io();

// Event-driven watching: the last known time per decoy, keyed by its canonical path.
class EventWatch {
 public:
  EventWatch(std::vector<std::string> paths, WatchIo io);

  // Reads the current time of every decoy; changes before this are not reported.
  void snapshot();
  // One event for `path` as the system named it: trips when it is a decoy whose time changed
  // (or was never known).
  void on_event(const std::string& path);

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  WatchIo io_;
  std::map<std::string, MTime> known_;
};

// Polling: the last known times, parallel to the paths.
class PollWatch {
 public:
  // Reads the initial times.
  PollWatch(std::vector<std::string> paths, WatchIo io);
  // Reads every time once, in order, and trips each path whose time changed.
  void poll_once();

 private:
  std::vector<std::string> paths_;
  WatchIo io_;
  std::vector<MTime> known_;
};

// The folders to watch for `paths`: their parents (paths without one dropped), sorted, each
// once.
std::vector<std::string> watched_folders(const std::vector<std::string>& paths);

// Snapshots, then feeds the folders' events to `watch` until they can no longer be watched;
// returns why (also when watching could not start).
std::string run_events(EventWatch& watch);

// Watches `paths` for ever: events while they work, then polling every 750 ms.
[[noreturn]] void watch_loop(std::vector<std::string> paths, WatchIo io);

}  // namespace kestrove::canary
