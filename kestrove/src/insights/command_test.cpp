#include "insights/command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrove::insights {
namespace {

using dashboard::Event;
using dashboard::Session;
using dashboard::Timeline;
using Ids = std::vector<std::string>;

Event undoable(std::int64_t unix, std::string id) {
  Event e;
  e.unix = unix;
  e.can_undo = true;
  e.undo_id = std::move(id);
  return e;
}

TEST(InsightsRewind, MinutesAreClamped) {
  EXPECT_EQ(rewind_minutes(std::nullopt), 60);
  EXPECT_EQ(rewind_minutes(0), 1);
  EXPECT_EQ(rewind_minutes(-5), 1);
  EXPECT_EQ(rewind_minutes(100'000), 43'200);
  EXPECT_EQ(rewind_minutes(INT64_MIN), 1);
  EXPECT_EQ(rewind_minutes(INT64_MAX), 43'200);
}

TEST(InsightsRewind, TargetsNewestFirstEachIdOnce) {
  Event done = undoable(150, "done");
  done.undone = true;
  Event no_undo = undoable(150, "no");
  no_undo.can_undo = false;
  Event no_id = undoable(150, "");
  no_id.undo_id.reset();
  Event background = undoable(120, "bg");
  background.background = true;

  Session claude;
  claude.agent = "claude";
  claude.events = {
      undoable(99, "old"), undoable(100, "a"), undoable(130, "b"), done, no_undo, no_id,
      background};
  Session codex;
  codex.agent = "codex";
  codex.app = "Codex";
  // "b" again right after Claude's "b" once sorted; "a" again but not next to the first "a".
  codex.events = {undoable(130, "b"), undoable(140, "a")};
  // Sessions that are no AI app's: the person's, changes nobody could be tied to, Kestrove's
  // own, and the person's checks. A rewind of "the AI apps" leaves them alone; naming one
  // still selects it.
  auto other = [](std::string agent, std::string app, std::string session, Event event) {
    Session s;
    s.agent = std::move(agent);
    s.app = std::move(app);
    s.session = std::move(session);
    s.events = {std::move(event)};
    return s;
  };
  Session unknown = other("Unknown app", "Unknown app", "", undoable(160, "stash"));
  Session you = other("you", "You", "", undoable(161, "mine"));
  Session own = other("Tessiva Kestrove", "Tessiva Kestrove", "", undoable(162, "own"));
  Session check = other("claude", "", "check", undoable(163, "tried"));
  Timeline t;
  t.sessions = {claude, codex, unknown, you, own, check};

  struct Case {
    std::optional<std::string> agent;
    Ids ids;
  };
  for (const Case& c :
       {Case{std::nullopt, Ids{"a", "b", "bg"}}, Case{"CLAUDE code", Ids{"tried", "b", "bg", "a"}},
        Case{"claude", Ids{"tried", "b", "bg", "a"}},
        Case{"Claude Code", Ids{"tried", "b", "bg", "a"}}, Case{"codex", Ids{"a", "b"}},
        Case{"CODEX", Ids{"a", "b"}}, Case{"cursor", Ids{}}, Case{"unknown app", Ids{"stash"}},
        Case{"you", Ids{"mine"}}}) {
    SCOPED_TRACE(c.agent.value_or("all"));
    EXPECT_EQ(rewind_targets(t, 100, c.agent), c.ids);
  }
}

}  // namespace
}  // namespace kestrove::insights
