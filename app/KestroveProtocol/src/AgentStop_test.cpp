// The stop flag with the real hook, the process list parser, and the check page's runs of the
// real program.

#include "KestroveProtocol/AgentStop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "KestroveProtocol/CheckOutcome.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "TestSupport.hpp"
#include "kestrove_core/json/read.hpp"

namespace KestroveProtocol {
namespace {

using testing::TempDir;
using testing::writeFile;

// Gives parse fixed ps text, then calls runningAgents for real. terminate gets only an empty list,
// so the test signals no process.
TEST(AgentStopTest, ParsesTheProcessList) {
  using AgentStop::AgentProcess;
  struct Case {
    const char* name;
    std::string ps;
    // Order matters here: parse has to return the agents in the order of their lines.
    std::vector<AgentProcess> found;
  } cases[] = {
      {"leading spaces and a full path",
       "   4242 /usr/local/bin/cursor-agent\n",
       {{4242, "cursor-agent"}}},
      {"own process and pid 1 skipped", "77 claude\n    1 claude\n0 codex\n", {}},
      {"a path with spaces splits at the first space only",
       "500 /Users/me/my tools/claude\n",
       {{500, "claude"}}},
      {"letters instead of a number, no space", "abc claude\n600\n600claude\n", {}},
      {"exact names only", "10 Claude\n11 claudex\n12 /bin/codex\n", {{12, "codex"}}},
      {"order kept, blank lines and CR ignored",
       "\n20 codex\r\n\n21 claude \n",
       {{20, "codex"}, {21, "claude"}}},
      {"numbers beyond 32 bits", "4294967297 claude\n-5 claude\n", {}},
  };
  // 77 plays the caller's own pid, which is why "77 claude" vanishes although its name matches. In
  // the last row 4294967297 fails as out of range, while -5 is read correctly and then falls to
  // the rule that a pid must be above 1.
  for (const auto& c : cases) EXPECT_EQ(AgentStop::parse(c.ps, 77), c.found) << c.name;

  // The real list: this test program is never among the agents.
  for (const auto& p : AgentStop::runningAgents()) EXPECT_NE(p.pid, ::getpid());
  EXPECT_EQ(AgentStop::terminate({}), 0);
}

// The built program in a private home, found through KESTROVE_BIN as in a development build.
Host programHost(const TempDir& dir) {
  Host host;
  // Home, state, rate and undo folders all lie inside the temporary folder, so runs in different
  // tests do not share them. Nothing here creates the socket.
  host.env = Env::fixed({{"HOME", dir / "home"},
                         {"KESTROVE_BIN", KESTROVE_BIN},
                         {"KESTROVE_STATE_DIR", dir / "state"},
                         {"KESTROVE_SOCK", dir / "no-daemon.sock"},
                         {"KESTROVE_RATE_DIR", dir / "rate"},
                         {"KESTROVE_UNDO_DIR", dir / "undo"},
                         {"PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin"}},
                        "/acct");
  // Only the home is made. The state folder is left out because a later test expects stop to
  // create it.
  std::filesystem::create_directories(dir / "home");
  return host;
}

// Asks the built program the same question before stop, after stop and after resume. The flag is
// what the test changes between the runs, so it accounts for the changed answer.
TEST(AgentStopTest, TheHookDeniesWhileTheFlagExists) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string flag = AgentStop::flagURL(host.env);
  // Pins the path, since the hook process must look in the same place as the code that writes the
  // flag.
  EXPECT_EQ(flag, dir / "state/agents.stopped");
  auto hook = [&] {
    auto child = KestroveCli::process(host, {"hook", "claude"});
    // env -i drops the inherited variables, so the child sees just the pairs listed after it. They
    // have to come before the executable, as env takes the first word without "=" for the command.
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    for (const auto& [k, v] : child->environment) argv.push_back(k + "=" + v);
    argv.push_back(child->executable);
    argv.insert(argv.end(), child->arguments.begin(), child->arguments.end());
    kestrove_platform::RunOptions options;
    options.input =
        R"({"session_id":"s","transcript_path":"/t","cwd":")" + dir / "home" +
        R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})";
    ::signal(SIGPIPE, SIG_IGN);
    // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole test
    // program. It is therefore ignored during the run and set back to the default afterwards.
    auto r = kestrove_platform::run_capture(argv, options);
    ::signal(SIGPIPE, SIG_DFL);
    // value() throws if the program could not be run, which fails the test at once.
    auto out = kestrove_core::json::parse_strict(r.value().out);
    // This text equals neither "allow" nor "deny", so the failed comparison prints what the
    // program wrote.
    if (!out) return "<not json: " + r->out + r->err + ">";
    return (*out)["hookSpecificOutput"]["permissionDecision"].get<std::string>();
  };
  EXPECT_EQ(hook(), "allow");
  // The audit folder does not exist yet: stop makes it.
  auto now = std::chrono::system_clock::from_time_t(1797317902);
  ASSERT_TRUE(AgentStop::stop(flag, now));
  EXPECT_TRUE(AgentStop::isStopped(flag));
  std::ifstream in(flag);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fixed time makes the text exact: 1797317902 is 20802 whole days and 25102 seconds, and
  // 25102 seconds are 6 h 58 min 22 s.
  EXPECT_EQ(content, "stopped 2026-12-15T06:58:22Z\n");
  EXPECT_EQ(hook(), "deny");
  ASSERT_TRUE(AgentStop::resume(flag));
  EXPECT_TRUE(AgentStop::resume(flag));  // twice: nothing to do
  EXPECT_FALSE(AgentStop::isStopped(flag));
  EXPECT_EQ(hook(), "allow");

  writeFile(dir / "blocker", "");
  // A plain file stands where the folder should be, so stop has to return an error instead of
  // claiming success.
  EXPECT_FALSE(AgentStop::stop(dir / "blocker/agents.stopped", now));
}

