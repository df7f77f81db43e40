/*
 * Checks the report that from_timeline builds, using hand-made timelines and a fixed moment, so
 * neither the machine's clock nor its logs take part. Two helpers make events and sessions, the
 * tests set the fields they are about, and the result is compared as whole JSON text or field by
 * field. For the JSON cases, report_json and golden bring both sides to one compact form, so a
 * changed key, count or sentence fails the test. The tests share nothing but constants and can run
 * in any order.
 */
#include "insights/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/json/write.hpp"

namespace kestrove::insights {
namespace {

using dashboard::Event;
using dashboard::Session;
using dashboard::Timeline;
using kestrove_core::json::Json;

// Noon on a day, local clock 12:00:00: local midnight is 12 hours back.
constexpr std::int64_t kNow = 1'750'000'000;
// Handed in as the local time of kNow, so the expected numbers do not depend on the time zone of
// the machine.
constexpr ClockTime kNoon{12, 0, 0};
// Comes to 1749956800, which the window test expects as last_unix.
constexpr std::int64_t kMidnight = kNow - 12 * 3600;
constexpr std::int64_t kDay = 86'400;

// Sets only the time, the decision and the sentence; the other fields keep the defaults of Event.
// The sentence holds the time, so events of different times can be told apart.
Event event(std::int64_t unix, std::string decision = "allow") {
  Event e;
  e.unix = unix;
  e.decision = std::move(decision);
  e.plain = "did something at " + std::to_string(unix);
  return e;
}

// Leaves the session id at its default; the test of the person's own checks sets it afterwards.
Session session(std::string agent, std::string app, std::vector<Event> events) {
  Session s;
  s.agent = std::move(agent);
  s.app = std::move(app);
  s.events = std::move(events);
  return s;
}

std::string report_json(const Timeline& t, std::int64_t days) {
  return kestrove_core::json::to_compact(to_json(from_timeline(t, days, kNow, kNoon)));
}

// Parsing the expected text and writing it again drops line breaks and indentation, so the raw
// strings can be laid out for reading.
std::string golden(const char* text) { return kestrove_core::json::to_compact(Json::parse(text)); }

// Stands for both today and the window, since a quiet report has the same zeros in each.
constexpr const char* kZero = R"({"actions":0,"stopped":0,"flagged":0,"files":0,"undone":0})";

TEST(InsightsReport, EmptyTimelineAndShortWindows) {
  struct Case {
    std::int64_t days;
    const char* headline;
  };
  // Exactly 1 gives the "Today" wording. 0 and -3 read "This week", although their window is one
  // day long.
  for (const Case& c :
       {Case{7, "This week your AI apps were quiet. Tessiva Kestrove is watching."},
        Case{1, "Today your AI apps were quiet. Tessiva Kestrove is watching."},
        Case{0, "This week your AI apps were quiet. Tessiva Kestrove is watching."},
        Case{-3, "This week your AI apps were quiet. Tessiva Kestrove is watching."}}) {
    SCOPED_TRACE(c.days);
    // The JSON gives back the days as asked for: -3 stays -3 and is not raised to the one day the
    // window really covers.
    std::string expected =
        std::string(R"({"generated_unix":1750000000,"days":)") + std::to_string(c.days) +
        R"(,"today":)" + kZero + R"(,"week":)" + kZero +
        R"(,"agents":[],"biggest_save":null,"can_undo":0,"headline":")" + c.headline +
        R"(","daily":"Today your AI apps did nothing worth noting. All safe.","skipped":0})";
    EXPECT_EQ(report_json(Timeline{}, c.days), golden(expected.c_str()));
  }
}

