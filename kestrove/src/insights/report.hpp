#pragma once
// The insights report: what the AI apps did over a period, as one report card per app, totals
// for today and for the whole window, the most notable stopped step and two sentences. Made on
// demand from the timeline and never stored; the menu-bar app decodes its JSON form.
// The app's records for it (`KestroveBar::InsightsData`) stay apart on purpose: they match keys
// in camel case, take `risky` as optional and leave out what the app does not show.

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::insights {

struct Period {
  std::uint64_t actions = 0;
  std::uint64_t stopped = 0;
  std::uint64_t flagged = 0;
  std::uint64_t files = 0;
  std::uint64_t undone = 0;
  bool operator==(const Period&) const = default;
};

struct Card {
  std::string name;
  std::uint64_t actions = 0;
  std::uint64_t stopped = 0;
  std::uint64_t asked = 0;
  std::uint64_t flagged = 0;
  std::uint64_t risky = 0;
  std::uint64_t files = 0;
  std::uint64_t can_undo = 0;
  std::int64_t last_unix = 0;
  std::string grade;
  std::string verdict;
  bool operator==(const Card&) const = default;
};

struct Save {
  std::string agent;
  std::string plain;
  std::int64_t unix = 0;
  bool operator==(const Save&) const = default;
};

struct Insights {
  std::int64_t generated_unix = 0;
  std::int64_t days = 0;
  Period today;
  Period week;
  std::vector<Card> agents;
  std::optional<Save> biggest_save;
  std::uint64_t can_undo = 0;
  std::string headline;
  std::string daily;
  std::uint64_t skipped = 0;  // the timeline's audit lines that did not read
  bool operator==(const Insights&) const = default;
};

// The local wall-clock time of a moment.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The current Unix time in whole seconds (0 before 1970).
std::int64_t now_unix();
// The wall-clock time of `unix` in the system time zone (read once, with localtime_r), or the
// UTC clock time when the conversion fails.
ClockTime local_clock(std::int64_t unix);
// The Unix time of the local midnight that starts the day of `unix`.
std::int64_t midnight(std::int64_t unix, ClockTime clock);

// The report over the last `days` days (at least one) at `now`, whose local clock time is
// `clock`. Pure.
Insights from_timeline(const dashboard::Timeline& timeline, std::int64_t days, std::int64_t now,
                       ClockTime clock);

// The report now, over the newest 5000 records of each log. The timeline's error unchanged.
tl::expected<Insights, std::string> insights(std::int64_t days);

// JSON objects with every key present, in the order of the fields above.
kestrove_core::json::Json to_json(const Period& period);
kestrove_core::json::Json to_json(const Card& card);
kestrove_core::json::Json to_json(const Save& save);
kestrove_core::json::Json to_json(const Insights& report);

}  // namespace kestrove::insights
