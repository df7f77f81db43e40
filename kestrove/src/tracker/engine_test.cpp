#include "tracker/engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kestrove_core/protect/catalog.hpp"
#include "tracker/engine_testing.hpp"

namespace kestrove::tracker {
namespace {

using testing::Fake;
namespace line = testing::line;
using testing::Proc;

constexpr std::uint32_t kUid = 501;
const std::string kHome = "/Users/ann";

std::vector<std::string> json_lines(const std::vector<Observed>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(kestrove::recorder::to_json_line(r).value());
  return out;
}

// A logger session: an AI app starts a "-c" shell, an interactive shell, plain tools; its
// children write files; other users, noise and unparsable lines are mixed in.
TEST(TrackerFeed, FixtureGivesGoldenRecords) {
  Fake fake;
  Tracker t(kHome, kUid, fake.env());
  Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
  Proc zsh{"/bin/zsh", 200, 100, 501};
  Proc npm{"/opt/homebrew/bin/npm", 300, 200, 501};
  Proc other{"/opt/homebrew/bin/claude", 900, 1, 502};
  std::vector<std::string> lines = {
      "not json \"ruid\":501",
      line::exec(other, {"claude"}, "/Users/bob"),
      line::exec(claude, {"claude", "--resume"}, kHome + "/proj"),
      line::fork(claude, zsh),
      line::exec(zsh, {"zsh", "-lc", "npm test"}, kHome + "/proj"),
      line::fork(zsh, npm),
      line::exec(npm, {"npm", "test"}, kHome + "/proj"),
      line::create(npm, kHome + "/proj", "out.txt"),
      line::close(npm, kHome + "/proj/src/a.ts", true),
      line::close(npm, kHome + "/proj/src/b.ts", false),
      line::create(npm, kHome + "/proj/node_modules/.cache", "x.js"),
      line::create(npm, "/private/var/folders/tmp", "y"),
      line::unlink(other, kHome + "/proj/gone.txt"),
      line::exit(npm),
  };
  std::vector<std::string> got;
  for (const auto& l : lines)
    for (auto& s : json_lines(t.feed(l))) got.push_back(s);
  fake.advance(2000);
  for (auto& s : json_lines(t.feed(line::exit(zsh)))) got.push_back(s);
  std::vector<std::string> want = {
      R"({"unix":1700000000,"app":"Claude Code","kind":"ran","summary":"npm test","folder":"/Users/ann/proj","added":0,"modified":0,"deleted":0,"exact":true,"id":"t1700000000-1"})",
      R"({"unix":1700000000,"app":"Claude Code","kind":"changed","summary":"added 1, modified 1: out.txt, a.ts","folder":"/Users/ann/proj","added":1,"modified":1,"deleted":0,"exact":true,"id":"t1700000000-2","items":[{"path":"/Users/ann/proj/out.txt","change":"added"},{"path":"/Users/ann/proj/src/a.ts","change":"modified"}]})",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.events, lines.size() + 1);
  EXPECT_EQ(t.from_user,
            lines.size() - 1);  // all but the other user's exec and unlink, plus the exit
  EXPECT_EQ(t.programs, 3u);
  EXPECT_EQ(t.ai_changes, 2u);
  EXPECT_FALSE(t.nodes.contains(300));
}

TEST(TrackerFeed, UserFilterIsATextSearch) {
  struct Case {
    std::string text;
    bool passes;
  } cases[] = {
      {R"({"ruid":501})", true},  {R"({"ruid": 501})", true}, {R"({"ruid" : 501})", false},
      {R"({"ruid":5012})", true}, {R"({"ruid":50})", false},  {R"({"uid":501})", false},
  };
  for (const auto& c : cases) {
    Fake fake;
    Tracker t(kHome, kUid, fake.env());
    t.feed(c.text);
    EXPECT_EQ(t.from_user, c.passes ? 1u : 0u) << c.text;
  }
}

TEST(TrackerParse, EventKinds) {
  Proc p{"/bin/x", 7, 1, 501};
  auto close_false = parse(line::close(p, "/a", false));
  EXPECT_FALSE(close_false);
  auto close_missing = parse(R"({"process":)" + line::proc_json(p) +
                             R"(,"event":{"close":{"target":{"path":"/a"}}}})");
  EXPECT_FALSE(close_missing);
  auto rename = parse(R"({"process":)" + line::proc_json(p) +
                      R"(,"event":{"rename":{"source":{"path":"/a/old"}}}})");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->file.path, "/a/old");
  EXPECT_FALSE(rename->file.destination);
  auto existing = parse(
      R"({"process":)" + line::proc_json(p) +
      R"(,"event":{"rename":{"source":{"path":"/a/old"},"destination":{"existing_file":{"path":"/a/new"}}}}})");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->file.destination, "/a/new");
  EXPECT_FALSE(parse(R"({"process":)" + line::proc_json(p) + R"(,"event":{}})"));
  EXPECT_FALSE(parse(R"({"process":)" + line::proc_json(p) + R"(,"event":{"mmap":{}}})"));
  EXPECT_FALSE(parse(R"({"process":{"executable":{"path":"/x"}},"event":{"exit":{}}})"));
  auto negative = parse(
      R"({"process":{"audit_token":{"pid":-4,"ruid":1.5},"ppid":4294967297,"executable":{"path":"/x"}},"event":{"exit":{}}})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->process.pid, 0u);
  EXPECT_EQ(negative->process.ruid, 0u);
  EXPECT_EQ(negative->process.ppid, 1u);
}

TEST(TrackerFeed, ProcessTableDepths) {
  Fake fake;
  fake.bundle_ids["/Applications/Claude.app"] = "com.anthropic.claudefordesktop";
  Tracker t(kHome, kUid, fake.env());
  Proc app{"/Applications/Claude.app/Contents/MacOS/Claude", 10, 1, 501};
  Proc helper{"/Applications/Claude.app/Contents/Helpers/helper", 11, 10, 501};
  Proc tool{"/opt/bin/tool", 12, 11, 501};
  Proc orphan{"/opt/bin/orphan", 20, 19, 501, 10};
  t.feed(line::exec(app, {"Claude"}, "/"));
  t.feed(line::fork(app, helper));
  t.feed(line::exec(helper, {"helper"}, "/"));
  t.feed(line::fork(helper, tool));
  t.feed(line::exec(tool, {"tool", "x"}, "/"));
  t.feed(line::fork(Proc{"/x", 19, 1, 501}, orphan));
  EXPECT_EQ(t.nodes.at(20).depth, 1);
  EXPECT_FALSE(t.nodes.at(20).app);
  t.feed(line::exec(orphan, {"orphan"}, "/"));
  EXPECT_EQ(t.nodes.at(10).depth, 0);
  EXPECT_EQ(t.nodes.at(11).depth, 0);
  EXPECT_EQ(t.nodes.at(11).app, "Claude Desktop");
  EXPECT_EQ(t.nodes.at(12).depth, 1);
  EXPECT_EQ(t.nodes.at(12).app, "Claude Desktop");
  EXPECT_EQ(t.nodes.at(20).app, "Claude Desktop");  // through its responsible process
}

TEST(TrackerFeed, RanRecordsFollowShellsAndUtilities) {
  struct Case {
    std::vector<std::string> shell_args;  // empty: the program runs straight under the app
    std::vector<std::string> args;
    std::vector<std::string> want;  // summaries
  } cases[] = {
      {{"zsh"}, {"ls", "-la"}, {"ls -la"}},
      {{"zsh", "-c", "make"}, {"make"}, {"make"}},
      {{}, {"cat"}, {}},
      {{}, {"cat", "missing.txt"}, {}},
      {{}, {"cat", "README.md"}, {"cat README.md"}},
      {{}, {"cat", "-n", "/etc/exists"}, {"cat -n /etc/exists"}},
      {{}, {"git", "push", "--token=ghp_0123456789abcdefghijABCDEFGHIJ012345"}, {"@redacted"}},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.files = {kHome + "/proj/README.md", "/etc/exists"};
    Tracker t(kHome, kUid, fake.env());
    Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
    std::vector<Observed> out;
    t.feed(line::exec(claude, {"claude"}, kHome));
    std::uint32_t parent = 100;
    if (!c.shell_args.empty()) {
      Proc sh{"/bin/zsh", 150, 100, 501};
      t.feed(line::fork(claude, sh));
      for (auto& r : t.feed(line::exec(sh, c.shell_args, kHome + "/proj"))) out.push_back(r);
      parent = 150;
    }
    Proc child{"/usr/bin/" + c.args.front(), 200, parent, 501};
    for (auto& r : t.feed(line::exec(child, c.args, kHome + "/proj"))) out.push_back(r);
    std::vector<std::string> got;
    for (const auto& r : out) got.push_back(r.summary);
    if (c.want.size() == 1 && c.want[0] == "@redacted") {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].find("ghp_0123"), std::string::npos) << got[0];
    } else {
      EXPECT_EQ(got, c.want) << c.args.front();
    }
  }
}

