/*
 * Checks the undo capture from its smallest parts up: pattern matching, path resolution, expansion
 * and candidate lists run over tables of cases, then whole actions go through the capture against
 * a real temporary folder. The fixture points HOME into that folder, so the store lands there too,
 * and entries are read back from it by id. Actions are only described, not run, so the disk
 * changes between captures only where a test changes it, and the expected states depend on that
 * order. Having nothing to save is a success that holds no entry, distinct from an error.
 */
#include "undo/capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "undo/store.hpp"
#include "undo/testing.hpp"
#include "undo/wildcard.hpp"

namespace kestrove::undo {
namespace {

namespace fs = std::filesystem;
namespace model = kestrove_core::model;
using kestrove_core::json::Json;
using kestrove_core::paths::extract::ExtractedPath;
using kestrove_core::policy::schema::Access;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(Wildcard, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.log", "a.log", true}, {"*.log", "a.log.1", false},
      {"a*b*c", "abxbc", true}, {"a*b*c", "abxb", false},
      {"?", "\xC3\xA9", true},  {"??", "\xC3\xA9", false},
      {"*", "", true},          {"A*", "abc", false},
      {"x?z", "xyz", true},     {"**a", "bba", true},
      {"", "", true},           {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard::go(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST(Resolve, TildeDollarRelativeAndDots) {
  struct Case {
    const char* word;
    std::optional<std::string> home;
    std::optional<std::string> want;
  };
  // An empty word is the working folder itself, and ".." stops at the root: four of them from /p
  // still give "/". Only "~" alone or before a slash means home, so "~bob/x" stays an ordinary
  // relative name under /p.
  const Case cases[] = {
      {"build", "/h", "/p/build"},
      {"./a/../b/", "/h", "/p/b"},
      {"", "/h", "/p"},
      {"/abs//x/.", "/h", "/abs/x"},
      {"../../../..", "/h", "/"},
      {"~", "/h", "/h"},
      {"~/notes.txt", "/h", "/h/notes.txt"},
      {"~/notes.txt", std::nullopt, std::nullopt},
      {"~bob/x", "/h", "/p/~bob/x"},
      {"$HOME/x", "/h", std::nullopt},
      {"a`b`", "/h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.word, "/p", c.home), c.want) << c.word;
  // A relative working folder leaves the joined path relative, and that gives no result rather
  // than a guess at where it starts.
  EXPECT_EQ(resolve("x", "relative", std::nullopt), std::nullopt);
}

TEST(Expand, LastComponentPatternsOnly) {
  TempDir dir;
  // Written with b before a, so the ascending order expected below has to come from the sort in
  // expand.
  for (const char* name : {"b.log", "a.log", ".hidden.log", "c.txt"}) write_file(dir / name, "");
  fs::create_directories(dir / "d*r");
  EXPECT_EQ(expand(dir / "*.log"), (std::vector<std::string>{dir / "a.log", dir / "b.log"}));
  EXPECT_EQ(expand(dir / ".*.log"), (std::vector<std::string>{dir / ".hidden.log"}));
  EXPECT_TRUE(expand(dir / "*.md").empty());
  // A folder that cannot be listed gives an empty list, not the pattern itself, so a pattern is
  // never saved as if it were a file name.
  EXPECT_TRUE(expand(dir / "missing/*").empty());
  // The star is in the folder's name and the last component is a plain "x", so the path comes back
  // as it is, although no such file exists.
  EXPECT_EQ(expand(dir / "d*r/x"), (std::vector<std::string>{dir / "d*r/x"}));  // plain here
  EXPECT_EQ(expand(dir / "c.txt"), (std::vector<std::string>{dir / "c.txt"}));
}

TEST(ShellCandidates, FromWhatTheExtractorReports) {
  TempDir dir;
  // This folder has to exist on disk: shell_candidates asks the file system whether a copy's
  // destination is a folder, and with "out" missing it would be listed as a candidate itself.
  fs::create_directories(dir / "out");
  const std::string cwd = dir.path();
  struct Case {
    const char* name;
    std::vector<ExtractedPath> paths;
    std::vector<Candidate> want;
  };
  // The folder check applies only to the exact names of the copying programs. That is why "out" is
  // dropped for mv and install but kept for "mvx" and for a redirect, which has no program. A Copy
  // source counts as deleted for mv alone; for cp and install it stays where it is and is left
  // out.
  const std::vector<Case> cases = {
      {"rm -rf build", {{"build", "rm", Access::Delete}}, {{"build", true}}},
      {"mv into a folder",
       {{"a.txt", "mv", Access::Copy},
        {"out", "mv", Access::Write},
        {"out/a.txt", "mv", Access::Write}},
       {{"a.txt", true}, {"out/a.txt", false}}},
      {"mv onto a file name",
       {{"a.txt", "mv", Access::Copy}, {"b.txt", "mv", Access::Write}},
       {{"a.txt", true}, {"b.txt", false}}},
      {"cp keeps its source",
       {{"a.txt", "cp", Access::Copy}, {"b.txt", "cp", Access::Write}},
       {{"b.txt", false}}},
      {"install into a folder",
       {{"a", "install", Access::Copy},
        {"out", "install", Access::Write},
        {"out/a", "install", Access::Write}},
       {{"out/a", false}}},
      {"a folder that cd made unknown",
       {{"a", "rm", Access::Delete, true}, {"/abs", "rm", Access::Delete}},
       {{"/abs", true}}},
      {"mvx is not mv",
       {{"a.txt", "mvx", Access::Copy}, {"out", "mvx", Access::Write}},
       {{"out", false}}},
      {"redirect into a folder name", {{"out", std::nullopt, Access::Write}}, {{"out", false}}},
      {"reads, sends and runs save nothing",
       {{"a", "cat", Access::Read},
        {"b", "curl", Access::Send},
        {"./c", std::nullopt, Access::Exec}},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_candidates(c.paths, cwd, "/h"), c.want) << c.name;
}

TEST(McpCandidates, ByToolNameAndArguments) {
  struct Case {
    const char* tool;
    const char* args;
    std::vector<Candidate> want;
  };
  // Results follow the fixed order of keys in mcp_candidates, not that of the arguments: "target"
  // comes first in the JSON, yet "p" is listed before "t". Values that are not strings (7, null)
  // are skipped one by one, while arguments that are not an object give nothing at all.
  const Case cases[] = {
      {"Edit_File", R"({"path":"a.md"})", {{"a.md", false}}},
      {"move_file", R"({"source":"a","destination":"b"})", {{"a", true}, {"b", false}}},
      {"delete_thing", R"({"target":"t","path":"p","file":7})", {{"p", true}, {"t", true}}},
      {"search", R"({"path":"a.md"})", {}},
      {"write_file", R"(["a.md"])", {}},
      {"create_directory", R"({"path":null,"file":"f"})", {{"f", false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mcp_candidates(c.tool, Json::parse(c.args)), c.want) << c.tool;
  }
}

// A work folder, a home and a store; actions from an agent working in the work folder.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are cleared so that settings of the shell running the tests cannot switch the
    // capture off or move the store away from the path store() expects.
    env_.set("KESTROVE_UNDO", std::nullopt);
    env_.set("KESTROVE_UNDO_DIR", std::nullopt);
    env_.set("HOME", dir_ / "home");
    fs::create_directories(dir_ / "w");
  }
  // Spelled out instead of asking store_dir, so a capture that wrote its entry elsewhere would
  // fail to load here.
  std::string store() const { return dir_ / "home/.local/state/tessiva/kestrove/undo"; }
  model::action::Action act(model::action::ActionKind kind) const {
    return {{model::context::AgentKind::Claude, "sess", dir_ / "w", false}, std::move(kind)};
  }
  // Goes through the id and loads the entry from disk, so the tests see what was recorded and not
  // what was in memory. The error text is read only when the first check fails, since gtest
  // evaluates the streamed part only then. A gtest ASSERT cannot be used in a function that
  // returns a value, so a failure falls back to an empty Entry.
  Entry captured(const model::action::Action& a) {
    auto id = capture(a);
    EXPECT_TRUE(id) << id.error().full();
    EXPECT_TRUE(id && *id);
    return load(store(), id && *id ? **id : "missing").value_or(Entry{});
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that HOME points into.
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(CaptureTest, FileWriteAndDelete) {
  Entry added = captured(act(model::action::FileWrite{"new.txt"}));
  ASSERT_EQ(added.items.size(), 1u);
  EXPECT_EQ(added.items[0].path, dir_ / "w/new.txt");
  EXPECT_EQ(added.items[0].state, State::Absent);
  // Added comes from the file being absent at capture time; a write to a file that exists is
  // Modified, as below.
  EXPECT_EQ(added.items[0].change, Change::Added);
  EXPECT_EQ(added.agent, "claude");
  EXPECT_EQ(added.session, "sess");
  EXPECT_EQ(added.cwd, dir_ / "w");
  EXPECT_EQ(added.summary, "write new.txt");

  write_file(dir_ / "w/old.txt", "x");
  Entry modified = captured(act(model::action::FileWrite{dir_ / "w/old.txt"}));
  EXPECT_EQ(modified.items[0].state, State::File);
  EXPECT_EQ(modified.items[0].change, Change::Modified);

  write_file(dir_ / "w/build/o.o", "x");
  Entry deleted = captured(act(model::action::FileDelete{"build"}));
  EXPECT_EQ(deleted.items[0].state, State::Dir);
  EXPECT_EQ(deleted.items[0].change, Change::Deleted);
  EXPECT_EQ(deleted.summary, "delete build");
}

TEST_F(CaptureTest, ShellCommands) {
  // Only the raw text is filled in: the capture parses that text itself and does not use the tree
  // of the action.
  auto shell = [this](const std::string& raw) {
    return act(model::action::Shell{{}, raw, "", {}});
  };
  write_file(dir_ / "w/build/o.o", "x");
  Entry rm = captured(shell("rm -rf build"));
  ASSERT_EQ(rm.items.size(), 1u);
  EXPECT_EQ(rm.items[0].path, dir_ / "w/build");
  EXPECT_EQ(rm.items[0].state, State::Dir);
  EXPECT_EQ(rm.items[0].change, Change::Deleted);
  EXPECT_EQ(rm.summary, "rm -rf build");

  write_file(dir_ / "w/a.txt", "a");
  fs::create_directories(dir_ / "w/out");
  // The folder "out" is not an item, only the entry the source lands on inside it. With out/a.txt
  // not there yet, that item is Added.
  Entry mv = captured(shell("mv a.txt out/"));
  ASSERT_EQ(mv.items.size(), 2u);
  EXPECT_EQ(mv.items[0].path, dir_ / "w/a.txt");
  EXPECT_EQ(mv.items[0].change, Change::Deleted);
  EXPECT_EQ(mv.items[1].path, dir_ / "w/out/a.txt");
  EXPECT_EQ(mv.items[1].change, Change::Added);

  // The mv above was captured but never run, so a.txt is still in place and the redirect counts as
  // Modified.
  Entry redirect = captured(shell("echo hi > a.txt && echo again >> a.txt"));
  ASSERT_EQ(redirect.items.size(), 1u);  // the same file named twice is saved once
  EXPECT_EQ(redirect.items[0].change, Change::Modified);

  write_file(dir_ / "w/logs/b.log", "b");
  write_file(dir_ / "w/logs/a.log", "a");
  Entry logs = captured(shell("rm logs/*.log"));
  ASSERT_EQ(logs.items.size(), 2u);
  EXPECT_EQ(logs.items[0].path, dir_ / "w/logs/a.log");
  EXPECT_EQ(logs.items[1].path, dir_ / "w/logs/b.log");

  // Four ways to end without an entry: a read, text that does not parse, a listing, and a pattern
  // that matches no file. Each is a success with no id, not an error.
  for (const char* raw : {"cat a.txt", "echo 'unclosed", "ls out", "rm logs/*.none"}) {
    auto id = capture(shell(raw));
    ASSERT_TRUE(id);
    EXPECT_FALSE(*id) << raw;
  }
}

// A link followed by ".." reaches beside the link's target: the entry names the folder the
// command really removes, so it can be put back; removing the link itself saves the link.
TEST_F(CaptureTest, ThroughALinkNamesWhereTheChangeLands) {
  auto shell = [this](const std::string& raw) {
    return act(model::action::Shell{{}, raw, "", {}});
  };
  write_file(dir_ / "home/Documents/report.txt", "r");
  fs::create_directories(dir_ / "home/.config");
  fs::create_symlink(dir_ / "home/.config", dir_ / "w/cfg");

  // The walk goes from cfg to home/.config, up to home, then to Documents. Cancelling "cfg/.." as
  // text would give w/Documents, which does not exist.
  Entry rm = captured(shell("rm -rf cfg/../Documents"));
  ASSERT_EQ(rm.items.size(), 1u);
  EXPECT_EQ(rm.items[0].path, dir_ / "home/Documents");
  EXPECT_EQ(rm.items[0].state, State::Dir);

  Entry rc = captured(act(model::action::FileWrite{"cfg/../.bashrc"}));
  ASSERT_EQ(rc.items.size(), 1u);
  EXPECT_EQ(rc.items[0].path, dir_ / "home/.bashrc");

  // A deletion is resolved without following a link in last place, so the item is w/cfg and not
  // home/.config.
  Entry link = captured(shell("rm cfg"));
  ASSERT_EQ(link.items.size(), 1u);
  EXPECT_EQ(link.items[0].path, dir_ / "w/cfg");
  EXPECT_EQ(link.items[0].state, State::Symlink);
}

TEST_F(CaptureTest, McpMoveFile) {
  write_file(dir_ / "w/a.txt", "a");
  // The folder "sub" does not exist, which does not stop the destination from being recorded as
  // absent.
  Json args = {{"source", "a.txt"}, {"destination", "sub/b.txt"}};
  Entry e = captured(act(model::action::McpToolCall{"fs", "move_file", args}));
  ASSERT_EQ(e.items.size(), 2u);
  EXPECT_EQ(e.items[0].path, dir_ / "w/a.txt");
  EXPECT_EQ(e.items[0].change, Change::Deleted);
  EXPECT_EQ(e.items[1].path, dir_ / "w/sub/b.txt");
  EXPECT_EQ(e.items[1].change, Change::Added);
  EXPECT_EQ(e.summary, "fs move_file");
}

TEST_F(CaptureTest, NothingToSaveMakesNoEntry) {
  // These stop at different points: reads, network calls and "search" give no candidates,
  // "$HOME/x" does not resolve, "*.none" expands to nothing, and the home, the root and a path in
  // the store are refused by the fence.
  const std::vector<model::action::Action> actions = {
      act(model::action::FileRead{"a"}),
      act(model::action::Network{"https://x", "x", std::nullopt, std::nullopt}),
      act(model::action::McpToolCall{"fs", "search", Json{{"path", "a"}}}),
      act(model::action::FileDelete{"~"}),
      act(model::action::FileDelete{"/"}),
      act(model::action::FileWrite{"$HOME/x"}),
      act(model::action::FileWrite{store() + "/.pruned"}),
      act(model::action::FileDelete{"*.none"}),
  };
  for (const auto& a : actions) {
    auto id = capture(a);
    ASSERT_TRUE(id);
    EXPECT_FALSE(*id) << **id;
  }
  // With no targets the capture returns before it writes or prunes, so the store folder is not
  // even created.
  EXPECT_FALSE(testing::exists(store()));
}

// A home folder named through a link is still the home folder, which is never saved whole.
TEST_F(CaptureTest, HomeThroughALinkIsStillFenced) {
  fs::create_directories(dir_ / "home");
  fs::create_symlink(dir_ / "home", dir_ / "home-link");
  env_.set("HOME", dir_ / "home-link");
  for (const char* raw : {"rm -rf ~", "rm -rf ~/", "rm -rf cfg/.."}) {
    // Removes the link and not its target; on the first pass there is nothing to remove, which is
    // no error. The link may be made before its target, but the target has to exist by the time of
    // the capture for "cfg/.." to lead up to the home folder.
    fs::remove(dir_ / "w/cfg");
    fs::create_symlink(dir_ / "home/.config", dir_ / "w/cfg");
    fs::create_directories(dir_ / "home/.config");
    auto id = capture(act(model::action::Shell{{}, raw, "", {}}));
    ASSERT_TRUE(id) << raw;
    EXPECT_FALSE(*id) << raw;
  }
}

TEST_F(CaptureTest, OffSwitchIsExact) {
  auto write = act(model::action::FileWrite{"a"});
  env_.set("KESTROVE_UNDO", "off");
  EXPECT_EQ(capture(write).value(), std::nullopt);
  // The value is compared as it is, so capitals do not switch the capture off, and an entry is
  // made even though "a" does not exist.
  env_.set("KESTROVE_UNDO", "OFF");
  EXPECT_NE(capture(write).value(), std::nullopt);
}

TEST_F(CaptureTest, NoStoreIsAWarningOnly) {
  env_.set("HOME", std::nullopt);
  std::string warned;
  // The absolute path resolves without a home, so there is a target but no store to put it in.
  // That error is what reaches the callback; the missing targets are checked first, which keeps
  // the "~" case below silent.
  auto id = capture_best_effort(act(model::action::FileWrite{dir_ / "w/a"}), std::nullopt,
                                [&warned](std::string_view w) { warned = w; });
  EXPECT_EQ(id, std::nullopt);
  EXPECT_EQ(warned, "undo capture skipped: no home folder");
  // Without HOME a "~" path is not saved at all, so there is nothing to warn about.
  warned.clear();
  EXPECT_EQ(capture_best_effort(act(model::action::FileWrite{"~/a"}), std::nullopt,
                                [&warned](std::string_view w) { warned = w; }),
            std::nullopt);
  EXPECT_EQ(warned, "");
}

TEST_F(CaptureTest, SummaryIsRedactedAndCut) {
  // Put in the server name because the summary of an MCP call is the server and the tool, not the
  // arguments. The text is over 1000 characters long, and the 300 that remain include the marker
  // that replaces the key.
  std::string name = "sk-abcdefghij0123456789 " + std::string(1000, 'x');
  Entry e = captured(act(model::action::McpToolCall{name, "write", Json{{"path", "f"}}}));
  EXPECT_TRUE(e.summary.starts_with("[REDACTED:sk_api_key] xxx"));
  EXPECT_EQ(e.summary.size(), 300u);
}

}  // namespace
}  // namespace kestrove::undo
