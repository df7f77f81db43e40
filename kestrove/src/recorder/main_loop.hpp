#pragma once
// The recorder's main loop: gathers the paths the watchers report into one batch per watched
// folder, and 1.5 s after a batch's first change compares each path with the folder's shadow
// copy, saves the previous state of every real change as one undo entry, brings the shadow up
// to date and appends one "changed" record naming the AI app that most likely made the batch.

#include <chrono>
#include <functional>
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

// Equal-sized files up to this size are compared whole; larger ones count unchanged when
// their time and their first and last MiB are the same (copies keep the original's time).
inline constexpr std::uint64_t kReadWholeLimit = 16 * 1024 * 1024;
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

// How one batch is handled besides its paths.
struct BatchOptions {
  // Watched folders inside this one: they have shadows and batches of their own.
  std::vector<std::string> nested;
  // Called with each item's position just before its previous copy moves (tests stop the
  // recorder there).
  std::function<void(std::size_t)> step;
  // The entry's summary in place of the one made from its items.
  std::optional<std::string> summary{};
  // The batch was found by comparing the folder with its shadow after file events were lost:
  // the summary says so before the changes.
  bool after_lost_events = false;
};

// The summary of the entry that holds what changed while no recorder was looking.
inline constexpr const char* kFoundAfterRestart = "changes found after a restart";
// The start of the summary of a batch a rescan found after file events were lost.
inline constexpr const char* kFoundAfterLostEvents =
    "file events were lost; found by comparing with the shadow";

// The paths of watched folder `folder` that differ from its complete shadow (none without
// one): what changed since the recorder last brought the shadow up to date. A start looks at
// them as one batch, so a change the recorder never finished (or never saw) stays undoable.
std::set<std::string, poll::PathOrder> found_after_restart(const std::string& home,
                                                           const std::string& folder,
                                                           const std::vector<std::string>& nested);

// Handles one due batch of watched folder `folder` (see the header comment). The program's
// own folders, paths reached through a link and what lies below a path that the batch added
// (or turned into a folder or link) are passed over; a journal in the entry folder keeps the
// entry mendable while copies move in. When a failure stops the batch after items were saved,
// the entry and the record still cover those items, so they can be undone; the remaining paths
// are dropped.
Handled handle_batch(const std::string& home, const std::string& store, const std::string& folder,
                     const std::set<std::string, poll::PathOrder>& paths, const Owner& owner,
                     const BatchOptions& options = {});

// Writes the entry of `items` into `<store>/<id>` (removing its journal), appends its record
// to the recorder log and prunes the store; none when the entry could not be written.
std::optional<undo::Entry> finish_entry(const std::string& home, const std::string& store,
                                        const std::string& id, const std::string& folder,
                                        const Owner& owner, std::vector<undo::Item> items,
                                        const std::optional<std::string>& summary = std::nullopt);

// Replaces the copy at `relative` in the open shadow `shadow` with the live path (nothing when
// it is gone).
void refresh_shadow(int shadow, const std::string& relative, const std::string& live,
                    const std::vector<std::string>& leave_out);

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
