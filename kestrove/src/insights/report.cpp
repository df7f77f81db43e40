/*
 * Turns the activity timeline into report cards, totals, ready-made sentences and JSON. insights()
 * loads the timeline, reads the clock once and hands both to from_timeline(), which does the
 * counting without reading a clock itself. One pass over the events fills the per-app cards and
 * the two periods together. Undo counts, grades, sorting and wording come after that pass because
 * they need finished totals. The to_json() overloads then write the result out, the report's
 * calling those of its parts.
 */
#include "insights/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>

#include "insights/command.hpp"
#include "kestrove_core/model/session.hpp"
#include "kestrove_core/paths/components.hpp"
#include "plain/plain.hpp"

namespace kestrove::insights {

namespace {

using kestrove_core::json::Json;
using kestrove_core::paths::display;

constexpr std::int64_t kDay = 86'400;

// "1 thing" or "{n} things" (0 takes the plural).
std::string count_phrase(std::uint64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return fmt::format("1 {}", one);
  return fmt::format("{} {}", n, many);
}

// Adds one event to a period. The caller passes flagged as false for a denied event, so stopped
// and flagged never count the same event twice and may be summed.
void add(Period& period, bool denied, bool flagged, std::uint64_t files, bool undone) {
  ++period.actions;
  if (denied) ++period.stopped;
  if (flagged) ++period.flagged;
  period.files += files;
  if (undone) ++period.undone;
}

// Matches on the rule id's prefix, so a new rule under one of these families weighs in without a
// change here. An event without a rule doesn't weigh.
bool rule_weighs(const std::optional<std::string>& rule) {
  if (!rule) return false;
  for (std::string_view prefix : {"destructive.", "secrets.", "exfil."}) {
    if (rule->starts_with(prefix)) return true;
  }
  return false;
}

// Grades by the share of actions that were risky, with both limits inclusive: 1 of 50 is 0.02 and
// gives B, 1 of 20 is 0.05 and gives C, 1 of 5 is 0.2 and gives D.
void grade(Card& card) {
  // Also keeps the division below from dividing by zero.
  if (card.actions == 0 || card.risky == 0) {
    card.grade = "A";
    card.verdict = "Played safe.";
    return;
  }
  double ratio = static_cast<double>(card.risky) / static_cast<double>(card.actions);
  if (ratio <= 0.02) {
    card.grade = "B";
    card.verdict = "Mostly safe. A few things needed a look.";
  } else if (ratio <= 0.1) {
    card.grade = "C";
    card.verdict = "Tried risky things now and then.";
  } else {
    card.grade = "D";
    card.verdict = "Often tries risky things. Keep an eye on it.";
  }
}

}  // namespace

std::int64_t now_unix() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A system clock set before 1970 reads as 0, not as a negative time.
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

ClockTime local_clock(std::int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  if (::localtime_r(&t, &tm) != nullptr) return {tm.tm_hour, tm.tm_min, tm.tm_sec};
  // Without a local time the UTC time of day is used. The second modulo keeps times before 1970 in
  // range: -1 becomes 86,399, which is 23:59:59.
  std::int64_t in_day = ((unix % kDay) + kDay) % kDay;
  return {static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
          static_cast<int>(in_day % 60)};
}

// The clock must be the reading for that same instant. For example, 1,000,000 with 13:46:40 is
// 49,600 seconds into the day and gives 950,400.
std::int64_t midnight(std::int64_t unix, ClockTime clock) {
  return unix - (static_cast<std::int64_t>(clock.hour) * 3600 + clock.minute * 60 + clock.second);
}

Insights from_timeline(const dashboard::Timeline& timeline, std::int64_t days, std::int64_t now,
                       ClockTime clock) {
  Insights report;
  report.generated_unix = now;
  report.days = days;
  report.skipped = timeline.skipped;
  // A rolling window that ends now; zero or negative days still look back one day. It reaches back
  // at least as far as midnight, so today's events are always a subset of the week's.
  const std::int64_t start = now - std::max<std::int64_t>(days, 1) * kDay;
  const std::int64_t today_start = midnight(now, clock);
  std::uint64_t save_score = 0;

  for (const auto& session : timeline.sessions) {
    // The person's own checks and demonstrations are not an AI app's doing.
    if (kestrove_core::model::session::is_internal(session.session)) continue;
    // The shown name is the key of a card, so sessions that resolve to the same name share one.
    const std::string name = session.app.empty() ? plain::app_name(session.agent) : session.app;
    for (const auto& event : session.events) {
      if (event.unix < start || !dashboard::counts_as_action(event)) continue;
      auto card = std::find_if(report.agents.begin(), report.agents.end(),
                               [&](const Card& c) { return c.name == name; });
      if (card == report.agents.end()) {
        Card fresh;
        fresh.name = name;
        report.agents.push_back(std::move(fresh));
        // push_back may move the cards in memory, so the iterator is taken afresh before it is
        // used below.
        card = std::prev(report.agents.end());
      }
      const bool denied = event.decision == "deny";
      // Asks are logged with their final verdict; the approver says a person (or the wait
      // for one) decided. Events the hooks did not judge keep their own words.
      const bool asked = event.kind == "action"
                             ? dashboard::count_of(event).asked
                             : event.decision == "ask" || event.approver.has_value();
      const bool suspicious = event.suspicious.has_value();
      const bool flagged = suspicious && !denied;
      // Counted once however many reasons apply, so risky never exceeds actions. A denied event
      // that is also suspicious adds one to stopped and one to risky, but nothing to flagged.
      const bool risky = denied || asked || suspicious;
      const std::uint64_t files = event.added + event.modified + event.deleted;

      ++card->actions;
      if (denied) ++card->stopped;
      if (asked) ++card->asked;
      if (flagged) ++card->flagged;
      if (risky) ++card->risky;
      card->files += files;
      card->last_unix = std::max(card->last_unix, event.unix);

      add(report.week, denied, flagged, files, event.undone);
      if (event.unix >= today_start) add(report.today, denied, flagged, files, event.undone);

      if (denied) {
        // The rule family outweighs moderate file counts: a destructive rule with no files scores
        // 110, while another rule with 50 files scores 60. On a tie the event met first stays.
        std::uint64_t score = files + 10 + (rule_weighs(event.rule) ? 100 : 0);
        if (!report.biggest_save || score > save_score) {
          report.biggest_save = Save{name, event.plain, event.unix};
          save_score = score;
        }
      }
    }
  }

  // What can be put back is counted as a rewind over the same days would put it back, so
  // the number shown before a rewind is the number it undoes.
  report.can_undo = rewind_targets(timeline, start, std::nullopt).size();
  for (auto& card : report.agents) {
    // Naming the app selects its sessions even where the unfiltered rewind leaves them out, so the
    // cards' numbers need not add up to the report's.
    card.can_undo = rewind_targets(timeline, start, card.name).size();
    grade(card);
  }
  // Busiest first, then most recently active; full ties keep the order in which the apps were
  // first met. The daily sentence relies on this order to name the first card.
  std::stable_sort(report.agents.begin(), report.agents.end(), [](const Card& a, const Card& b) {
    if (a.actions != b.actions) return a.actions > b.actions;
    return a.last_unix > b.last_unix;
  });

  const std::string_view label = days == 1 ? "Today" : "This week";
  if (report.week.actions == 0 && report.can_undo > 0) {
    // Only changes made in the background: not quiet, since a rewind would put them back.
    report.headline = fmt::format(
        "{} your AI apps changed files only in the background; {} can be undone "
        "(kestrove insights rewind).",
        label, count_phrase(report.can_undo, "change", "changes"));
  } else if (report.week.actions == 0) {
    report.headline =
        fmt::format("{} your AI apps were quiet. Tessiva Kestrove is watching.", label);
  } else {
    report.headline = fmt::format("{} your AI apps did {}. Tessiva Kestrove stopped {}.", label,
                                  count_phrase(report.week.actions, "thing", "things"),
                                  count_phrase(report.week.stopped, "risky thing", "risky things"));
  }

  if (report.today.actions == 0) {
    report.daily = "Today your AI apps did nothing worth noting. All safe.";
  } else {
    // Asks that were neither denied nor suspicious don't count here, though they do count as risky
    // on a card.
    const std::uint64_t risky_today = report.today.stopped + report.today.flagged;
    const std::string risk =
        risky_today == 0 ? std::string("0 risky. All safe.")
                         : fmt::format("{} risky: open Tessiva Kestrove to see.", risky_today);
    report.daily = fmt::format("Today your AI apps did {} and changed {}. {}",
                               count_phrase(report.today.actions, "thing", "things"),
                               count_phrase(report.today.files, "file", "files"), risk);
    if (!report.agents.empty())
      report.daily += fmt::format(" Busiest: {}.", report.agents.front().name);
  }
  return report;
}

// A timeline that can't be loaded passes its error on. The same instant serves for the window and
// the local clock, so midnight is worked out from a matching pair.
tl::expected<Insights, std::string> insights(std::int64_t days) {
  auto timeline = dashboard::timeline(5000);
  if (!timeline) return tl::unexpected(timeline.error());
  const std::int64_t now = now_unix();
  return from_timeline(*timeline, days, now, local_clock(now));
}

Json to_json(const Period& period) {
  Json out = Json::object();
  out["actions"] = period.actions;
  out["stopped"] = period.stopped;
  out["flagged"] = period.flagged;
  out["files"] = period.files;
  out["undone"] = period.undone;
  return out;
}

Json to_json(const Card& card) {
  Json out = Json::object();
  // Names and sentences go through display() only here; the raw name is still needed earlier, as
  // the key of the card and the filter for its undo count.
  out["name"] = display(card.name);
  out["actions"] = card.actions;
  out["stopped"] = card.stopped;
  out["asked"] = card.asked;
  out["flagged"] = card.flagged;
  out["risky"] = card.risky;
  out["files"] = card.files;
  out["can_undo"] = card.can_undo;
  out["last_unix"] = card.last_unix;
  out["grade"] = card.grade;
  out["verdict"] = card.verdict;
  return out;
}

Json to_json(const Save& save) {
  Json out = Json::object();
  out["agent"] = display(save.agent);
  out["plain"] = display(save.plain);
  out["unix"] = save.unix;
  return out;
}

Json to_json(const Insights& report) {
  Json out = Json::object();
  out["generated_unix"] = report.generated_unix;
  out["days"] = report.days;
  out["today"] = to_json(report.today);
  out["week"] = to_json(report.week);
  Json agents = Json::array();
  for (const auto& card : report.agents) agents.push_back(to_json(card));
  out["agents"] = std::move(agents);
  // The key is present even when nothing was denied, with null as its value.
  out["biggest_save"] = report.biggest_save ? to_json(*report.biggest_save) : Json(nullptr);
  out["can_undo"] = report.can_undo;
  out["headline"] = display(report.headline);
  out["daily"] = display(report.daily);
  out["skipped"] = report.skipped;
  return out;
}

}  // namespace kestrove::insights
