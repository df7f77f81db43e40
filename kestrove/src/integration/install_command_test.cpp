// Whole-program runs of `install` and `uninstall` under a private home, and the check that
// the written settings are what the agents run: the installed command line, fed a real hook
// request, answers in the agent's format.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "integration/testing.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::install {
namespace {

using testing::names;
using testing::private_env;
using testing::read;
using testing::Result;
using testing::run_argv;
using testing::TempHome;
using testing::write;

// Starts the built program as a child process for each step, so only files under the private home,
// and a daemon if one was started, carry over between runs.
class InstallCommand : public ::testing::Test {
 protected:
  // A child may exit without reading its input. Writing to that pipe would then kill the whole
  // test process; with the signal ignored the write just fails.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  Result run(std::vector<std::string> args) const {
    // `private_env` supplies the leading words of the command line, so the program and its
    // arguments have to come after them.
    std::vector<std::string> argv = private_env(home_.path());
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv);
  }

  // Runs a settings file's command line the way an agent does: through the shell.
  Result run_hook_line(const std::string& command, const std::string& request) const {
    // The hook gets the same private environment as `run`, so what it records lands where the
    // later uninstall looks.
    std::vector<std::string> argv = private_env(home_.path());
    // The whole command is one argument to `-c`, which leaves word splitting and quoting to the
    // shell.
    argv.insert(argv.end(), {"/bin/sh", "-c", command});
    return run_argv(argv, request);
  }

  TempHome home_;
};