TEST(InsightsReport, WindowEdgesBackgroundAndZeroDays) {
  // Days 0 and -2 look back one day; an event at the window start counts, one second before
  // does not; an event at midnight counts for today; background never counts.
  for (std::int64_t days : {0, -2, 1}) {
    SCOPED_TRACE(days);
    // Lies at 1749913600, the first second of the window but before midnight at 1749956800. That
    // is why the window has 2 actions and today has 1.
    Event at_start = event(kNow - kDay);
    // Denied, so that a slip at the edge would show as a stop and not only as one more action.
    Event before = event(kNow - kDay - 1, "deny");
    Event at_midnight = event(kMidnight);
    at_midnight.modified = 2;
    // Carries a denial, an undo flag and nine added files, so that a leak of background events
    // into any of these counts changes the expected text.
    Event hidden = event(kNow - 5, "deny");
    hidden.background = true;
    hidden.can_undo = true;
    hidden.added = 9;
    Timeline t;
    t.sessions.push_back(session("codex", "Codex", {before, at_start, at_midnight, hidden}));
    const std::string label = days == 1 ? "Today" : "This week";
    std::string expected =
        R"({"generated_unix":1750000000,"days":)" + std::to_string(days) +
        R"(,"today":{"actions":1,"stopped":0,"flagged":0,"files":2,"undone":0},)"
        R"("week":{"actions":2,"stopped":0,"flagged":0,"files":2,"undone":0},)"
        R"("agents":[{"name":"Codex","actions":2,"stopped":0,"asked":0,"flagged":0,"risky":0,)"
        R"("files":2,"can_undo":0,"last_unix":1749956800,"grade":"A","verdict":"Played safe."}],)"
        R"("biggest_save":null,"can_undo":0,"headline":")" +
        label +
        R"( your AI apps did 2 things. Tessiva Kestrove stopped 0 risky things.",)"
        R"("daily":"Today your AI apps did 1 thing and changed 2 files. 0 risky. All safe. Busiest: Codex.",)"
        R"("skipped":0})";
    EXPECT_EQ(report_json(t, days), golden(expected.c_str()));
  }
}

TEST(InsightsReport, AWeekOfOnlyBackgroundChangesIsNotCalledQuiet) {
  // A watched folder changed by an app in the background: no action counts, yet a rewind
  // would put it back, so the headline must not say nothing happened.
  Event hidden = event(kNow - 5);
  hidden.background = true;
  hidden.can_undo = true;
  // The id matters to this case: the background event of the window test has the undo flag but no
  // id, and there can_undo is expected to stay 0.
  hidden.undo_id = "1750000000-00000b";
  hidden.modified = 1;
  Timeline t;
  t.sessions.push_back(session("codex", "Codex", {hidden}));
  const Insights report = from_timeline(t, 7, kNow, kNoon);
  // The event modified one file, yet a background change adds nothing to files; it shows only in
  // can_undo and the headline.
  EXPECT_EQ(report.week.files, 0u);
  EXPECT_EQ(report.can_undo, 1u);
  EXPECT_EQ(report.headline,
            "This week your AI apps changed files only in the background; 1 change can be undone "
            "(kestrove insights rewind).");
}

