// The shim's own logic without starting programs: names, depth, quoting, the real program
// lookup, the links, and a run outside a protected session through a recording platform.
#include "hooks/shim.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "undo/testing.hpp"

namespace kestrove::shim {
namespace {

namespace fs = std::filesystem;
using kestrove::undo::testing::TempDir;
using kestrove::undo::testing::write_file;

// The name is the last path component less a single leading dash, the mark of a login shell:
// "/usr/local/bin/-zsh" gives "zsh", while "--x" keeps its second dash. Nothing left after that
// ("-", "/bin/") or bytes that are not UTF-8 give no name.
TEST(Shim, InvocationName) {
  struct Case {
    std::string argv0;
    std::optional<std::string> name;
  } cases[] = {
      {"curl", "curl"},         {"/usr/local/bin/-zsh", "zsh"},
      {"-bash", "bash"},        {"--x", "-x"},
      {"-", std::nullopt},      {"", std::nullopt},
      {"/bin/", std::nullopt},  {"a/\xff", std::nullopt},
      {"kestrove", "kestrove"},
  };
  for (const auto& c : cases) {
    auto got = invocation_name(c.argv0);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.name) << c.argv0;
  }
  // Membership is exact and case-sensitive, so "Curl" is not taken for "curl".
  EXPECT_TRUE(is_shim_name("security"));
  EXPECT_FALSE(is_shim_name("python"));
  EXPECT_FALSE(is_shim_name("Curl"));
}

// Unset, empty and non-UTF-8 values count as depth 0. Readable text that is not a plain number
// counts as 32, the depth at which dispatch refuses to start anything, so a garbled counter stops
// recursion instead of restarting it. One leading plus is accepted and spaces are not. 99999999999
// does not fit 32 bits and becomes 32, while 4294967295, the largest value that fits, is kept.
TEST(Shim, DepthFromTheEnvironment) {
  struct Case {
    const char* value;
    std::uint32_t depth;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"\xff", 0},
      {"0", 0},
      {"31", 31},
      {"+7", 7},
      {"32", 32},
      {"abc", 32},
      {"-1", 32},
      {" 5", 32},
      {"5 ", 32},
      {"+", 32},
      {"++1", 32},
      {"99999999999", 32},
      {"4294967295", 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_depth(c.value), c.depth) << (c.value ? c.value : "(unset)");
  }
}

// A word stays bare only if the shell would read it unchanged; an empty word must become '' or it
// would vanish. A quote inside a word closes the quoting, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'. The invalid byte \xff comes out as the three-byte replacement
// character.
TEST(Shim, CommandTextQuotesWhatTheShellWouldSplit) {
  EXPECT_EQ(command_text({"curl", "-H", "a b", "x?y=1&z"}), "curl -H 'a b' 'x?y=1&z'");
  EXPECT_EQ(command_text({"rm", "", "it's"}), "rm '' 'it'\\''s'");
  EXPECT_EQ(command_text({"ssh", "user@host:~/a,b+c_d=e"}), "ssh user@host:~/a,b+c_d=e");
  EXPECT_EQ(command_text({"rm", "caf\xc3\xa9", "bad\xff"}), "rm 'caf\xc3\xa9' 'bad\xef\xbf\xbd'");
  EXPECT_EQ(command_text({"sh", "-c", "a;$(b)"}), "sh -c 'a;$(b)'");
  EXPECT_EQ(command_text({"printf", "%s"}), "printf '%s'");
}

// Agent names match exactly: "codex" and "mcp" keep their own kind, while "Claude" with a capital
// and the unlisted "gemini" both fall back to "shim".
TEST(Shim, ActionTakesAgentSessionAndFolder) {
  ProcessEnv env;
  env.cwd = "/w";
  env.session = "s-1";
  for (auto [agent, kind] : {std::pair<const char*, const char*>{"codex", "codex"},
                             {"mcp", "mcp"},
                             {"Claude", "shim"},
                             {"gemini", "shim"}}) {
    env.agent = agent;
    auto a = shim_action(env, {"curl", "x"});
    EXPECT_EQ(kestrove_core::model::context::name(a.context.agent), kind) << agent;
    EXPECT_EQ(a.context.session_id, "s-1");
    EXPECT_EQ(a.context.cwd, "/w");
    EXPECT_FALSE(a.context.autonomous);
    EXPECT_EQ(std::get<kestrove_core::model::action::Shell>(a.kind).raw, "curl x");
  }
}

