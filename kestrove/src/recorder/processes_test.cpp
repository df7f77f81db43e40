/*
 * Checks the parsing of ps and lsof output, then the functions built on it, and last the real
 * system. Most cases use fixed text or hand-made identities, with a small catalog of two invented
 * agents, so their results do not depend on what is running. The catalog and listing tests at the
 * end work with the process's real environment, its process id and its current folder.
 */
#include "recorder/processes.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "undo/testing.hpp"

namespace kestrove::recorder {
namespace {

using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;
using Words = std::vector<std::string>;

TEST(ToolLines, ReadsProcessLines) {
  const std::string ps =
      "  123     1   123 /Applications/Foo Bar.app/Contents/MacOS/Foo  Bar\n"
      "    7     1     7\r\n"         // no path
      "   -1     1     1 /bin/neg\n"  // negative
      " 4294967296 1 1 /bin/big\n"    // past 32 bits
      "  +8      1     8 /bin/plus\n"
      "   9      1 /bin/two-numbers\n"
      "  0x1     1     1 /bin/hex\n"
      "\n"
      "   10     9     9 /usr/bin/git\n";
  // Four lines survive. The run of spaces inside the first path shrinks to one, a missing path
  // becomes empty text, and "+8" is read as 8. Dropped are the negative id, 4294967296 (one more
  // than 32 bits hold), the line with two numbers, the hexadecimal id and the blank line.
  EXPECT_EQ(parse_ps_ids(ps),
            (std::vector<PsLine>{{123, 1, 123, "/Applications/Foo Bar.app/Contents/MacOS/Foo Bar"},
                                 {7, 1, 7, ""},
                                 {8, 1, 8, "/bin/plus"},
                                 {10, 9, 9, "/usr/bin/git"}}));

  const std::string args =
      "   42 /bin/zsh -c make  \n"
      "   43\n"  // no white space after the number
      "  abc /bin/nope\n"
      "   42 /bin/zsh -c 'make all'\n"  // a later line replaces
      "   44 \n";
  // 43 is dropped because nothing follows its number, while 44 with a trailing space is kept with
  // empty text.
  EXPECT_EQ(parse_ps_args(args),
            (std::map<std::uint32_t, std::string>{{42, "/bin/zsh -c 'make all'"}, {44, ""}}));
}

TEST(ToolLines, ReadsWorkingFolders) {
  // A path ahead of the first process line is ignored, and the second path of 13 replaces the
  // first. An unreadable id counts as process 0, which is why "/orphan" is expected there.
  EXPECT_EQ(parse_lsof_cwds("n/before any process\np12\nfcwd\nn/Users/me/My Project\n"
                            "p13\nn/tmp\nn/tmp/again\npbad\nn/orphan\n\n"),
            (std::map<std::uint32_t, std::string>{
                {0, "/orphan"}, {12, "/Users/me/My Project"}, {13, "/tmp/again"}}));
}

TEST(ProcessTools, AssemblesIdentitiesAskingEachBundleOnce) {
  std::vector<std::string> asked;
  auto lookup = [&](const std::string& bundle) -> std::optional<std::string> {
    asked.push_back(bundle);
    return "com.example.foo";
  };
  auto found = identities(
      {{123, 1, 123, "/Applications/Foo Bar.app/Contents/MacOS/Foo Bar"},
       {124, 123, 123, "/Applications/Foo Bar.app/Contents/MacOS/Helper"},
       {125, 1, 125, "/usr/bin/git"}},
      {{123, "/Applications/Foo Bar.app/Contents/MacOS/Foo Bar --x"}, {125, "git  push"}}, lookup);
  // Two processes share the bundle and git has none, so one question is expected in all.
  EXPECT_EQ(asked, Words{"/Applications/Foo Bar.app"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].bundle_id, "com.example.foo");
  // The space in the app's path splits it like any other, so the first word is not the whole
  // program path; that is found in exe.
  EXPECT_EQ(found[0].args,
            (Words{"/Applications/Foo", "Bar.app/Contents/MacOS/Foo", "Bar", "--x"}));
  EXPECT_EQ(found[1].bundle_id, "com.example.foo");
  // Process 124 has no argument text, yet stays in the result.
  EXPECT_TRUE(found[1].args.empty());
  EXPECT_EQ(found[1].ppid, 123u);
  EXPECT_FALSE(found[2].bundle_id);
  EXPECT_EQ(found[2].args, (Words{"git", "push"}));
}

TEST(ProcessTools, FindsBundlesAndTheirIdentifiers) {
  // With one bundle nested in another, the outer one is the answer.
  EXPECT_EQ(app_bundle("/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B"),
            "/Applications/A.app");
  // The bundle folder itself has no slash after ".app", so it does not count as a program inside
  // one.
  EXPECT_FALSE(app_bundle("/Applications/A.app"));
  EXPECT_FALSE(app_bundle("/usr/bin/git"));

  EXPECT_EQ(bundle_id_in("<dict><key>CFBundleIdentifier</key>\n  <string>\n com.x.y\n </string>"),
            "com.x.y");
  // An empty identifier is a value of its own, distinct from the missing ones below.
  EXPECT_EQ(bundle_id_in("<key>CFBundleIdentifier</key><string></string>"), "");
  EXPECT_FALSE(bundle_id_in("<key>CFBundleName</key><string>x</string>"));
  EXPECT_FALSE(bundle_id_in("<key>CFBundleIdentifier</key><string>x"));
  // The key and string are well formed here; the byte 0xff alone makes the text invalid UTF-8 and
  // so refused.
  EXPECT_FALSE(bundle_id_in("bplist00\xff<key>CFBundleIdentifier</key><string>x</string>"));

  TempDir dir;
  write_file(dir / "Good.app/Contents/Info.plist",
             "<key>CFBundleIdentifier</key><string>com.good</string>");
  EXPECT_EQ(bundle_id_of(dir / "Good.app"), "com.good");
  EXPECT_FALSE(bundle_id_of(dir / "Missing.app"));
  // A FIFO in place of the file is refused without waiting for a writer.
  std::filesystem::create_directories(dir / "Fifo.app/Contents");
  ASSERT_EQ(::mkfifo((dir / "Fifo.app/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_FALSE(bundle_id_of(dir / "Fifo.app"));
}

TEST(ProcessTools, ShowsCommandLines) {
  struct Case {
    Words words;
    std::string text;
  };
  const Case cases[] = {
      {{"/bin/bash", "/Users/me/build.sh", "--fast"}, "build.sh --fast"},
      {{"/bin/bash", "-c", "make"}, "bash -c make"},
      {{"/usr/bin/git", "status"}, "git status"},
      {{"sh", ""}, ""},  // an empty second word still counts as a script
      {{"/bin/zsh"}, "zsh"},
      {{"/"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(command_text(c.words), c.text);
}

TEST(ProcessTools, PicksInterestingChildren) {
  struct Case {
    std::string exe;
    Words args;
    bool interesting;
  };
  // The pairs sit on either side of the three-word limit: "kestrove hook" is refused and "kestrove
  // hook claude" accepted. The last case has no program path, so its name matches no shell or
  // helper and a single word is enough.
  const Case cases[] = {
      {"/bin/zsh", {"-zsh"}, false},
      {"/bin/zsh", {"zsh", "-c", "make"}, true},
      {"/Applications/X.app/Contents/MacOS/X", {"X", "--serve"}, false},
      {"/usr/bin/git", {"git", "push"}, true},
      {"/usr/bin/git", {}, false},
      {"/usr/local/bin/kestrove", {"kestrove", "hook"}, false},
      {"/usr/local/bin/kestrove", {"kestrove", "hook", "claude"}, true},
      {"", {"odd"}, true},
  };
  for (const Case& c : cases) {
    ProcessIdentity p;
    p.exe = c.exe;
    p.args = c.args;
    EXPECT_EQ(is_interesting_child(p), c.interesting) << c.exe;
  }
}

// Two agents that differ in id, display name and command name, enough to tell which of two nested
// apps was chosen.
std::vector<kestrove_core::protect::AgentSpec> catalog() {
  kestrove_core::protect::AgentSpec a;
  a.id = "agenta";
  a.display_name = "Agent A";
  a.cli_names = {"agenta"};
  auto b = a;
  b.id = "agentb";
  b.display_name = "Agent B";
  b.cli_names = {"agentb"};
  return {a, b};
}

ProcessIdentity proc(std::uint32_t pid, std::uint32_t ppid, std::string exe = "/bin/worker") {
  ProcessIdentity p;
  p.pid = pid;
  p.ppid = ppid;
  p.exe = std::move(exe);
  // Must read p.exe and not the parameter, which has been moved from by now.
  p.args = {p.exe};
  return p;
}

TEST(ProcessTools, AttributesToTheNearestAppWithin63Ancestors) {
  // A chain 1000 <- 1001 <- ... where 1000 is an app: 1063 is 63 levels below it, 1064 is 64.
  std::vector<ProcessIdentity> chain = {proc(1000, 1, "/usr/bin/agenta")};
  for (std::uint32_t pid = 1001; pid <= 1064; ++pid) chain.push_back(proc(pid, pid - 1));
  auto table = attribute(chain, catalog());
  EXPECT_EQ(table[1000], "Agent A");
  EXPECT_EQ(table[1063], "Agent A");
  // Uses count() because operator[] would insert an empty name for a missing id.
  EXPECT_FALSE(table.count(1064));
  EXPECT_EQ(app_roots(chain, catalog()), (std::set<std::uint32_t>{1000}));

  // One snapshot covers the ways a climb can end: at an app, at parent id 0, at a parent that is
  // not listed, at a process that is its own parent, and at the step limit inside a loop.
  std::vector<ProcessIdentity> mixed = {
      proc(1, 0),                       // parent id 0
      proc(10, 1, "/usr/bin/agenta"),   // an app
      proc(11, 10, "/usr/bin/agentb"),  // an app below an app
      proc(12, 11),                     // below both: the nearer one
      proc(13, 10),                     //
      proc(20, 999),                    // parent not in the snapshot
      proc(30, 30),                     // its own parent
      proc(40, 41),
      proc(41, 40),  // a loop without an app
  };
  // Comparing the whole map also proves that 1, 20, 30, 40 and 41 are absent, not present with an
  // empty name.
  EXPECT_EQ(attribute(mixed, catalog()),
            (std::map<std::uint32_t, std::string>{
                {10, "Agent A"}, {11, "Agent B"}, {12, "Agent B"}, {13, "Agent A"}}));
}

TEST(ProcessTools, TheCatalogWithoutAHomeIsTheBuiltInOne) {
  ScopedEnv env;
  env.set("HOME", "");
  // Pins the size of the built-in catalog, so this number has to change along with the list.
  EXPECT_EQ(agents()->size(), 23u);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(agents(), kestrove_core::protect::builtin_agents());
}

TEST(ProcessTools, ListsThisProcessWithItsWorkingFolder) {
  EXPECT_TRUE(cwds({}).empty());
  auto all = list_processes();
  auto self = std::find_if(all.begin(), all.end(), [](const ProcessIdentity& p) {
    return p.pid == static_cast<std::uint32_t>(::getpid());
  });
  // Has to stop the test on failure, since the lines below dereference the iterator.
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(::getppid()));
  ASSERT_FALSE(self->args.empty());
  EXPECT_NE(self->exe.find("kestrove_tests"), std::string::npos) << self->exe;

  TempDir dir;
  char before[PATH_MAX] = {};
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The folder must be asked for between the two chdir calls, because it is read from the live
  // process. The second id is meant to belong to no process; it should be missing from the table
  // without spoiling the entry of the first.
  auto table = cwds({static_cast<std::uint32_t>(::getpid()), 0x7ffffff0u});
  // Goes back before the comparison, so a mismatch does not leave the test program in the
  // temporary folder.
  ASSERT_EQ(::chdir(before), 0);
  EXPECT_EQ(
      table,
      (std::map<std::uint32_t, std::string>{{static_cast<std::uint32_t>(::getpid()), dir.path()}}));
}

}  // namespace
}  // namespace kestrove::recorder