TEST(InsightsReport, RiskClassesSavesAndUndo) {
  Event asked_suspicious = event(kNow - 100, "ask");
  // Suspicious but not denied, so it counts as flagged. The denied event below has the same mark
  // and counts as stopped instead, which leaves flagged at 1.
  asked_suspicious.suspicious = "odd";
  Event denied_suspicious = event(kNow - 90, "deny");
  denied_suspicious.suspicious = "odd";
  denied_suspicious.rule = "shell.other";
  denied_suspicious.modified = 50;  // score 60
  // Its 110 beats the 60 above, so this is the biggest save even though it touched no files and
  // the other touched 50.
  Event secret = event(kNow - 80, "deny");
  secret.rule = "secrets.ssh_private_key";  // score 110
  secret.plain = "Claude Code tried to read your SSH key.";
  Event undone = event(kNow - 70);
  undone.can_undo = true;
  // The undo flag is still set, but a change already undone counts under undone and no longer
  // under can_undo.
  undone.undone = true;
  undone.added = 1;
  Event undoable = event(kNow - 60);
  undoable.can_undo = true;
  undoable.undo_id = "1750000000-00000a";
  undoable.deleted = 1;
  Timeline t;
  // An empty app takes the agent's display name; a second session of the same app shares
  // the card.
  t.sessions.push_back(session("claude", "", {asked_suspicious, denied_suspicious}));
  t.sessions.push_back(session("claude", "Claude Code", {secret, undone, undoable}));
  // Traced: files are 50 + 1 + 1 = 52, risky is one asked plus two denied = 3, and 3 of 5 actions
  // gives grade D. last_unix is kNow - 60, the newest event of the two sessions together.
  EXPECT_EQ(report_json(t, 7), golden(R"({"generated_unix":1750000000,"days":7,
        "today":{"actions":5,"stopped":2,"flagged":1,"files":52,"undone":1},
        "week":{"actions":5,"stopped":2,"flagged":1,"files":52,"undone":1},
        "agents":[{"name":"Claude Code","actions":5,"stopped":2,"asked":1,"flagged":1,"risky":3,
          "files":52,"can_undo":1,"last_unix":1749999940,"grade":"D",
          "verdict":"Often tries risky things. Keep an eye on it."}],
        "biggest_save":{"agent":"Claude Code","plain":"Claude Code tried to read your SSH key.",
          "unix":1749999920},
        "can_undo":1,
        "headline":"This week your AI apps did 5 things. Tessiva Kestrove stopped 2 risky things.",
        "daily":"Today your AI apps did 5 things and changed 52 files. 3 risky: open Tessiva Kestrove to see. Busiest: Claude Code.",
        "skipped":0})"));
}

TEST(InsightsReport, ThePersonsOwnChecksAreNoAppsDoingAndAnswersCountAsAsked) {
  // The onboarding's "Try it" and the check form log as Claude in the session "check".
  Event tried = event(kNow - 30, "deny");
  // If these denials were counted, stopped would rise above 1 and the biggest save could name the
  // home folder instead of the push.
  tried.rule = "destructive.rm_home_root";
  tried.plain = "Claude Code tried to delete your home folder.";
  Event person_allowed = event(kNow - 20);
  // The decision is "allow", yet an approver means that the question was put to someone, so it
  // counts as asked. The timed-out denial below counts as both asked and stopped, which gives
  // asked 2 and stopped 1.
  person_allowed.approver = "menubar";
  Event timed_out = event(kNow - 10, "deny");
  timed_out.approver = "timeout";
  timed_out.plain = "Claude Code tried to push.";
  struct Case {
    const char* name;
    std::vector<std::string> internal;
  };
  // The last case mixes upper and lower case, because the session names must match whatever their
  // case.
  for (const Case& c : {Case{"no internal session", {}}, Case{"check", {"check"}},
                        Case{"every kind, any case", {"check", "Demo", "CAPTURE", "selftest"}}}) {
    SCOPED_TRACE(c.name);
    Timeline t;
    for (const auto& name : c.internal) {
      // Same agent and app as the real session, so only the session name can keep these three
      // events off the card.
      Session own = session("claude", "Claude Code", {tried, tried, event(kNow - 5)});
      own.session = name;
      t.sessions.push_back(own);
    }
    Session real = session("claude", "Claude Code", {person_allowed, timed_out});
    real.session = "s-1";
    t.sessions.push_back(real);
    auto report = from_timeline(t, 7, kNow, kNoon);
    ASSERT_EQ(report.agents.size(), 1u);
    const Card& card = report.agents[0];
    EXPECT_EQ(card.actions, 2u);
    EXPECT_EQ(card.stopped, 1u);
    EXPECT_EQ(card.asked, 2u);
    EXPECT_EQ(report.week.actions, 2u);
    EXPECT_EQ(report.week.stopped, 1u);
    ASSERT_TRUE(report.biggest_save);
    EXPECT_EQ(report.biggest_save->plain, "Claude Code tried to push.");
  }
}