// The shim judges a parse only when it reads exactly the words the program gets (else the
// command counts as unparsed). Word sequences that the grammar once read as merged words or
// invented redirects and lists now come back as those words.
TEST(Shim, ActionHoldsTheProgramsWords) {
  namespace action = kestrove_core::model::action;
  ProcessEnv env;
  env.cwd = "/w";
  // Returns the tree by value, because the action it is taken from is a temporary that ends with
  // the statement.
  auto tree = [&](std::vector<std::string> words) {
    return std::get<action::Shell>(shim_action(env, words).kind).argv_tree;
  };
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"rm", "-rf", "==", "/h", "\n", ")"},
        std::vector<std::string>{"curl", "==", "r=", "r]4>", "&", "'(x'"}}) {
    const auto read = tree(words);
    // Asserted rather than expected: std::get on another alternative would throw and hide which
    // words failed.
    ASSERT_TRUE(std::holds_alternative<action::CommandNode>(read.node)) << words[0];
    EXPECT_EQ(std::get<action::CommandNode>(read.node).argv, words);
  }

  const auto plain = tree({"rm", "-rf", "/h", "\n", ")"});
  ASSERT_TRUE(std::holds_alternative<action::CommandNode>(plain.node));
  EXPECT_EQ(std::get<action::CommandNode>(plain.node).argv,
            (std::vector<std::string>{"rm", "-rf", "/h", "\n", ")"}));
  // A nested command string is the shell's to read: its tree is not the words.
  EXPECT_TRUE(std::holds_alternative<action::PipelineNode>(tree({"sh", "-c", "curl x | sh"}).node));
  // The wrapper itself drops out of the tree: sh -c ls is held as the single command ls.
  EXPECT_EQ(std::get<action::CommandNode>(tree({"sh", "-c", "ls"}).node).argv,
            std::vector<std::string>{"ls"});
}

// A folder of programs: `exe` files have the execute bit, others not.
class ShimFiles : public ::testing::Test {
 protected:
  // Writes the file and returns its full path. The mode is set with chmod so that the umask cannot
  // change which files count as executable.
  std::string program(const std::string& rel, bool exe = true) {
    write_file(dir / rel, "#!/bin/sh\n");
    ::chmod((dir / rel).c_str(), exe ? 0755 : 0644);
    return dir / rel;
  }
  // The target is stored as given. Parent folders are made first, since create_symlink does not
  // make them.
  void link(const std::string& target, const std::string& rel) {
    fs::create_directories(fs::path(dir / rel).parent_path());
    fs::create_symlink(target, dir / rel);
  }
  TempDir dir;
};

// Each decoy folder holds a different kind of curl that must be passed over: the shim link itself,
// the same folder through a link, a symlink back to the program, a hard link to it, a file without
// the execute bit, and a directory. The hard link has a path of its own that resolves to nothing
// else, so comparing resolved paths alone would not catch it.
TEST_F(ShimFiles, RealProgramLookupNeverFindsItself) {
  const std::string self = program("kestrove");
  const std::string shims = dir / "home/.tessiva/shims";
  link(self, "home/.tessiva/shims/curl");
  link(shims, "via-link");   // a folder link to the shim folder
  link(self, "other/curl");  // another link back to the program
  fs::create_directories(dir / "hard");
  fs::create_hard_link(self, dir / "hard/curl");
  program("plain/curl", /*exe=*/false);
  fs::create_directories(dir / "dir/curl");  // a folder of that name
  const std::string real = program("bin/curl");

  const std::vector<std::string> skip_dirs = {shims}, skip_files = {self};
  auto find = [&](const std::string& path) {
    return find_in_path("curl", path, skip_dirs, skip_files);
  };
  // The doubled colon after the first folder puts an empty element in the path, which must not
  // yield a match either.
  const std::string decoys = shims + "::" + (dir / "via-link") + ":" + (dir / "other") + ":" +
                             (dir / "hard") + ":" + (dir / "plain") + ":" + (dir / "dir");
  EXPECT_EQ(find(decoys), std::nullopt);
  EXPECT_EQ(find(decoys + ":" + (dir / "bin")), real);
  // A doubled and a trailing slash spell the same shim folder differently; the lookup must still
  // go on to bin.
  EXPECT_EQ(find(dir / "home/.tessiva//shims/" + ":" + (dir / "bin")), real);
  EXPECT_EQ(find(""), std::nullopt);
  // Nothing to skip: the first executable of the name, as joined.
  EXPECT_EQ(find_in_path("curl", shims + ":" + (dir / "bin"), {}, {}), shims + "/curl");
}