TEST(TrackerFeed, SameCommandTwiceWithinTenMinutesIsOneRecord) {
  Fake fake;
  Tracker t(kHome, kUid, fake.env());
  Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
  t.feed(line::exec(claude, {"claude"}, kHome));
  Proc a{"/usr/bin/make", 201, 100, 501};
  EXPECT_EQ(t.feed(line::exec(a, {"make"}, kHome)).size(), 1u);
  fake.advance(599'000);
  EXPECT_EQ(t.feed(line::exec(a, {"make"}, kHome)).size(), 0u);
  EXPECT_EQ(t.repeats, 1u);
  fake.advance(1000);
  EXPECT_EQ(t.feed(line::exec(a, {"make"}, kHome)).size(), 1u);
}

TEST(TrackerNoise, Table) {
  struct Case {
    std::string path;
    bool noise;
  } cases[] = {
      {kHome + "/Library/Mail/x", false},
      {kHome + "/Library/Preferences/x.plist", true},
      {kHome + "/project/node_modules/x.js", true},
      {kHome + "/project/src/x.js", false},
      {"/private/var/folders/x", true},
      {"relative/path", true},
      {"", true},
      {kHome + "/.zsh_history", true},
      {kHome + "/.claude/settings.json", false},
      {kHome + "/db.sqlite-wal", true},
      {kHome + "/.Trash/x", true},
      {"/Users/annex/.cache/x", true},  // a component named .cache, whatever the home
      {"/Users/annex/Library/Preferences/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_noise(kHome, c.path), c.noise) << c.path;
}

TEST(TrackerHelpers, BaseNameCommonDirAndPrograms) {
  EXPECT_EQ(base_name("report.txt.12345"), "report.txt");
  EXPECT_EQ(base_name("report.txt.123"), "report.txt.123");
  EXPECT_EQ(base_name("v.1234a"), "v.1234a");
  EXPECT_EQ(common_dir({}), std::nullopt);
  EXPECT_EQ(common_dir({"/a/b/c", "/a/b/d", "/a/b"}), "/a/b");
  EXPECT_EQ(common_dir({"/a/bc", "/a/b"}), "/a");
  EXPECT_EQ(common_dir({"/a", "/b"}), "/");
  EXPECT_TRUE(system_program("/usr/bin/sed"));
  EXPECT_FALSE(system_program("/opt/bin/sed"));
  EXPECT_TRUE(is_shell("/bin/zsh"));
  EXPECT_FALSE(is_shell("/bin/zshx"));
  EXPECT_FALSE(is_shell("/"));
}

// The tracker counts as itself its own program file, what lies in its install folder, and a
// byte-identical copy of its program installed elsewhere under our name. A tool merely named
// after the product is tracked like any other.
TEST(TrackerSelf, OwnFileInstallFolderAndIdenticalCopies) {
  Fake fake;
  const std::string ours(64, 'a');
  fake.ids["/tmp/hardlink"] = {1, 42};
  fake.ids["/tmp/kestrove-rm"] = {1, 43};
  fake.digests["/tmp/kestrove-rm"] = std::string(64, 'b');
  fake.digests["/opt/homebrew/bin/kestrove"] = ours;
  fake.digests["/Applications/Kestrove.app/Contents/MacOS/kestrove"] = ours;
  fake.digests["/usr/local/bin/copy-of-it"] = ours;  // not named like ours: never hashed
  auto env = fake.env();
  env.self = SelfInfo{std::pair<std::uint64_t, std::uint64_t>{1, 42},
                      "/Library/PrivilegedHelperTools/Tessiva Kestrove.app", ours};
  Tracker t(kHome, kUid, env);
  struct Case {
    std::string path;
    bool self;
  } cases[] = {
      {"/usr/bin/eslogger", true},
      {"/tmp/hardlink", true},
      {"/Library/PrivilegedHelperTools/Tessiva Kestrove.app/Contents/MacOS/Tessiva Kestrove", true},
      {"/opt/homebrew/bin/kestrove", true},
      {"/Applications/Kestrove.app/Contents/MacOS/kestrove", true},
      {"/tmp/kestrove-rm", false},
      {"/usr/local/bin/kestrove-helper", false},  // unreadable: no digest
      {"/usr/local/bin/copy-of-it", false},
      {"/Library/PrivilegedHelperTools/Tessiva Kestrove.app.evil/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(t.is_self(c.path), c.self) << c.path;

  // A copy replaced by another program under the same path is no longer ours.
  fake.digests["/opt/homebrew/bin/kestrove"] = std::string(64, 'c');
  EXPECT_FALSE(t.is_self("/opt/homebrew/bin/kestrove"));
}

// Claude Code edits a file; our own program, installed by a package manager, puts it back at
// once; a stranger's tool named like ours writes it too. Our restore leaves no record and
// takes nothing from Claude Code's exact one; the stranger's write is still guessed.
TEST(TrackerSelf, OwnRestoreIsNotPinnedOnTheAiApp) {
  Fake fake;
  const std::string ours(64, 'a');
  fake.digests["/opt/homebrew/bin/kestrove"] = ours;
  fake.digests["/opt/tools/kestrove-helper"] = std::string(64, 'd');
  auto env = fake.env();
  env.self = SelfInfo{std::nullopt, "/Library/PrivilegedHelperTools/Tessiva Kestrove.app", ours};
  Tracker t(kHome, kUid, env);
  Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
  Proc restore{"/opt/homebrew/bin/kestrove", 200, 1, 501};
  Proc stranger{"/opt/tools/kestrove-helper", 300, 1, 501};
  t.feed(line::exec(claude, {"claude"}, kHome + "/proj"));
  t.feed(line::close(claude, kHome + "/proj/app.js", true));
  t.feed(line::close(restore, kHome + "/proj/app.js", true));
  auto out = t.flush(true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].app, "Claude Code");
  EXPECT_TRUE(out[0].exact);
  EXPECT_FALSE(out[0].uncertain);
  EXPECT_EQ(t.guesses, 0u);

  t.feed(line::close(stranger, kHome + "/proj/lib.js", true));
  out = t.flush(true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].app, "Claude Code");
  EXPECT_TRUE(out[0].uncertain);
  EXPECT_EQ(out[0].probability, 0.8f);
}

struct BatchFixture : ::testing::Test {
  Fake fake;
  Tracker t{kHome, kUid, fake.env()};
  std::vector<Observed> flush_all() { return t.flush(true); }
};

TEST_F(BatchFixture, ItemsMergeAndCancel) {
  t.add("A", true, false, {}, 0, Change::Created, kHome + "/p/tmp.txt");
  t.add("A", true, false, {}, 0, Change::Deleted, kHome + "/p/tmp.txt");
  EXPECT_TRUE(flush_all().empty());

  t.add("A", true, false, {}, 0, Change::Created, kHome + "/p/new.txt");
  t.add("A", true, false, {}, 0, Change::Modified, kHome + "/p/new.txt");
  t.add("A", true, false, {}, 0, Change::Created, kHome + "/p/report.txt.12345");
  t.add("A", true, false, {}, 0, Change::Modified, kHome + "/p/report.txt");
  auto out = flush_all();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].summary, "added 2: new.txt, report.txt");
  EXPECT_EQ(out[0].added, 2u);
  EXPECT_EQ(out[0].modified, 0u);
}

TEST_F(BatchFixture, SummaryListsThreeNames) {
  t.add("A", true, false, {}, 0, Change::Created, kHome + "/p/a.txt");
  for (auto n : {"b.txt", "c.txt", "d.txt"})
    t.add("A", true, false, {}, 0, Change::Modified, kHome + "/p/" + n);
  t.add("A", true, false, {}, 0, Change::Modified, kHome + "/p/q/e.txt");
  auto out = flush_all();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].summary, "added 1, modified 4: a.txt, b.txt, c.txt, \xE2\x80\xA6");
  EXPECT_EQ(out[0].folder, kHome + "/p");
}

