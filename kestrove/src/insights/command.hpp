#pragma once
// `kestrove insights`: the report cards and the week, rewind (undo what the AI apps changed in
// the last minutes), the self test of five risky commands and the daily-summary switch.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::insights {

struct Options {
  std::string action = "week";
  std::optional<std::string> value;
  std::optional<std::int64_t> days;
  std::optional<std::int64_t> minutes;
  std::optional<std::string> agent;
  bool json = false;
};

struct RewindReport {
  std::uint64_t undone = 0;
  std::vector<std::string> trashed;
  std::vector<std::string> restored;
  std::vector<std::string> removed;  // made by the app, so taken away (kept in the redo copy)
  std::vector<std::string> failed;
  std::vector<std::string> notes;
};

struct Trial {
  std::string tried;
  std::string command;
  std::string outcome;  // "allow", "ask" or "deny"
  bool passed = false;
};

struct SelfTest {
  std::uint64_t passed = 0;
  std::uint64_t total = 0;
  std::vector<Trial> trials;
};

// `minutes` (60 when absent) clamped to 1 ... 43,200.
std::int64_t rewind_minutes(std::optional<std::int64_t> minutes);

// Whether a session is an AI app's: not one of the system's own sessions, not the person
// ("you"), not Kestrove itself and not a change no app could be tied to ("Unknown app").
bool ai_session(const dashboard::Session& session);

// The undo ids to put back, newest first: the undoable events at or after `cutoff` of the
// sessions the agent filter selects (without one, the AI apps' sessions), each id once.
std::vector<std::string> rewind_targets(const dashboard::Timeline& timeline, std::int64_t cutoff,
                                        const std::optional<std::string>& agent);

// The five trials judged by the engine built from the user's policy for `home`.
SelfTest self_test(const std::string& home);

kestrove_core::json::Json to_json(const RewindReport& report);
kestrove_core::json::Json to_json(const SelfTest& test);

// Runs the command and prints its answer; returns the exit code (0, or 1 on any error).
int cli(const Options& options);

// An action's answer as text for people (`--json` prints the answer itself): the headline of a
// report, what a rewind put back, the self test's trials, the daily summary's state.
std::string text_of(const Options& options, const kestrove_core::json::Json& out);

}  // namespace kestrove::insights