TEST_F(InstallCommand, ClaudeRoundTripAndTheInstalledHookAnswers) {
  Result first = run({"install", "--claude"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Installed Tessiva Kestrove hook for Claude Code.\n");
  auto folder = names(home_ / ".claude");
  ASSERT_EQ(folder.size(), 2u);
  EXPECT_TRUE(folder[1].starts_with("settings.json.kestrove.absent."));

  Result second = run({"install", "--claude"});
  // The message is the same although nothing is written the second time, as the unchanged listing
  // shows.
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(names(home_ / ".claude"), folder);

  // The shape Claude Code reads: hooks.PreToolUse[].hooks[].command.
  auto settings = kestrove_core::json::parse_strict(*read(home_ / ".claude/settings.json"));
  ASSERT_TRUE(settings);
  const auto& command = (*settings)["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
  ASSERT_TRUE(command.is_string());
  // The installed line holds the resolved path, while `KESTROVE_BIN` may pass through a link. With
  // a null buffer `realpath` allocates the result, which is why it is freed below.
  char* bin = ::realpath(KESTROVE_BIN, nullptr);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(command.get<std::string>(), std::string(bin) + " hook claude");
  std::free(bin);

  std::string request =
      R"({"session_id":"s1","transcript_path":"/t","cwd":")" + home_.path() +
      R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
  // Runs the string exactly as stored in the settings, so a quoting or path mistake in the
  // installer would show up here.
  Result hook = run_hook_line(command.get<std::string>(), request);
  EXPECT_EQ(hook.status, 0) << hook.err;
  auto answer = kestrove_core::json::parse_strict(hook.out);
  ASSERT_TRUE(answer) << hook.out;
  const auto& output = (*answer)["hookSpecificOutput"];
  EXPECT_EQ(output["hookEventName"], "PreToolUse");
  // The decision travels in the JSON on standard output; the exit status is 0 beside it.
  EXPECT_EQ(output["permissionDecision"], "allow") << hook.out;

  Result removed = run({"uninstall"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  // The hook's run left an audit log: named last, with how to remove it.
  EXPECT_TRUE(removed.out.starts_with(
      "Removed Tessiva Kestrove hook for Claude Code.\n\nStill here (uninstall takes out only "
      "the hooks and the MCP wrapping):\n"))
      << removed.out;
  // So is the installer's record that the settings file did not exist before.
  std::vector<std::string> records;
  for (const auto& name : names(home_ / ".claude")) {
    // The suffix differs from run to run, so the record is found by its prefix.
    if (name.starts_with("settings.json.kestrove.absent.")) records.push_back(name);
  }
  ASSERT_EQ(records.size(), 1u) << removed.out;
  const std::string record = home_ / (".claude/" + records[0]);
  // Matches the whole tail, and so fixes the order too: folders before copies, then `rm -rf`
  // before `rm`. That `rm -rf` line has a single word, so the state folder must be the only one
  // listed.
  EXPECT_TRUE(removed.out.ends_with(
      "  " + (home_ / "state") + "\n  a copy the installer kept of an agent's file: " + record +
      "\nTo remove them too:\n  rm -rf '" + (home_ / "state") + "'\n  rm '" + record + "'\n"))
      << removed.out;
  EXPECT_FALSE(read(home_ / ".claude/settings.json"));
  // Anything still present would be listed again. With the folders and the record gone,
  // `what_stays` returns an empty string and the next output is exactly one line.
  std::filesystem::remove_all(home_ / "state");
  std::filesystem::remove_all(home_ / "undo");
  std::filesystem::remove(record);
  Result again = run({"uninstall"});
  EXPECT_EQ(again.out, "No Tessiva Kestrove hooks were installed.\n");
  EXPECT_EQ(again.status, 0);
}

TEST_F(InstallCommand, UninstallingAnotherAgentNamesTheHookThatStays) {
  ASSERT_EQ(run({"install", "--claude"}).status, 0);
  // Asks about Cursor while only Claude is installed. The first line answers for Cursor alone; the
  // Claude hook then turns up through `find_leftovers`.
  Result cursor = run({"uninstall", "--cursor"});
  EXPECT_EQ(cursor.status, 0) << cursor.err;
  EXPECT_TRUE(cursor.out.starts_with("No Tessiva Kestrove hook was installed for Cursor.\n"))
      << cursor.out;
  EXPECT_NE(cursor.out.find("\n  the hook for Claude Code: " + (home_ / ".claude/settings.json") +
                            "\n"),
            std::string::npos)
      << cursor.out;
  // The line breaks on both sides make this the complete command: one remaining hook gives the
  // single flag `--claude`.
  EXPECT_NE(cursor.out.find("\n  kestrove uninstall --claude\n"), std::string::npos)
      << cursor.out;
}

TEST_F(InstallCommand, CursorHookLineAnswersItsEvent) {
  ASSERT_EQ(run({"install", "--cursor"}).status, 0);
  auto hooks = kestrove_core::json::parse_strict(*read(home_ / ".cursor/hooks.json"));
  ASSERT_TRUE(hooks);
  EXPECT_EQ((*hooks)["version"], 1);
  // Cursor's entries are flat: `command` sits directly in the event's array, without the inner
  // `hooks` list that Claude's file has.
  const auto& entry = (*hooks)["hooks"]["beforeShellExecution"][0];
  EXPECT_EQ(entry["failClosed"], true);
  std::string request = R"({"conversation_id":"c1","hook_event_name":"beforeShellExecution",)"
                        R"("command":"ls","cwd":")" +
                        home_.path() + R"("})";
  Result hook = run_hook_line(entry["command"].get<std::string>(), request);
  EXPECT_EQ(hook.status, 0) << hook.err;
  auto answer = kestrove_core::json::parse_strict(hook.out);
  ASSERT_TRUE(answer) << hook.out;
  // Cursor's answer has `permission` at the top level, where Claude's is nested under
  // `hookSpecificOutput`.
  EXPECT_EQ((*answer)["permission"], "allow") << hook.out;
}

TEST_F(InstallCommand, FlagRulesAndNothingToDo) {
  // Both streams are compared in full, so a stray line in either one fails the case. That is how
  // the `--mcp` rows prove the hook phase was skipped: its "No supported agent" line would appear
  // in `out`.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Refused with status 2 before any phase starts, which is why `out` is empty in those rows.
  const std::string dry = "error: --dry-run currently applies to MCP wrapping; pass --mcp\n";
  const Case cases[] = {
      {"install without agents",
       {"install"},
       0,
       "No supported agent installations detected.\n",
       ""},
      {"install dry run", {"install", "--dry-run", "--claude"}, 2, "", dry},
      {"uninstall dry run", {"uninstall", "--dry-run"}, 2, "", dry},
      {"mcp alone skips hooks", {"install", "--mcp"}, 0, "No MCP server configs found.\n", ""},
      {"mcp dry run skips hooks",
       {"install", "--mcp", "--dry-run", "--codex"},
       0,
       "No MCP server configs found.\n",
       ""},
      {"unwrap alone", {"uninstall", "--mcp"}, 0, "No MCP server configs found.\n", ""},
  };
  // The cases share one home because none of them may write an agent's file; the two checks after
  // the loop confirm it. The row with `--dry-run --codex` matters most there, as the dry run has
  // to win over the named agent.
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / ".claude"));
  EXPECT_FALSE(std::filesystem::exists(home_ / ".codex"));
}