// The second denial is newer and falls under another kind of rule, but with an equal score neither
// replaces the save found first in session order.
TEST(InsightsReport, EqualScoresKeepTheFirstSave) {
  Event first = event(kNow - 50, "deny");
  first.rule = "exfil.curl";
  first.plain = "first";
  Event second = event(kNow - 40, "deny");
  second.rule = "destructive.rm";
  second.plain = "second";
  Timeline t;
  t.sessions.push_back(session("codex", "Codex", {first}));
  t.sessions.push_back(session("cursor", "Cursor", {second}));
  auto report = from_timeline(t, 7, kNow, kNoon);
  ASSERT_TRUE(report.biggest_save);
  // Compared with the literal text without golden, so key order and spacing count here too.
  EXPECT_EQ(kestrove_core::json::to_compact(to_json(*report.biggest_save)),
            R"({"agent":"Codex","plain":"first","unix":1749999950})");
}

TEST(InsightsReport, GradeEdges) {
  struct Case {
    int risky;
    int actions;
    const char* grade;
    const char* verdict;
  };
  // The shares are 0 of 3, 1 of 50 (2%), 1 of 10 (10%) and 2 of 10 (20%). B therefore still holds
  // at 2%, C at 10%, and D is reached by 20%.
  for (const Case& c : {Case{0, 3, "A", "Played safe."},
                        Case{1, 50, "B", "Mostly safe. A few things needed a look."},
                        Case{1, 10, "C", "Tried risky things now and then."},
                        Case{2, 10, "D", "Often tries risky things. Keep an eye on it."}}) {
    SCOPED_TRACE(std::to_string(c.risky) + "/" + std::to_string(c.actions));
    // The first events are asked and the rest allowed; being asked is enough to be risky. They lie
    // one second apart, so even 50 of them stay well inside the window.
    std::vector<Event> events;
    for (int i = 0; i < c.actions; ++i)
      events.push_back(event(kNow - i, i < c.risky ? "ask" : "allow"));
    Timeline t;
    t.sessions.push_back(session("codex", "Codex", events));
    auto report = from_timeline(t, 7, kNow, kNoon);
    ASSERT_EQ(report.agents.size(), 1u);
    EXPECT_EQ(report.agents[0].grade, c.grade);
    EXPECT_EQ(report.agents[0].verdict, c.verdict);
  }
}

TEST(InsightsReport, CardOrderAndBusiestFromTheWholeWindow) {
  // Codex did the most, but only yesterday; today only Cursor worked. Equal counts order by
  // the latest event, then first seen.
  Timeline t;
  t.sessions.push_back(session("gemini", "Gemini", {event(kNow - 2 * kDay + 10)}));
  t.sessions.push_back(session("cursor", "Cursor", {event(kNow - 30)}));
  t.sessions.push_back(
      session("codex", "Codex",
              {event(kNow - kDay + 10), event(kNow - kDay + 20), event(kNow - kDay + 30)}));
  // Has the same count and time as Gemini, so only the order of the sessions can place it after
  // Gemini.
  t.sessions.push_back(session("windsurf", "Windsurf", {event(kNow - 2 * kDay + 10)}));
  auto report = from_timeline(t, 7, kNow, kNoon);
  std::vector<std::string> names;
  for (const auto& card : report.agents) names.push_back(card.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Codex", "Cursor", "Gemini", "Windsurf"}));
  // Counts and name cover different spans: the 1 thing is Cursor's from today, while Codex is
  // named for its 3 actions in the whole window.
  EXPECT_EQ(report.daily,
            "Today your AI apps did 1 thing and changed 0 files. 0 risky. All safe. Busiest: "
            "Codex.");
  EXPECT_EQ(report.headline,
            "This week your AI apps did 6 things. Tessiva Kestrove stopped 0 risky things.");
}

// Midnight is the moment less the seconds since the day began: 43,200 at noon, 0 at midnight
// itself and 86,399 in the last second of the day.
TEST(InsightsReport, MidnightFromTheClock) {
  EXPECT_EQ(midnight(kNow, ClockTime{12, 0, 0}), kMidnight);
  EXPECT_EQ(midnight(kNow, ClockTime{0, 0, 0}), kNow);
  EXPECT_EQ(midnight(kNow, ClockTime{23, 59, 59}), kNow - 86'399);
}

}  // namespace
}  // namespace kestrove::insights
