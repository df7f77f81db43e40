#pragma once
// The threads that serve the recorder's main loop: the process sampler, which keeps the table
// of recently seen AI-app processes and writes one "ran" record per new command an AI app
// starts, and the watcher threads, which hand changed paths to the loop.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "recorder/channel.hpp"
#include "recorder/processes.hpp"

namespace kestrove::recorder {

using Clock = std::chrono::steady_clock;

// One AI-app process met by the sampler.
struct Seen {
  std::string app;                 // display name of the process's AI app
  std::optional<std::string> cwd;  // working folder, when it could be learned
  Clock::time_point last_seen;
};

// The table shared by the sampler (writer) and the main loop (reader).
struct Shared {
  std::map<std::uint32_t, Seen> seen;
  // AI-app processes already met that are still running, with what each ran when last met: a
  // child met between its fork and its exec is met again as new once it runs its own program.
  std::map<std::uint32_t, std::string> known;
  // When the latest pass looked: a process it saw still counts as present, however long the
  // next pass takes on a loaded machine.
  Clock::time_point last_pass{};
};

// `Shared` behind its one mutex. An exception that escapes while the lock is held leaves the
// table half-updated, so from then on it counts as unusable for good: readers get nothing and
// updates are skipped.
class SharedTable {
 public:
  // Runs `f(shared)` under the lock; false without running it once the table is unusable.
  template <class F>
  bool with(F&& f) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      f(shared_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }
  bool unusable() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  Shared shared_;
  bool poisoned_ = false;
};

// "ran" summaries are cut to this many characters (not bytes).
inline constexpr std::size_t kRanSummaryChars = 240;
// `seen` entries this many whole seconds old are dropped.
inline constexpr std::chrono::seconds kSeenKeep{60};

// The first `limit` Unicode scalar values of a UTF-8 text (the whole text when shorter).
std::string cut_chars(const std::string& text, std::size_t limit);

// What one pass learned from the system, before taking the lock.
struct ProcessView {
  std::vector<ProcessIdentity> processes;     // listing order
  std::map<std::uint32_t, std::string> apps;  // attribution: pid -> AI app
  std::set<std::uint32_t> roots;              // the AI apps' own processes
  std::map<std::uint32_t, std::string> cwds;  // working folders of attributed processes
};
ProcessView look_at_processes();

// One update of the table from `view` at `now` (the steps under the lock). Writes "ran"
// records to the recorder log under `home` unless this is the first pass or `role_app`; offers
// working folders to the follow rule when `follow`. False when the table is unusable.
bool sampler_pass(const std::string& home, SharedTable& table, bool role_app, bool follow,
                  bool first, const ProcessView& view, Clock::time_point now);

// The sampler thread's body: a pass every `period` until `stop` is requested (never, in use).
// The first pass, which only learns what already runs, is the caller's: `first_sampler_pass`.
// An exception ends the thread, leaving the table unusable when it escaped under the lock.
void run_sampler(std::string home, std::shared_ptr<SharedTable> table, bool role_app, bool follow,
                 std::chrono::milliseconds period, std::stop_token stop);

// The pass that learns the processes already running when the recorder starts, so none of
// them is later recorded as newly started. False when it could not look at the processes.
bool first_sampler_pass(const std::string& home, SharedTable& table, bool role_app, bool follow);

// The watcher thread's body: `watch` for the folders, sending into `sender`, until `stop` is
// requested (never, in use).
void run_watcher(std::vector<std::string> folders, ChangeSender sender, std::stop_token stop,
                 std::vector<std::string> leave_out = {});

}  // namespace kestrove::recorder