TEST_F(InstallCommand, BothPhasesRunHooksFirst) {
  write(home_ / ".claude.json",
        R"({"mcpServers":{"files":{"command":"npx","args":["server-files"]}}})");
  // `--codex` selects the agent by name, so no `.codex` folder has to exist beforehand.
  Result r = run({"install", "--codex", "--mcp"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the start is compared, as the path of the edited file follows.
  EXPECT_TRUE(
      r.out.starts_with("Installed Tessiva Kestrove hook for Codex.\n"
                        "Wrapped stdio MCP server 'files' in "))
      << r.out;
  // Naming `--mcp` sends this through `mcp_phase` and its report, not through the loop a plain
  // uninstall uses for unwrapping.
  Result back = run({"uninstall", "--codex", "--mcp"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(
      back.out.starts_with("Removed Tessiva Kestrove hook for Codex.\n"
                           "Unwrapped stdio MCP server 'files' in "))
      << back.out;
  // No hooks file existed before the install, so it is deleted rather than left empty.
  EXPECT_FALSE(read(home_ / ".codex/hooks.json"));
}

// What install put in, a plain uninstall takes out: the hooks, the MCP wrapping and a daemon
// started by hand (which would write its logs again after they are deleted); the copies the
// installer kept are named with the command that removes them.
TEST_F(InstallCommand, APlainUninstallTakesOutEverythingAndNamesWhatStays) {
  write(home_ / ".claude.json",
        R"({"mcpServers":{"files":{"command":"npx","args":["server-files"]}}})");
  // An existing file, even an empty object, makes the installer keep a copy instead of a marker.
  write(home_ / ".claude/settings.json", "{}");
  ASSERT_EQ(run({"install", "--claude", "--mcp"}).status, 0);
  // Confirms the wrapping took place; otherwise the later check that `mcp-proxy` is gone would
  // pass without proving anything.
  ASSERT_NE(read(home_ / ".claude.json").value_or("").find("mcp-proxy"), std::string::npos);
  // This command returns while the daemon keeps running, so the pid has to come from the stamp
  // file.
  Result started = run({"daemon"});
  ASSERT_EQ(started.status, 0) << started.err;
  const auto stamp = kestrove_core::json::parse_strict(
      read(home_ / ".local/state/tessiva/kestrove/daemon.json").value_or(""));
  ASSERT_TRUE(stamp && stamp->contains("pid")) << started.out;
  // Read before the uninstall, to compare with the pid it prints and to look the process up
  // afterwards.
  const auto pid = (*stamp)["pid"].get<std::int64_t>();

  // No flag means `everything`, the only mode that stops a daemon, and then only one that no
  // service runs.
  Result back = run({"uninstall"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("Removed Tessiva Kestrove hook for Claude Code.\n"), std::string::npos)
      << back.out;
  EXPECT_NE(back.out.find("Unwrapped stdio MCP server 'files' in "), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("Stopped the approval daemon (pid " + std::to_string(pid) + ").\n"),
            std::string::npos)
      << back.out;
  EXPECT_EQ(read(home_ / ".claude.json").value_or("").find("mcp-proxy"), std::string::npos);
  // Ended: gone, or a zombie its new parent has not reaped yet.
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The process name is in parentheses and may itself contain one, so the last is taken. In `42
  // (kestrove) Z 1` it is at index 12 and the state letter at 14.
  const auto close = stat.rfind(')');
  EXPECT_TRUE(stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z"))
      << stat;
  // The leftovers are gathered again once the daemon has stopped, so the list must not call it
  // running.
  EXPECT_EQ(back.out.find("the approval daemon, running"), std::string::npos) << back.out;
  // Each copy the installers kept is listed and removed by the last line.
  bool listed_a_copy = false;
  // The copy of `.claude.json` lies in the home folder itself, the copy of `settings.json` in
  // `.claude`.
  for (const std::string& folder : {home_.path(), home_ / ".claude"}) {
    for (const auto& name : names(folder)) {
      if (name.find(".kestrove.") == std::string::npos) continue;
      listed_a_copy = true;
      EXPECT_NE(back.out.find("a copy the installer kept of an agent's file: " + folder + "/" +
                              name + "\n"),
                std::string::npos)
          << name << "\n"
          << back.out;
    }
  }
  // Without this, a run that kept no copies would skip every check in the loop and still pass.
  EXPECT_TRUE(listed_a_copy) << back.out;
}

TEST_F(InstallCommand, BrokenSettingsEndTheRunWithTheFileAndReason) {
  // The trailing comma makes the closing brace, the ninth character, the point of failure: column
  // 9 in the message.
  write(home_ / ".claude/settings.json", "{\"a\": 1,}");
  // Needs no flag: writing the settings file created `.claude`, so Claude is detected.
  Result r = run({"install"});
  EXPECT_EQ(r.status, 1);
  // The error returns before any "Installed" line is printed.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: " + (home_ / ".claude/settings.json") +
                " is not valid JSON: syntax error while parsing object key - unexpected '}'; "
                "expected string literal at line 1 column 9\n");
}

}  // namespace
}  // namespace kestrove::install