TEST_F(BatchFixture, BatchesCloseAfterTwoSeconds) {
  t.add("A", true, false, {}, 0, Change::Created, kHome + "/p/a.txt");
  fake.advance(1999);
  EXPECT_TRUE(t.flush(false).empty());
  fake.advance(1);
  EXPECT_EQ(t.flush(false).size(), 1u);
}

TEST_F(BatchFixture, RepeatsWithinTenMinutes) {
  auto once = [&] {
    t.add("A", true, false, {}, 0, Change::Modified, kHome + "/p/a.txt");
    return flush_all().size();
  };
  EXPECT_EQ(once(), 1u);
  fake.advance(30'000);
  EXPECT_EQ(once(), 0u);
  EXPECT_EQ(t.repeats, 1u);
  fake.advance(570'000);
  EXPECT_EQ(once(), 1u);
}

TEST_F(BatchFixture, KeysSplitByTopFolderAndExactness) {
  t.add("A", true, false, {}, 0, Change::Modified, kHome + "/Documents/a.txt");
  t.add("A", true, false, {}, 0, Change::Modified, kHome + "/Projects/b.txt");
  t.add("A", false, true, {"A", "B"}, 0.43f, Change::Modified, kHome + "/Projects/c.txt");
  t.add("A", false, true, {"B", "C"}, 0.3f, Change::Modified, kHome + "/Projects/d.txt");
  t.add("A", true, false, {}, 0, Change::Modified, "/etc/x");
  auto out = flush_all();
  ASSERT_EQ(out.size(), 4u);
  auto guessed = std::find_if(out.begin(), out.end(), [](auto& r) { return r.uncertain; });
  ASSERT_NE(guessed, out.end());
  EXPECT_EQ(guessed->probability, 0.3f);
  EXPECT_EQ(guessed->candidates, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(guessed->exact);
}

// An unknown editor writes the file an AI app has just edited: the guess is shown beside the
// exact record of the same change, never in its place.
TEST_F(BatchFixture, ExactRecordSurvivesAGuessOfTheSameChange) {
  Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
  Proc vim{"/opt/bin/vim", 200, 1, 501};
  t.feed(line::exec(claude, {"claude"}, kHome + "/proj"));
  t.feed(line::close(claude, kHome + "/proj/app.js", true));
  t.feed(line::close(vim, kHome + "/proj/app.js", true));
  auto out = flush_all();
  ASSERT_EQ(out.size(), 2u);
  auto exact = std::find_if(out.begin(), out.end(), [](auto& r) { return r.exact; });
  ASSERT_NE(exact, out.end());
  EXPECT_EQ(exact->app, "Claude Code");
  EXPECT_FALSE(exact->uncertain);
  EXPECT_EQ(exact->summary, "modified 1: app.js");
  EXPECT_EQ(t.repeats, 0u);

  // Each kind still repeats only with its own kind.
  t.feed(line::close(claude, kHome + "/proj/app.js", true));
  t.feed(line::close(vim, kHome + "/proj/app.js", true));
  EXPECT_TRUE(flush_all().empty());
  EXPECT_EQ(t.repeats, 2u);
}

TEST(TrackerGuess, Table) {
  struct Sighting {
    std::string app;
    std::string folder;
    std::int64_t ago_ms;
  };
  struct Case {
    std::vector<Sighting> seen;
    std::string path;
    std::string program;
    std::optional<float> probability;
    std::vector<std::string> candidates;
    std::string reason;
  } cases[] = {
      {{{"A", kHome + "/p", 2000}},
       kHome + "/p/f.txt",
       "/opt/bin/tool",
       0.8f,
       {"A"},
       "written by the program \"tool\"; A was working in this folder 2 s before"},
      {{{"B", kHome, 2000}, {"B", kHome + "/p", 2000}, {"A", kHome + "/p/q", 2000}},
       kHome + "/p/q/f.txt",
       "/opt/bin/tool",
       0.43f,
       {"A", "B"},
       "written by the program \"tool\"; A was working in this folder 2 s before"},
      {{{"A", kHome + "/p", 10'000}},
       kHome + "/p/f.txt",
       "/opt/bin/tool",
       0.64f,
       {"A"},
       "written by the program \"tool\"; A was working in a folder above it 10 s before"},
      {{{"A", kHome + "/p", 30'000}}, kHome + "/p/f.txt", "/opt/bin/tool", std::nullopt, {}, ""},
      {{{"A", kHome, 1000}}, kHome + "/f.txt", "/opt/bin/tool", std::nullopt, {}, ""},
      {{{"A", kHome + "/Library", 1000}},
       kHome + "/Library/f",
       "/opt/bin/tool",
       std::nullopt,
       {},
       ""},
      {{{"A", kHome + "/p", 1000}}, kHome + "/p/f.txt", "/usr/bin/sed", std::nullopt, {}, ""},
      {{{"A", kHome + "/p", 1000}},
       kHome + "/p/f.txt",
       "/Applications/X.app/Contents/MacOS/x",
       std::nullopt,
       {},
       ""},
  };
  for (const auto& c : cases) {
    Fake fake;
    Tracker t(kHome, kUid, fake.env());
    std::int64_t start = fake.mono;
    std::map<std::int64_t, std::vector<Sighting>> by_time;
    for (const auto& s : c.seen) by_time[-s.ago_ms].push_back(s);
    for (const auto& [neg, list] : by_time) {
      fake.mono = start + 60'000 + neg;
      for (const auto& s : list) t.mark_recent(s.app, s.folder);
    }
    fake.mono = start + 60'000;
    auto g = t.guess(c.path, c.program);
    ASSERT_EQ(g.has_value(), c.probability.has_value()) << c.path;
    if (!g) continue;
    EXPECT_FLOAT_EQ(g->probability, *c.probability);
    EXPECT_EQ(g->candidates, c.candidates);
    EXPECT_EQ(g->reason, c.reason);
  }
}

TEST(TrackerAttribution, Routes) {
  Fake fake;
  Tracker t(kHome, kUid, fake.env());
  Proc sed{"/usr/bin/sed", 50, 1, 501};
  Proc local_ai{"/opt/bin/my-agent", 51, 1, 501};
  Proc preview{"/System/Applications/Preview.app/Contents/MacOS/Preview", 52, 1, 501};
  t.mark_recent("A", kHome + "/p");
  t.feed(line::close(sed, kHome + "/p/a.txt", true));
  t.feed(line::close(local_ai, kHome + "/p/b.txt", true));
  fake.driving =
      R"({"path":"/Applications/Claude.app/Contents/MacOS/Claude","bundle_id":"com.anthropic.claudefordesktop","unix_ms":)" +
      std::to_string(fake.wall) + "}";
  fake.advance(500);
  fake.driving =
      R"({"path":"/Applications/Claude.app/Contents/MacOS/Claude","bundle_id":"com.anthropic.claudefordesktop","unix_ms":)" +
      std::to_string(fake.wall) + "}";
  auto out = t.feed(line::close(preview, kHome + "/p/c.pdf", true));
  for (auto& r : t.flush(true)) out.push_back(r);
  std::map<std::string, Observed> by_app;
  for (auto& r : out) by_app[r.app + "/" + r.kind] = r;
  EXPECT_FALSE(by_app.contains("A/changed"));  // sed under /usr/bin is never guessed
  ASSERT_TRUE(by_app.contains("my-agent/changed"));
  EXPECT_EQ(by_app["my-agent/changed"].evidence,
            "written by my-agent itself (an AI app that is not on Tessiva Kestrove's list yet)");
  ASSERT_TRUE(by_app.contains("Claude Desktop (using Preview)/changed"));
  EXPECT_EQ(
      by_app["Claude Desktop (using Preview)/changed"].evidence,
      "Claude Desktop was controlling the mouse (computer use) when Preview made this change");
  ASSERT_TRUE(by_app.contains("Claude Desktop/ran"));
  EXPECT_FALSE(by_app["Claude Desktop/ran"].flag);
}

TEST(TrackerDriver, FreshnessNameAndComputerUseRecords) {
  struct Case {
    std::int64_t skew_ms;
    bool present;
  } cases[] = {{-3001, false}, {-3000, true}, {3000, true}, {3001, false}};
  for (const auto& c : cases) {
    Fake fake;
    fake.driving = R"({"path":"/Applications/Foo.app/Contents/MacOS/foo","unix_ms":)" +
                   std::to_string(fake.wall + c.skew_ms) + "}";
    Tracker t(kHome, kUid, fake.env());
    auto d = t.driver();
    EXPECT_EQ(d.has_value(), c.present) << c.skew_ms;
    if (d) {
      EXPECT_EQ(d->name, "Foo");
      EXPECT_EQ(d->detail, "/Applications/Foo.app/Contents/MacOS/foo");
      EXPECT_FALSE(d->known);
    }
  }
  for (std::string bad : {"{}", R"({"path":"/x","unix_ms":1.5})",
                          R"({"path":"/x","unix_ms":9223372036854775808})", "[", ""}) {
    Fake fake;
    fake.driving = bad;
    Tracker t(kHome, kUid, fake.env());
    EXPECT_FALSE(t.driver()) << bad;
  }

  Fake fake;
  auto stamp = [&] {
    fake.driving = R"({"path":"/opt/agent-runner","unix_ms":)" + std::to_string(fake.wall) + "}";
  };
  stamp();
  Tracker t(kHome, kUid, fake.env());
  auto first = t.flush(false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].summary,
            "computer-use: agent-runner is moving the mouse and clicking in other apps");
  EXPECT_EQ(
      first[0].flag,
      "An app Tessiva Kestrove doesn't know yet (/opt/agent-runner) is controlling your mouse");
  for (int i = 0; i < 10; ++i) {  // still driving, seen every 30 s
    fake.advance(30'000);
    stamp();
    EXPECT_TRUE(t.flush(false).empty());
  }
  fake.driving.reset();
  fake.advance(120'000);
  EXPECT_TRUE(t.flush(false).empty());
  stamp();
  fake.advance(1000);
  stamp();
  EXPECT_EQ(t.flush(false).size(), 1u);
}

TEST(TrackerDebug, CappedFilteredAndRedacted) {
  Fake fake;
  std::vector<std::string> written;
  auto env = fake.env();
  env.debug_write = [&](std::string_view l) { written.emplace_back(l); };
  Tracker t(kHome, kUid, env);
  for (int i = 0; i < 3001; ++i) t.debug("line " + std::to_string(i));
  EXPECT_EQ(written.size(), 3000u);
  EXPECT_EQ(written.back(), "line 2999");

  written.clear();
  env.debug_only = "exec";
  Tracker u(kHome, kUid, env);
  Proc p{"/usr/bin/curl", 9, 1, 501};
  u.feed(line::exec(
      p, {"curl", "-H", "Authorization: Bearer sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"},
      "/"));
  u.feed(line::close(p, kHome + "/a", true));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].find("sk-ant-api03-abc"), std::string::npos) << written[0];
  EXPECT_EQ(written[0].rfind(
                "exec pid=9 ppid=1 exe=/usr/bin/curl script=None args=[\"curl\", \"-H\", ", 0),
            0u)
      << written[0];
}

}  // namespace
}  // namespace kestrove::tracker