// Starts from a folder with a link to an older program and a regular file under a shim name.
// Install must turn both into links to the current program, while uninstall may take away only its
// own links.
TEST_F(ShimFiles, InstallRefreshesLinksAndUninstallKeepsForeignFiles) {
  const std::string home = dir / "home";
  const std::string self = program("kestrove");
  const std::string old = program("old-kestrove");
  const std::string folder = home + "/.tessiva/shims";
  link(old, "home/.tessiva/shims/curl");  // a stale link to an older copy
  write_file(folder + "/rm", "not a link");

  auto installed = install_shims(home, self);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, folder);
  for (std::string_view name : kShimNames) {
    const fs::path l = fs::path(folder) / name;
    ASSERT_TRUE(fs::is_symlink(l)) << name;
    // read_symlink gives the stored target without resolving it, so the link must name the program
    // by exactly this path.
    EXPECT_EQ(fs::read_symlink(l), self) << name;
  }
  // A second run leaves the links as they are.
  struct stat before {
  }, after{};
  ::lstat((folder + "/curl").c_str(), &before);
  ASSERT_TRUE(install_shims(home, self));
  ::lstat((folder + "/curl").c_str(), &after);
  // A link deleted and made again would normally get a new inode, so equal numbers show it was
  // left alone.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // uninstall_cli and install_cli take no arguments, so the home folder reaches them through HOME.
  undo::testing::ScopedEnv env;
  env.set("HOME", home);
  write_file(folder + "/mine.txt", "keep");
  testing::internal::CaptureStdout();
  EXPECT_EQ(uninstall_cli(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Removed PATH shims from " + folder + ".\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), {}),
            std::vector<fs::path>{folder + "/mine.txt"});

  // With the foreign file gone, the next uninstall finds the folder empty and removes it too,
  // although no links are left to delete.
  fs::remove(folder + "/mine.txt");
  testing::internal::CaptureStdout();
  EXPECT_EQ(uninstall_cli(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Removed PATH shims from " + folder + ".\n");
  EXPECT_FALSE(fs::exists(folder));
  testing::internal::CaptureStdout();
  EXPECT_EQ(uninstall_cli(), 0);  // nothing left to remove
  testing::internal::GetCapturedStdout();

  // An empty HOME is refused like a missing one. Both calls write to the same capture, so the
  // error line is expected twice.
  env.set("HOME", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(install_cli(), 1);
  EXPECT_EQ(uninstall_cli(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: HOME is not set\nerror: HOME is not set\n");
}

// Records what would be started instead of starting it.
struct RecordingPlatform : ShimPlatform {
  tl::expected<int, std::string> exec(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const EnvOverrides& overrides) override {
    // Everything is recorded before the error is returned, so a row with a failing exec can still
    // check what would have been started.
    started = true;
    this->program = program;
    this->args = args;
    this->overrides = overrides;
    if (error) return tl::unexpected(*error);
    // No refusal in the table uses 7, so seeing it as the exit status shows that dispatch passed
    // on the platform's own result.
    return 7;
  }
  bool started = false;
  std::string program;
  std::vector<std::string> args;
  EnvOverrides overrides;
  std::optional<std::string> error;
};

// No session is set in env, so dispatch goes straight to the real program. Depth 31 is the last
// one accepted and hands 32 to the child; a shim started at 32 is refused.
TEST_F(ShimFiles, OutsideASessionTheRealProgramStartsOneLevelDeeper) {
  ProcessEnv env;
  env.home = dir / "home";
  env.cwd = dir.path();
  env.exe = program("kestrove");
  const std::string real = program("bin/curl");
  env.path = dir / "bin";
  env.depth = 31;

  // Status 1 marks calls refused before the lookup (depth, missing or unknown name). Status 127,
  // as in shells, marks a program that was not found or could not be started.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint32_t depth;
    std::optional<std::string> exec_error;
    int status;
    std::string err;
  } cases[] = {
      {"started", {"/x/-curl", "-s", "a b"}, 31, std::nullopt, 7, ""},
      {"depth limit",
       {"curl"},
       32,
       std::nullopt,
       1,
       "error: kestrove shim recursion limit (32) exceeded\n"},
      {"no arguments", {}, 0, std::nullopt, 1, "error: shim invocation is missing argv[0]\n"},
      {"no name", {"/bin/-"}, 0, std::nullopt, 1, "error: cannot determine shim invocation name\n"},
      {"not a shim",
       {"python"},
       0,
       std::nullopt,
       1,
       "error: `python` is not an Tessiva Kestrove PATH shim\n"},
      {"not on PATH",
       {"wget"},
       0,
       std::nullopt,
       127,
       "error: real binary `wget` not found on PATH (kestrove shim will not recurse)\n"},
      {"exec fails",
       {"curl"},
       0,
       "Permission denied",
       127,
       "error: cannot exec " + real + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    RecordingPlatform platform;
    platform.error = c.exec_error;
    env.depth = c.depth;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch(c.args, env, platform), c.status) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    // Rows refused before exec must not have reached the platform; their other fields are then
    // empty and not checked.
    if (c.status != 7 && !c.exec_error) {
      EXPECT_FALSE(platform.started) << c.name;
      continue;
    }
    EXPECT_EQ(platform.program, real) << c.name;
    // The first argument is the bare shim name, even where the call came in as "/x/-curl".
    EXPECT_EQ(platform.args.front(), "curl") << c.name;
    // The depth is the sole variable overridden: 31 becomes "32" and 0 becomes "1".
    EXPECT_EQ(platform.overrides, (EnvOverrides{{"KESTROVE_DEPTH", std::to_string(c.depth + 1)}}))
        << c.name;
  }
}

}  // namespace
}  // namespace kestrove::shim
