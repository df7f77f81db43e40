/*
 * Checks the wording and the button choice of the timeline text functions against events built by
 * hand. Small helpers supply a plain event, an item and a row, and each test sets only the fields
 * it is about. Several tests keep changing one event between checks, so their statements depend on
 * order. Button titles are compared with literal words, while most longer texts come from the
 * shared string constants, so rewording a title means updating the expectations here.
 */
#include "KestroveViews/TimelineText.hpp"

#include <gtest/gtest.h>

#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveViews::TimelineText {
namespace {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;

P::RecorderItem item(std::string path, std::string change) {
  return {std::move(path), std::move(change)};
}

// The session text and the zero are fillers that no test here checks; only the agent and the event
// matter.
P::RecorderRow rowOf(P::RecorderEvent e, std::string agent = "Claude Code") {
  return {std::move(agent), "s1", 0, std::move(e)};
}

// The decision is set for every kind, not just actions, so the tests also show that other kinds
// ignore it. The fixed summary reappears in the expected detail lines.
P::RecorderEvent textEvent(std::string kind, std::string decision = "allow") {
  P::RecorderEvent e;
  e.kind = std::move(kind);
  e.decision = std::move(decision);
  e.summary = "rm -rf build";
  return e;
}

TEST(TimelineText, TagVerbAndAppName) {
  struct Case {
    P::RecorderEvent e;
    std::string tag;
  };
  // Always sets the list, even when it is empty. That makes changed({}) a different case from a
  // bare changed event, whose list is unset, though both must read as Changed.
  auto changed = [](std::vector<P::RecorderItem> items) {
    auto e = textEvent("changed");
    e.items = std::move(items);
    return e;
  };
  // The unknown decision "whatever" and the unknown kind "opened" pin the fall-through results,
  // Allowed and Changed.
  std::vector<Case> cases = {
      {textEvent("action", "deny"), "STOPPED · CLAUDE CODE"},
      {textEvent("action", "ask"), "ASKED · CLAUDE CODE"},
      {textEvent("action", "allow"), "ALLOWED · CLAUDE CODE"},
      {textEvent("action", "whatever"), "ALLOWED · CLAUDE CODE"},
      {textEvent("ran"), "RAN · CLAUDE CODE"},
      {changed({item("/a", "added"), item("/b", "added")}), "CREATED · CLAUDE CODE"},
      {changed({item("/a", "deleted")}), "DELETED · CLAUDE CODE"},
      {changed({item("/a", "added"), item("/b", "deleted")}), "CHANGED · CLAUDE CODE"},
      {changed({}), "CHANGED · CLAUDE CODE"},
      {textEvent("changed"), "CHANGED · CLAUDE CODE"},
      {textEvent("opened"), "CHANGED · CLAUDE CODE"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag(rowOf(c.e)), c.tag) << c.e.kind;
  // The é takes two bytes in UTF-8, so this fails if the upper-casing works byte by byte.
  EXPECT_EQ(tag(rowOf(textEvent("ran"), "édith")), "RAN · ÉDITH");
}

TEST(TimelineText, HighlightAndReason) {
  // One event gains a field at a time: the flag alone is the reason, a plain sentence then
  // silences it, and a plain explanation finally takes over.
  auto flagged = textEvent("ran");
  flagged.suspicious = "Reads your SSH keys";
  EXPECT_EQ(reason(flagged), "Reads your SSH keys");
  EXPECT_TRUE(highlighted(flagged));
  flagged.plain = "It read a file";
  EXPECT_EQ(reason(flagged), std::nullopt);
  flagged.plainWhy = "Keys let anyone log in as you.";
  EXPECT_EQ(reason(flagged), "Keys let anyone log in as you.");

  EXPECT_TRUE(highlighted(textEvent("action", "deny")));
  // Being asked is not enough to highlight a card; a denial, a flag or a watch is.
  EXPECT_FALSE(highlighted(textEvent("action", "ask")));
  // Neither flagged nor denied, so the watch alone must cause the highlight.
  auto watched = textEvent("ran");
  watched.watched = true;
  EXPECT_TRUE(highlighted(watched));
}

TEST(TimelineText, DetailLines) {
  auto e = textEvent("changed");
  e.items = std::vector<P::RecorderItem>{};
  // 25 items exceed the limit of 20, and the first three cover the three words for a change:
  // created, deleted and changed.
  for (int i = 0; i < 25; ++i)
    e.items->push_back(item("/p/f" + std::to_string(i), i == 0   ? "added"
                                                        : i == 1 ? "deleted"
                                                                 : "modified"));
  e.rule = "user.protected.folder.x";
  e.exact = false;
  e.evidence = "It was the only AI app running";
  e.probability = 0.125;
  e.undoId = "u-1";
  e.undone = true;
  auto lines = details(rowOf(e));
  // Twenty items, then one line each for the overflow, the rule, the app, the guess and the undo
  // id, 25 in all. An assert is needed because the checks below index up to 24 and must not run on
  // a shorter list.
  ASSERT_EQ(lines.size(), 20u + 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(lines[0], (DetailLine{"created", "/p/f0", true}));
  EXPECT_EQ(lines[1], (DetailLine{"deleted", "/p/f1", true}));
  EXPECT_EQ(lines[2], (DetailLine{"changed", "/p/f2", true}));
  EXPECT_EQ(lines[19].value, "/p/f19");
  EXPECT_EQ(lines[20], (DetailLine{"", "…and 5 more", false}));
  EXPECT_EQ(lines[21], (DetailLine{"Rule", "user.protected.folder.x", true}));
  EXPECT_EQ(lines[22], (DetailLine{"App", "Claude Code (best guess)", false}));
  EXPECT_EQ(lines[23],
            (DetailLine{"Why this guess", "It was the only AI app running (13% sure)", false}));
  EXPECT_EQ(lines[24], (DetailLine{"Undo id", "u-1 (undone)", true}));

  // No items on a change: the summary as the files; any other kind: the exact action.
  auto bare = textEvent("changed");
  // The exact field is unset here, so the app line must carry no "(best guess)".
  EXPECT_EQ(details(rowOf(bare)), (std::vector<DetailLine>{{"Files", "rm -rf build", true},
                                                           {"App", "Claude Code", false}}));
  // Covers the lines the first event lacks, the approver and the flag, and fixes their order
  // between the exact action and the app.
  auto action = textEvent("action", "deny");
  action.approver = "menubar";
  action.suspicious = "Deletes a folder";
  action.exact = true;
  EXPECT_EQ(details(rowOf(action)), (std::vector<DetailLine>{{"Exact action", "rm -rf build", true},
                                                             {"Answered by", "menubar", false},
                                                             {"Flag", "Deletes a folder", false},
                                                             {"App", "Claude Code", false}}));
}

TEST(TimelineText, PercentSureRoundsHalvesAwayFromZero) {
  // Exact halves in binary: 12.5 goes to 13 and 62.5 to 63, not to the even neighbour.
  EXPECT_EQ(percentSure(0.125), "13");
  EXPECT_EQ(percentSure(0.625), "63");
  EXPECT_EQ(percentSure(0.0), "0");
  EXPECT_EQ(percentSure(1.0), "100");
  // 0.4 percent rounds down, so a small probability above zero still shows as 0.
  EXPECT_EQ(percentSure(0.004), "0");
}

TEST(TimelineText, WatchTarget) {
  struct Case {
    std::string name;
    P::RecorderEvent e;
    std::optional<WatchTarget> want;
  };
  // The path is present but empty while a usable command is set, so a test for emptiness instead
  // of presence would wrongly pick "ls".
  auto withPath = textEvent("ran");
  withPath.path = "";
  withPath.command = "ls";
  auto changed = textEvent("changed");
  // The items lie in different folders and a command is set too: the first item's folder must win
  // over both.
  changed.items =
      std::vector<P::RecorderItem>{item("/work/a/x.txt", "added"), item("/other/y", "added")};
  changed.command = "touch";
  auto rootFile = textEvent("changed");
  // The only slash is the first character, so the folder is "/" and not an empty string.
  rootFile.items = std::vector<P::RecorderItem>{item("/x.txt", "modified")};
  auto noItems = textEvent("changed");
  // A change with an empty list must skip the folder step rather than read a first item that does
  // not exist.
  noItems.items = std::vector<P::RecorderItem>{};
  noItems.command = "make";
  auto emptyCommand = textEvent("ran");
  emptyCommand.command = "";
  std::vector<Case> cases = {
      {"path, even empty, first", withPath, WatchTarget{"path", ""}},
      {"folder of the first item", changed, WatchTarget{"path", "/work/a"}},
      {"item at the root", rootFile, WatchTarget{"path", "/"}},
      {"no items: the command", noItems, WatchTarget{"command", "make"}},
      {"empty command: nothing", emptyCommand, std::nullopt},
      {"nothing at all", textEvent("ran"), std::nullopt},
  };
  // The case name is printed on failure, as the events themselves would be hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(watchTarget(c.e), c.want) << c.name;
}

// Keeps the order of the pills, so comparing the lists checks their sequence as well as their
// presence.
std::vector<std::string> titles(const P::RecorderEvent& e) {
  std::vector<std::string> out;
  for (const auto& p : buttons(e)) out.push_back(p.title);
  return out;
}

TEST(TimelineText, PillChoice) {
  using V = std::vector<std::string>;
  // canUndo is true on purpose: once undone, the label must replace the button. With no path,
  // items or command there is no watch pill either.
  auto undone = textEvent("changed");
  undone.undoId = "u1";
  undone.undone = true;
  undone.canUndo = true;
  EXPECT_EQ(titles(undone), V{"Undone"});
  EXPECT_TRUE(buttons(undone)[0].isText);

  // An explicit false hides the button despite the id. Clearing the flag brings back the derived
  // answer, and the button with it.
  auto noUndo = textEvent("changed");
  noUndo.undoId = "u1";
  noUndo.canUndo = false;
  EXPECT_EQ(titles(noUndo), V{});
  noUndo.canUndo.reset();
  EXPECT_EQ(titles(noUndo), V{"Undo"});
  // Permission without an id gives no button, as there would be nothing to pass to the undo.
  auto canButNoId = textEvent("changed");
  canButNoId.canUndo = true;
  EXPECT_EQ(titles(canButNoId), V{});

  // Lock beats block; without a path the block pill is considered.
  auto both = textEvent("ran");
  both.canLock = true;
  both.path = "/p/a.txt";
  both.canBlock = true;
  both.command = "rm a.txt";
  EXPECT_EQ(titles(both), (V{"Lock it", "Tell me next time"}));
  // Both states flip together, so each pill must change to its opposite while keeping its place.
  both.locked = true;
  both.watched = true;
  EXPECT_EQ(titles(both), (V{"Unlock", "Stop telling me"}));
  // Without the path the lock pill has no target and the block pill takes its turn. The watch pill
  // stays because its target moves to the command.
  both.path.reset();
  both.locked.reset();
  EXPECT_EQ(titles(both), (V{"Block it", "Stop telling me"}));
  both.blocked = true;
  EXPECT_EQ(titles(both), (V{"Unblock", "Stop telling me"}));

  // No block pill on an action that was not allowed.
  auto denied = textEvent("action", "deny");
  // Blocking is allowed by the flag, so only the decision can hold the pill back. The watch pill
  // still appears through the command.
  denied.canBlock = true;
  denied.command = "curl x | sh";
  EXPECT_EQ(titles(denied), (V{"Tell me next time"}));
  denied.decision = "ask";
  EXPECT_EQ(titles(denied), (V{"Tell me next time"}));
  denied.decision = "allow";
  EXPECT_EQ(titles(denied), (V{"Block it", "Tell me next time"}));

  // What each pill runs and says.
  auto all = textEvent("changed");
  // canUndo is left unset, so the undo pill here comes from the id alone.
  all.undoId = "u9";
  all.canLock = true;
  all.path = "/p/a.txt";
  auto pills = buttons(all);
  // Stops the test before the indexing below if a pill is missing.
  ASSERT_EQ(pills.size(), 3u);
  EXPECT_EQ(pills[0],
            (Pill{false, "Undo", "Undo", true, "undo", "u9", std::nullopt, std::nullopt}));
  // Unlike undo, this pill has a help text that differs from its title and a message for when it
  // is done.
  EXPECT_EQ(pills[1], (Pill{false, "Lock it", std::string(UI::v3LockWhy), false, "lock", "/p/a.txt",
                            std::nullopt, std::string(UI::v3Locked)}));
  EXPECT_EQ(pills[2], (Pill{false, "Tell me next time", std::string(UI::v3TellMeWhy), false,
                            "alert", "/p/a.txt", "path", std::string(UI::v3Watching)}));
  // Undo and lock are unchanged, so the watch pill is still at index 2. Only its wording and verb
  // turn round; the target stays the same path.
  all.watched = true;
  EXPECT_EQ(buttons(all)[2], (Pill{false, "Stop telling me", "Stop telling me", false, "unalert",
                                   "/p/a.txt", "path", std::string(UI::v3NotWatching)}));
}

}  // namespace
}  // namespace KestroveViews::TimelineText
