#pragma once
// Folder watching: one watcher serves one set of folders on a thread of its own and sends every
// changed path below them into the change channel, without saying what changed. It uses the
// system's file events (inotify here, standing in for FSEvents streams) and falls back to
// polling the folders when they cannot be watched or a watched folder goes away. Dependency,
// build and cache trees (`excluded`) are kept out.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/channel.hpp"

namespace kestrove::recorder {

// Path components that are tool and build clutter, compared exactly.
inline constexpr std::array<std::string_view, 14> kExcludedNames = {
    ".git",        "node_modules", "Pods",  "venv",   ".venv",       "target",    ".build",
    "DerivedData", ".gradle",      ".next", ".cache", "__pycache__", ".DS_Store", ".Trash"};

// Whether a path relative to a watched or copied folder lies in or is clutter: any of its
// components is one of the excluded names.
bool excluded(std::string_view relative);

// The watcher thread's body: file events for the folder set, else polling. Never returns.
void watch(const std::vector<std::string>& folders, const ChangeSender& sender);
// The same until `stop` is requested (for tests and orderly ends), leaving the folders of
// `leave_out` (the program's own) unwatched.
void watch_until(const std::vector<std::string>& folders, const ChangeSender& sender,
                 std::stop_token stop, const std::vector<std::string>& leave_out = {});

namespace testing {
// Called by each event watcher before it reads its events: a test stalls the reading with it.
extern std::function<void()> pause_before_events;
}  // namespace testing

namespace fsevents {
// Watches the folder trees and sends each reported path until `stop` is requested (success).
// When events were lost it watches the trees afresh and tells the channel (`lost`), so the
// folders are looked at whole. Fails without watching anything with "no folders", for a folder
// path with a NUL byte, or when a folder cannot be watched; fails later when a watched folder
// goes away.
tl::expected<void, std::string> run(const std::vector<std::string>& folders,
                                    const ChangeSender& sender, std::stop_token stop = {},
                                    const std::vector<std::string>& leave_out = {});
}  // namespace fsevents

namespace poll {

// What a walk records of an entry: its own size and modification time (links not followed).
struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // since 1970; 0 when earlier or unknown
  bool operator==(const Stamp&) const = default;
};

// Component-wise path order.
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Snapshot = std::map<std::string, Stamp, PathOrder>;

// Adds every entry below `dir` that is not a folder, skipping excluded paths (relative to
// `root`) and whatever cannot be listed or examined.
void walk(const std::string& dir, const std::string& root, Snapshot& snapshot);
Snapshot snapshot(const std::vector<std::string>& folders,
                  const std::vector<std::string>& leave_out = {});

// The paths that are new or whose stamp changed, in path order, then the paths that are gone.
std::vector<std::string> changes(const Snapshot& before, const Snapshot& after);

// The pause between two walks from KESTROVE_RECORDER_POLL_MS: an optional "+" and decimal
// digits fitting 64 bits; anything else (or nothing) is 3000.
std::chrono::milliseconds interval(const char* value);

// A poller rests this many times as long as its last walk took of the processor (at least the
// interval), so polling uses under 5 % of a core.
inline constexpr int kPollRest = 20;
std::chrono::milliseconds backed_off(std::chrono::milliseconds interval,
                                     std::chrono::nanoseconds walk_cpu);

// Walks the folders again and again, sending what changed between two walks, resting between
// walks as `backed_off` says; the folders of `leave_out` are not walked.
void run(const std::vector<std::string>& folders, const ChangeSender& sender,
         std::stop_token stop = {}, const std::vector<std::string>& leave_out = {});

}  // namespace poll

}  // namespace kestrove::recorder
