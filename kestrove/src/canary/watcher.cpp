/*
 * Turns changes of the decoys' modification times into trips, each handed to the `record` function
 * of a WatchIo. watch_loop starts with run_events, which takes a snapshot, opens the parent
 * folders and passes each reported path to EventWatch. When events fail, PollWatch takes over for
 * good. Both watchers keep the last known time and report only a difference, so repeated events
 * for one time trip once.
 */
#include "canary/watcher.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "canary/canary.hpp"
#include "kestrove_core/canary/decoys.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/folder_watch.hpp"

namespace kestrove::canary {

namespace {

// The key of a decoy's last known time.
std::string canonical(const std::string& path) {
  // When no real path can be found, the path as given serves as the key.
  return kestrove_core::paths::real_path(path).value_or(path);
}

}  // namespace

MTime fs_mtime(const std::string& path) {
  struct stat st {};
  // stat follows links, so a linked decoy has the time of its target. Any failure, not just a
  // missing file, reads as none.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

WatchIo real_io() {
  return {fs_mtime, [](const std::string& path) {
            struct stat st {};
            // lstat does not follow links, so a link whose target is gone still counts as present.
            // Errors other than ENOENT are logged as a change, not a removal.
            const bool gone = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
            (void)record_trip(path, gone ? TripKind::Removed : TripKind::Changed);
          }};
}

EventWatch::EventWatch(std::vector<std::string> paths, WatchIo io)
    : paths_(std::move(paths)), io_(std::move(io)) {}

void EventWatch::snapshot() {
  // A missing decoy is stored too, as none, so its creation later is a change.
  for (const std::string& path : paths_) known_[canonical(path)] = io_.mtime(path);
}

void EventWatch::on_event(const std::string& path) {
  if (!kestrove_core::canary::is_canary_path(path, paths_)) return;
  MTime now = io_.mtime(path);
  // Inserts only if the key is new. With 100 ns known, an event at 200 ns stores 200 and trips;
  // the next event at 200 ns returns early.
  auto [at, fresh] = known_.try_emplace(canonical(path), now);
  if (!fresh) {
    if (at->second == now) return;
    at->second = now;
  }
  io_.record(path);
}

PollWatch::PollWatch(std::vector<std::string> paths, WatchIo io)
    : paths_(std::move(paths)), io_(std::move(io)) {
  for (const std::string& path : paths_) known_.push_back(io_.mtime(path));
}

void PollWatch::poll_once() {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    MTime now = io_.mtime(paths_[i]);
    // Two nones are equal, so a decoy that stays missing is silent.
    if (now == known_[i]) continue;
    known_[i] = now;
    io_.record(paths_[i]);
  }
}

std::vector<std::string> watched_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty()) folders.push_back(std::move(parent));
  }
  std::sort(folders.begin(), folders.end());
  // unique removes only neighbouring duplicates, hence the sort before it.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

std::string run_events(EventWatch& watch) {
  if (watch.paths().empty()) return "no canary paths";
  // The times are read before watching starts, so a watcher that is seen watching already
  // knows them.
  watch.snapshot();
  auto events = kestrove_platform::FolderWatch::open(watched_folders(watch.paths()));
  if (!events) return events.error();
  for (;;) {
    auto batch = events->next();
    if (!batch) return batch.error();
    for (const std::string& path : batch->paths) watch.on_event(path);
    // Events were lost: look at every decoy; only changed ones trip.
    if (batch->overflowed) {
      for (const std::string& path : watch.paths()) watch.on_event(path);
    }
  }
}

void watch_loop(std::vector<std::string> paths, WatchIo io) {
  // Copies, because polling needs both again once events end.
  EventWatch events(paths, io);
  // Its reason does not matter: polling sees everything events would, only later.
  (void)run_events(events);
  PollWatch poll(std::move(paths), std::move(io));
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    poll.poll_once();
  }
}

}  // namespace kestrove::canary
