#pragma once
// The recorder's main loop: gathers the paths the watchers report into one batch per watched
// folder, and 1.5 s after a batch's first change compares each path with the folder's shadow
// copy, saves the previous state of every real change as one undo entry, brings the shadow up
// to date and appends one "changed" record naming the AI app that most likely made the batch.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "recorder/config.hpp"
#include "recorder/error.hpp"
#include "recorder/sampler.hpp"
#include "recorder/watch.hpp"
#include "undo/entry.hpp"

namespace kestrove::recorder {

// The loop's timing; tests shorten it.
struct LoopTimes {
  std::chrono::milliseconds receive{300};  // longest wait for one changed path
  std::chrono::milliseconds reload{5000};  // between two reads of recorder.json
  std::chrono::milliseconds batch{1500};   // from a batch's first change to its handling
  std::chrono::nanoseconds owner_window{std::chrono::seconds(5)};  // inclusive
  std::chrono::milliseconds idle_app{60000};  // the role app quits when idle this long
  std::chrono::milliseconds sample{2000};     // between two sampler passes
};

// Contents of equal-sized files are compared only up to this size (of the shadow copy).
inline constexpr std::uint64_t kCompareLimit = 16 * 1024 * 1024;
// At most this many touched paths go into a record; the entry keeps every item.
inline constexpr std::size_t kRecordItems = 50;

// The watched folder holding `path`: the deepest one, the later on a tie; none outside all.
std::optional<std::string> folder_of(const std::string& path,
                                     const std::vector<std::string>& watched);

// "added 2, modified 2: a.txt, b.txt, c.txt, …"
std::string change_summary(const std::vector<undo::Item>& items);

// Who made a batch in `folder`, decided from the table at `now`.
struct Owner {
  std::string text;  // one app, "A or B", or "Unknown app"
  bool uncertain = false;
};
Owner owner_of(SharedTable& table, const std::string& folder, Clock::time_point now,
               std::chrono::nanoseconds window);

// What handling one batch left behind.
struct Handled {
  std::optional<undo::Entry> entry;  // none when nothing really changed (or nothing was saved)
  bool cut_short = false;            // a failure dropped the rest of the batch
};

// Handles one due batch of watched folder `folder` (see the header comment). When a failure
// stops the batch after items were saved, the entry and the record still cover those items,
// so they can be undone; the remaining paths are dropped.
Handled handle_batch(const std::string& home, const std::string& store, const std::string& folder,
                     const std::set<std::string, poll::PathOrder>& paths, const Owner& owner);

// Runs the recorder for `home`: returns success when the role-app recorder quits (or `stop`
// is requested, which also ends the threads it started), "no undo store" when there is none;
// otherwise never.
tl::expected<void, Error> run_forever(const std::string& home, const Config& config);
tl::expected<void, Error> run_forever(const std::string& home, const Config& config,
                                      const LoopTimes& times, std::stop_token stop);

// Starts the daemon's recorder thread "kestrove-recorder" when HOME is set, recorder.json says
// enabled and KESTROVE_RECORDER is not "off". Every failure is silent.
void spawn();

}  // namespace kestrove::recorder
