#pragma once
// The daemon's guess worker "kestrove-guess": changes that the tracker could only weakly
// attribute to an app are put to the on-device guess program, and its answers are kept, one
// JSON line each, in `guesses.jsonl` in the state folder for the timeline to show.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "recorder/record.hpp"

namespace kestrove::guess {

// One line of `guesses.jsonl`, fields in the order their keys are written.
struct Guess {
  std::string id;         // the activity record the guess is about
  std::string app;        // always one of that record's candidates
  float probability = 0;  // 0 to 0.95
  std::string by;         // "on-device model"
  bool operator==(const Guess&) const = default;
};

// The guess program's reply on its standard output.
struct Answer {
  std::string app;
  float probability = 0;
  bool operator==(const Answer&) const = default;
};

// The timings of the worker: a pass every `interval`, each run of the guess program ended at
// `deadline`, and, once the program has closed its output, a look every `poll` whether it ended.
struct Times {
  std::chrono::milliseconds interval{std::chrono::seconds(15)};
  std::chrono::milliseconds deadline{std::chrono::seconds(20)};
  std::chrono::milliseconds poll{100};
};

// The most output of the guess program that is kept; an answer is a few dozen bytes, and
// anything longer gives no guess.
inline constexpr std::size_t kMaxAnswer = 64 * 1024;

// `guesses.jsonl` under the home folder.
std::string guesses_path(std::string_view home);

// The guess as one compact JSON object (no line feed): keys `id`, `app`, `probability`, `by`
// in that order, the probability as the shortest text that reads back as the same float.
// None when a text is not UTF-8 (which nothing read from JSON can be).
std::optional<std::string> to_json_line(const Guess& guess);

// One line back into a guess: all four keys required, unknown keys ignored. None for anything
// else (a repeated key, a wrong type, text that is not one JSON object).
std::optional<Guess> parse_guess(std::string_view line);

// The guess program's answer, white space around it allowed: `app` (text) and `probability`
// (number) required, other keys ignored. A number past the float range reads as infinity.
std::optional<Answer> parse_answer(std::string_view text);

// The guesses kept so far, by activity id; when an id has several lines the last one wins.
// A missing or unreadable file gives none, and lines that do not read are skipped.
std::map<std::string, Guess> read(std::string_view home);

// The guess program to run: KESTROVE_GUESS when set and not empty (not tested), else
// "kestrove-guess" beside the running program when that is a regular file, else none.
std::optional<std::string> helper();

// The request sent to the guess program for one record: compact JSON with `change`,
// `folder`, `candidates` and `evidence` in that order. None when a text is not UTF-8.
std::optional<std::string> request_json(const kestrove::recorder::Observed& record);

// Asks `program` about one record: the request on its standard input, the answer read from
// its standard output once it has exited with 0 within `times.deadline`. No guess when it
// cannot start, fails, overruns the deadline (it is then killed), prints more than
// `kMaxAnswer` bytes or anything but an answer naming one of the record's candidates exactly,
// or when the record has no id. The probability is clamped to 0 … 0.95.
std::optional<Guess> ask(const std::string& program, const kestrove::recorder::Observed& record,
                         const Times& times = {});

// Whether a record is asked about: its probability is below 0.8, it has candidates and an
// id, and that id has no guess yet.
bool qualifies(const kestrove::recorder::Observed& record, const std::set<std::string>& guessed);

// Appends one guess to `guesses.jsonl` under the home folder (created 0666 less the umask; the
// state folder is not created). The line and its line feed go out in one write, so a reader
// never meets half a line. False when the file cannot be opened or written.
bool append(std::string_view home, const Guess& guess);

// One pass: asks `program` about every qualifying record among the newest 500 activity
// records, one after another, and appends each guess.
void pass(const std::string& home, const std::string& program, const Times& times = {});

// The thread's loop, for ever: wait `times.interval`, find the guess program, make a pass.
[[noreturn]] void run(const std::string& home, const Times& times);

// Starts the detached thread "kestrove-guess" for the home folder in HOME; without HOME, or
// when no thread can be made, nothing happens.
void spawn();

}  // namespace kestrove::guess