TEST(AgentStopTest, CheckOutcomesOfTheRealProgram) {
  TempDir dir;
  Host host = programHost(dir);
  auto check = [&](CheckKind kind, std::string_view shell, std::string_view read,
                   std::string_view server, std::string_view tool, std::string_view json) {
    return CheckOutcome::run(host, kind, shell, read, server, tool, json);
  };
  struct Case {
    const char* name;
    // Filled while the table is being built, so all the checks have run before the first
    // comparison.
    CheckOutcome outcome;
    std::optional<Outcome> decided;
    // An allowed action exits with 0, an asked one with 10 and a denied one with 20. Rows with
    // empty input also show 0, so only the missing decision and the error tell them from an allow.
    int exitCode;
    std::optional<std::string> error;
  } cases[] = {
      {"allowed command, trimmed", check(CheckKind::shell, "  ls -la\n", "", "", "", ""),
       Outcome::allow, 0, std::nullopt},
      {"asked command", check(CheckKind::shell, "sudo ls", "", "", "", ""), Outcome::ask, 10,
       std::nullopt},
      {"denied read", check(CheckKind::read, "", " " + dir / "home/.ssh/id_rsa" + " ", "", "", ""),
       Outcome::deny, 20, std::nullopt},
      {"tool call", check(CheckKind::mcp, "", "", "fs", "read_file", R"({"path":"/tmp/a"})"),
       Outcome::allow, 0, std::nullopt},
      {"empty command", check(CheckKind::shell, " \n\t", "x", "", "", ""), std::nullopt, 0,
       "Type a command to test."},
      {"empty path", check(CheckKind::read, "x", "\n", "", "", ""), std::nullopt, 0,
       "Type a file path to test."},
      {"empty tool details", check(CheckKind::mcp, "", "", "fs", "read", " "), std::nullopt, 0,
       "Type the tool name and details to test."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.decision.has_value(), c.decided.has_value()) << c.name;
    // Reading an empty optional is undefined; a mismatch in presence has already been reported
    // above.
    if (c.outcome.decision && c.decided) {
      EXPECT_EQ(c.outcome.decision->outcome, *c.decided) << c.name;
    }
    EXPECT_EQ(c.outcome.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(c.outcome.error, c.error) << c.name;
  }

  // The program's usage error (exit 2, text on standard error only) is the outcome's error:
  // a wrapper hands the real program "check --json" alone.
  Host faking = host;
  // The script passes on two arguments only, which cuts off the kind and its text. exec puts the
  // program in the shell's place, so exit code 2 is the program's own.
  writeFile(dir / "fake/kestrove",
            std::string("#!/bin/sh\nexec ") + KESTROVE_BIN + " \"$1\" \"$2\"\n", 0755);
  faking.env =
      Env::fixed({{"HOME", dir / "home"}, {"KESTROVE_BIN", dir / "fake/kestrove"}}, "/acct");
  EXPECT_EQ(
      CheckOutcome::run(faking, CheckKind::shell, "ls", "", "", "", ""),
      (CheckOutcome{std::nullopt, 2, "error: specify exactly one of --shell, --read, or --mcp"}));
  // Replaces the script at the same path, so the environment set above still leads to it. With no
  // output at all, the outcome keeps the exit code and gets a fixed sentence as its error.
  writeFile(dir / "fake/kestrove", "#!/bin/sh\nexit 3\n", 0755);
  EXPECT_EQ(CheckOutcome::run(faking, CheckKind::shell, "ls", "", "", "", ""),
            (CheckOutcome{std::nullopt, 3, "No decision was returned."}));
  // No KESTROVE_BIN, and a PATH folder that this test never creates, leave no program to find.
  faking.env = Env::fixed({{"PATH", dir / "nothing"}}, "/acct");
  EXPECT_EQ(CheckOutcome::run(faking, CheckKind::shell, "ls", "", "", "", "").error,
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
  EXPECT_EQ(title(CheckKind::read), "Read a file");
  // Raw text is matched with its case, so the capital letter is enough to refuse it.
  EXPECT_EQ(fromRawValue<CheckKind>("Shell"), std::nullopt);
}

}  // namespace
}  // namespace KestroveProtocol
