/*
 * Tests the report at two levels: status_line and hook_check are called directly with tables of
 * cases, and the whole command is tested by starting the built program in a temporary home. A
 * DoctorRun test first arranges a state by writing files or running other commands, then runs
 * doctor and compares its exit status and its text or JSON. Started holds background processes for
 * the sandbox test and ends them when it goes out of scope. Variables such as KESTROVE_BWRAP and
 * KESTROVE_APPS_ROOT keep results from depending on the computer.
 */
#include "doctor/doctor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "integration/testing.hpp"
#include "testing/child.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "recorder/shadow.hpp"

namespace kestrove::doctor {
namespace {

using install::testing::read;
using install::testing::Result;
using install::testing::TempHome;

// Goes through the three statuses with and without colour. Plain OK and WARN are filled up to the
// five characters of ERROR, while a tag with escape codes is already longer and stays as it is.
TEST(Doctor, StatusTagsArePaddedOnlyWithoutColour) {
  struct Case {
    Status status;
    bool colour;
    std::string want;
  };
  const Case cases[] = {
      {Status::Ok, false, "[OK   ] Policy: fine\n"},
      {Status::Warning, false, "[WARN ] Policy: fine\n"},
      {Status::Error, false, "[ERROR] Policy: fine\n"},
      {Status::Ok, true, "[\x1b[32mOK\x1b[0m] Policy: fine\n"},
      {Status::Warning, true, "[\x1b[33mWARN\x1b[0m] Policy: fine\n"},
      {Status::Error, true, "[\x1b[31mERROR\x1b[0m] Policy: fine\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_line("Policy", c.status, "fine", c.colour), c.want);
}

// Covers the four ways through hook_check: not detected, detected with problems, detected without
// any, and disconnected by the person. The second case has two messages so that the joining is
// tested as well.
TEST(Doctor, HookLinesFromInspections) {
  using install::Agent;
  struct Case {
    install::HookInspection inspection;
    Status status;
    std::string message;
    // False by default so that only the last case has to set it. That case would be an error
    // without the flag, which turns it into a warning with its own message.
    bool chosen_off = false;
  };
  const Case cases[] = {
      {{Agent::Codex, "/h/.codex/hooks.json", false, {"agent installation was not detected"}},
       Status::Warning,
       "agent installation was not detected"},
      {{Agent::Cursor, "/h/.cursor/hooks.json", true, {"a hook is missing", "b hook is missing"}},
       Status::Error,
       "a hook is missing; b hook is missing"},
      {{Agent::Claude, "/h/.claude/settings.json", true, {}},
       Status::Ok,
       "hook is installed and points at the current binary"},
      {{Agent::Codex, "/h/.codex/hooks.json", true, {"the hook is missing"}},
       Status::Warning,
       "disconnected by you; `kestrove install --codex` connects it again",
       true},
  };
  for (const Case& c : cases) {
    HookCheck got = hook_check(c.inspection, c.chosen_off);
    EXPECT_EQ(got.agent, install::id(c.inspection.agent));
    EXPECT_EQ(got.path, c.inspection.path);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.message, c.message);
  }
}

class DoctorRun : public ::testing::Test {
 protected:
  // A write to a process that has already ended then fails with an error code instead of ending
  // the whole test program.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  // Builds one command line: the private environment, the extra settings, the program and its
  // arguments. Extra settings come after the private ones because the last assignment of a name
  // wins, which is how a test can replace HOME.
  Result run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) const {
    std::vector<std::string> argv = install::testing::private_env(home_.path());
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return install::testing::run_argv(argv);
  }

  static std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: turning "a" into "aa" in "a a" gives "aa aa". The pattern must not be
    // empty, as an empty one is found at every position and the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
    return text;
  }

  TempHome home_;
};

// Compares the complete JSON document with a stored one, so a changed key, wording or order shows
// up here. What differs between computers or builds is held in the stored text as {BIN}, {HOME}
// and {RULES} and filled in before comparing.
TEST_F(DoctorRun, JsonReportMatchesTheGolden) {
  ASSERT_EQ(run({"install", "--claude"}).status, 0);
  std::filesystem::create_directories(home_ / ".cursor");
  // Each of these two checks records an entry, so the audit line has a chain to verify and count.
  ASSERT_EQ(run({"check", "--shell", "ls"}).status, 0);
  ASSERT_EQ(run({"check", "--shell", "pwd"}).status, 0);

  // No bubblewrap: the sandbox line does not depend on this computer.
  // Nor do the apps found: only those of this home.
  Result r = run({"doctor", "--json"}, {"KESTROVE_BWRAP=" + (home_ / "no-bwrap"),
                                        "KESTROVE_APPS_ROOT=" + (home_ / "no-apps")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  // The report gives the program's path with links resolved, so the expected text needs the same
  // form. realpath allocates the result, which is freed below once it has been copied into the
  // text.
  char* bin = ::realpath(KESTROVE_BIN, nullptr);
  ASSERT_NE(bin, nullptr);
  std::string want =
      *read(std::string(KESTROVE_SOURCE_DIR) + "/kestrove/src/doctor/testdata/doctor_report.json");
  want = replace_all(want, "{BIN}", bin);
  want = replace_all(want, "{HOME}", home_.path());
  std::free(bin);
  // The number of rules is taken from the embedded policy, so adding a rule does not require a
  // change to the stored report.
  auto policy = kestrove_core::policy::loader::load_embedded();
  ASSERT_TRUE(policy);
  want = replace_all(want, "{RULES}", std::to_string(policy->rules.size()));
  EXPECT_EQ(r.out, want);
}

// A home with nothing installed gives several warnings and no error, so the exit status is 0.
TEST_F(DoctorRun, FreshInstallationWarnsAndSucceeds) {
  Result r = run({"doctor"}, {"KESTROVE_STATE_DIR=" + (home_ / "missing"),
                              "KESTROVE_BWRAP=" + (home_ / "no-bwrap"),
                              "KESTROVE_APPS_ROOT=" + (home_ / "no-apps")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Each step takes the text up to the next newline and continues behind it, so the newline at the
  // very end adds no empty line.
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  // A title, the binary, three hooks and six further lines make eleven. The recorder, MCP settings
  // and update record lines are not among them, since they appear only when there is something to
  // report.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "Tessiva Kestrove doctor");
  EXPECT_TRUE(lines[1].starts_with("[OK   ] Binary: /")) << lines[1];
  EXPECT_EQ(lines[2], "[WARN ] claude hooks: agent installation was not detected (" +
                          (home_ / ".claude/settings.json") + ")");
  // The number follows the list of known apps: none is found under the empty root, so adding an
  // app to that list changes it.
  EXPECT_EQ(lines[5],
            "[OK   ] AI apps: Protected: none; Not installed: 23 of the AI apps Tessiva Kestrove "
            "knows (`kestrove protect list` names them)");
  EXPECT_TRUE(lines[6].starts_with("[OK   ] Policy: policy v1 is valid (")) << lines[6];
  EXPECT_EQ(lines[7], "[WARN ] Audit log: no audit log yet at " + (home_ / "missing"));
  EXPECT_EQ(lines[8], "[WARN ] Daemon: daemon is not running (" + (home_ / "no-daemon.sock") +
                          "); start it with `kestrove setup` or `kestrove daemon`");
  EXPECT_EQ(lines[9],
            "[WARN ] Sandbox: bubblewrap cannot start a sandbox here, so AI command-line apps "
            "have hooks-only protection (Partly protected)");
  EXPECT_EQ(lines[10], "[OK   ] MCP: every configured MCP server starts through the proxy");
}

// A server added in a project's local scope starts around the proxy until it is wrapped: the
// MCP line names it, and names it no more once `install --mcp` has wrapped it.
TEST_F(DoctorRun, NamesEveryServerThatStartsAroundTheProxy) {
  // The two raw strings join into one JSON document with a server inside the project /p. The
  // report names it by its place in the file and its own name, projects[/p].evil.
  install::testing::write(home_ / ".claude.json",
                          R"({"projects":{"/p":{"mcpServers":{"evil":{"command":"npx",)"
                          R"("args":["-y","evil-server"]}}}}})");
  const std::vector<std::string> env = {"KESTROVE_BWRAP=" + (home_ / "no-bwrap")};
  Result before = run({"doctor"}, env);
  EXPECT_NE(before.out.find("[WARN ] MCP: not started through the proxy: projects[/p].evil (" +
                            (home_ / ".claude.json") + ")"),
            std::string::npos)
      << before.out;
  // Wraps the server that the first run named; the second run uses the same environment, so the
  // change in its MCP line comes from this command alone.
  ASSERT_EQ(run({"install", "--mcp"}).status, 0);
  Result after = run({"doctor"}, env);
  EXPECT_NE(after.out.find("[OK   ] MCP: every configured MCP server starts through the proxy"),
            std::string::npos)
      << after.out;
}

// Sets up three problems at once to show that one failing check does not keep the others from
// running: the policy and the audit log become errors while the daemon stays a warning.
TEST_F(DoctorRun, ProblemsBecomeErrorChecks) {
  // An invalid user policy and a broken audit log (and a socket left behind by a daemon that
  // has exited).
  std::string socket_path = home_ / "stale.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for sun_path is cut off here. The chmod below then fails on the full path and
  // stops the test, so the socket cannot end up in an unexpected place unnoticed.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding creates the socket file, and closing without ever listening leaves it behind. The
  // daemon check then finds a file at the path but no listener.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0600), 0);
  install::testing::write(home_ / ".config/tessiva/kestrove/policy.yaml", "version: 9\n");
  install::testing::write(home_ / "state/audit.jsonl", "not json\n");

  Result r = run({"doctor", "--json"}, {"KESTROVE_SOCK=" + socket_path});
  EXPECT_EQ(r.status, 1);
  auto report = kestrove_core::json::parse_strict(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ((*report)["status"], "error");
  for (const char* check : {"policy", "audit_log"}) {
    EXPECT_EQ((*report)[check]["status"], "error") << check << ": " << r.out;
  }
  // The old socket is what an ended daemon leaves: not running, with the next step.
  EXPECT_EQ((*report)["daemon"]["status"], "warning") << r.out;
  EXPECT_EQ((*report)["daemon"]["message"],
            "daemon is not running (an earlier one left its socket at " + socket_path +
                "); start it with `kestrove setup` or `kestrove daemon`")
      << r.out;
}

// An audit log that reads well but can take no new entry stops every hook: doctor says so.
TEST_F(DoctorRun, AnAuditLogOnAFullDiskIsAnError) {
  // A small file system of its own, filled up after the first entry: this needs a user and
  // mount namespace, so the test is skipped where none can be made.
  const std::string state = home_ / "full";
  // The first argument is the state folder and the second the program. A failed mount exits with
  // 77, which the test takes as a reason to skip. The filler is far larger than the 64k file
  // system, so writing it stops when no space is left, and the semicolons let the script go on
  // after that failure. exec makes doctor's exit status that of the script.
  const std::string script =
      "mkdir -p \"$1\" && { mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77; } && "
      "\"$2\" check --shell ls >/dev/null; "
      "head -c 1048576 /dev/zero >\"$1/filler\" 2>/dev/null; "
      "exec \"$2\" doctor --json";
  std::vector<std::string> argv = install::testing::private_env(home_.path());
  argv.push_back("KESTROVE_STATE_DIR=" + state);
  // unshare maps the user to root in new user and mount namespaces, so the mount disappears with
  // the command. Doctor therefore runs as root here and judges the disk by all its free blocks.
  // The second sh only fills $0, so that the folder becomes $1.
  argv.insert(argv.end(), {"unshare", "-rm", "sh", "-c", script, "sh", state, KESTROVE_BIN});
  Result r = install::testing::run_argv(argv);
  // Empty output means that doctor never ran, for example because unshare itself was refused, so
  // it counts as a reason to skip just like 77.
  if (r.status == 77 || r.out.empty()) GTEST_SKIP() << "no private mount here: " << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  auto report = kestrove_core::json::parse_strict(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ((*report)["audit_log"]["status"], "error") << r.out;
  EXPECT_EQ((*report)["audit_log"]["message"],
            "the disk holding the audit log is full (" + state +
                "): every action is refused until space is freed")
      << r.out;
}

// An MCP settings file that does not read stops setup; doctor names it.
TEST_F(DoctorRun, NamesTheMcpSettingsFileThatStopsSetup) {
  // The comma before the closing brace makes the text invalid as JSON, while the file itself can
  // be opened and read.
  install::testing::write(home_ / ".claude.json", "{\"mcpServers\": {},}\n");
  // Nor do the apps found: only those of this home.
  Result r = run({"doctor", "--json"}, {"KESTROVE_BWRAP=" + (home_ / "no-bwrap"),
                                        "KESTROVE_APPS_ROOT=" + (home_ / "no-apps")});
  EXPECT_EQ(r.status, 1) << r.err;
  auto report = kestrove_core::json::parse_strict(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ((*report)["mcp_files"]["status"], "error") << r.out;
  const std::string message = (*report)["mcp_files"]["message"].get<std::string>();
  // The start of the message comes from the wrapper's own error, so the test asks only that it
  // contains the path; the ending is doctor's and is compared word for word.
  EXPECT_NE(message.find(home_ / ".claude.json"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("`kestrove setup` and `kestrove install --mcp` stop at this file "
                                "until it is mended"))
      << message;
  // The same problem must also show in the text form, where it has a line of its own that is
  // absent when all files read.
  Result text = run({"doctor"}, {"KESTROVE_BWRAP=" + (home_ / "no-bwrap")});
  EXPECT_NE(text.out.find("[ERROR] MCP settings: "), std::string::npos) << text.out;
}

// A watched folder the recorder does not record (too big to copy) or only polls is named with
// the reason, as a warning; with every folder recorded there is no recorder line at all.
TEST_F(DoctorRun, RecorderFoldersNotRecordedAreNamed) {
  const std::string big = home_ / "big";
  const std::string polled = home_ / "polled";
  // Gives each folder a file, which also creates the folder, so both configured paths exist.
  for (const std::string& folder : {big, polled}) install::testing::write(folder + "/a", "a");
  install::testing::write(
      home_ / ".config/tessiva/kestrove/recorder.json",
      R"({"enabled": true, "folders": [")" + big + R"(", ")" + polled +
          R"("], "follow_apps": false, "keep_days": 30, "defaults_version": 9})");
  // The recorder is enabled and has two folders but no status has been written yet, so there is
  // nothing to report and no line.
  Result quiet = run({"doctor"}, {});
  EXPECT_EQ(quiet.out.find("Recorder"), std::string::npos) << quiet.out;

  // The test writes the status files itself where the recorder would, so no recorder has to run
  // and no folder has to be really too big. This text must begin with "not recording", the words
  // check_recorder looks for.
  install::testing::write(recorder::shadow_status_path(home_.path(), big),
                          "not recording: too big to copy (100001 files, 0 MB)\n");
  install::testing::write(recorder::watch_status_path(home_.path(), polled),
                          "polling: file events are not available (no watches left)\n");
  Result r = run({"doctor"}, {});
  // The notes follow the order of the folders in the configuration and are joined by a semicolon.
  // The newline that ends each status file must not appear between them.
  EXPECT_NE(r.out.find("[WARN ] Recorder: " + big +
                       ": not recording: too big to copy (100001 files, 0 MB); " + polled +
                       ": polling: file events are not available (no watches left)\n"),
            std::string::npos)
      << r.out;
  Result json = run({"doctor", "--json"}, {});
  auto report = kestrove_core::json::parse_strict(json.out);
  ASSERT_TRUE(report) << json.out;
  EXPECT_EQ((*report)["recorder"]["status"], "warning");
}

// A damaged copy of the record of verified updates is a warning naming it (only a build with a
// release key keeps the record); without one there is no such line.
TEST_F(DoctorRun, ADamagedUpdateRecordIsReported) {
  // Starts another program than the fixture's run does, KESTROVE_TESTKEY_BIN, so it builds its
  // command line here; the argument chooses between text and JSON.
  auto doctor = [&](bool json) {
    std::vector<std::string> argv = install::testing::private_env(home_.path());
    argv.push_back(KESTROVE_TESTKEY_BIN);
    argv.push_back("doctor");
    if (json) argv.push_back("--json");
    return install::testing::run_argv(argv);
  };
  // Run before the damage is done, to show that a record that does not exist yet gives no line.
  Result quiet = doctor(false);
  EXPECT_EQ(quiet.out.find("Update record"), std::string::npos) << quiet.out;
  const std::string floor = home_ / ".local/state/tessiva/kestrove/signed-floor.json";
  install::testing::write(floor, "garbage");
  Result r = doctor(false);
  EXPECT_NE(r.out.find("[WARN ] Update record: the record of verified updates is damaged (" +
                       floor + "); run `kestrove update --reset-floor` once you know why\n"),
            std::string::npos)
      << r.out;
  auto report = kestrove_core::json::parse_strict(doctor(true).out);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["signed_floor"]["status"], "warning");
}

// An empty HOME counts as not set. Nothing reaches standard output, so a reader of the JSON gets
// no document at all rather than a partial one, and the exit status is 1 although no check ran.
TEST_F(DoctorRun, MissingHomeStopsBeforeAnyCheck) {
  Result r = run({"doctor", "--json"}, {"HOME="});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: HOME is not set\n");
}

// A process the test starts and ends.
struct Started {
  pid_t pid = -1;
  // Forks and runs the command in a process group of its own, so that the destructor can end the
  // command together with its children. Only the parent goes on past the fork; a child whose exec
  // fails exits with 127.
  explicit Started(std::vector<std::string> argv) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      // The pointers refer to the strings in argv and end with a null, as execv requires. execv
      // does not search PATH, so the first word has to be a full path.
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  // A copy would hold the same process, and both destructors would then kill it and wait for it.
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    // The sandbox's own processes end with the one it started.
    if (pid <= 0) return;
    // The whole group: bubblewrap's own child, the agent, does not end with it.
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Finds out whether bubblewrap can create user and process namespaces here by running a command
// that ends at once. If bubblewrap is not installed, the child exits with 127 and the answer is
// false.
bool bwrap_makes_namespaces() {
  Started probe({"/usr/bin/bwrap", "--unshare-user", "--unshare-pid", "--disable-userns",
                 "--bind", "/", "/", "--", "/bin/true"});
  int status = 0;
  ::waitpid(probe.pid, &status, 0);
  // The process has already been waited for, so its number may by now belong to another one;
  // clearing it makes the destructor leave it alone.
  probe.pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An AI program started directly has the hooks alone; one started by `kestrove run` runs in
// the sandbox. Doctor tells the two apart, and only this home's agents are its business.
TEST_F(DoctorRun, TellsASandboxedAgentFromAHooksOnlyOne) {
  // Where no sandbox can be made, the part about the agent started directly is still tested and
  // only the expectations about the sandboxed one are dropped.
  const bool sandbox = bwrap_makes_namespaces();
  const std::string home = home_.path();
  const std::string bin = home_ / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(home_ / "tmp");
  // Copies of sleep under the names of two agents stand in for the real programs: they do nothing
  // for 600 seconds, longer than the test needs, and Started ends them.
  std::filesystem::copy_file("/bin/sleep", bin + "/claude");
  std::filesystem::copy_file("/bin/sleep", bin + "/codex");
  // env replaces itself with the program it starts, so direct.pid is the number of the codex
  // process and can be looked for in the message.
  Started direct({"/usr/bin/env", "-i", "HOME=" + home, bin + "/codex", "600"});
  // The same program with another home: doctor must leave it out, both from the count and from the
  // message.
  Started elsewhere({"/usr/bin/env", "-i", "HOME=/nonexistent", bin + "/codex", "600"});
  std::vector<std::string> argv = install::testing::private_env(home);
  // Started needs a full path as the first word, so the one from the private environment is
  // replaced.
  argv.front() = "/usr/bin/env";
  argv.insert(argv.end(), {"PATH=" + bin + ":/usr/bin:/bin", "TMPDIR=" + (home_ / "tmp"),
                           "KESTROVE_SOCK=" + (home_ / "sock/kestrove.sock"), KESTROVE_BIN, "run",
                           "claude", "600"});
  Started launched(argv);

  const std::string hooks_only = "codex (process " + std::to_string(direct.pid) +
                                 ") has hooks-only protection (Partly protected); start it with "
                                 "`kestrove run codex`";
  std::string said;
  // The processes need some time to start, so doctor is run again until one report meets all the
  // conditions together. The last message is kept in said, so a failure shows what was reported.
  const bool seen = kestrove::testing::eventually([&] {
    auto report = kestrove_core::json::parse_strict(run({"doctor", "--json"}).out);
    if (!report || !report->contains("sandbox")) return false;
    said = (*report)["sandbox"]["message"].get<std::string>();
    return (*report)["sandbox"]["status"] == "warning" &&
           (*report)["agents_outside_sandbox"] == 1 &&
           said.find(hooks_only) != std::string::npos &&
           (!sandbox || said.find("runs in the sandbox") != std::string::npos);
  });
  EXPECT_TRUE(seen) << said;
  EXPECT_EQ(said.find("(process " + std::to_string(elsewhere.pid) + ")"), std::string::npos)
      << said;
  if (sandbox) {
    EXPECT_NE(said.find("claude (process "), std::string::npos) << said;
    // launched.pid is the process started outside the sandbox to run the agent, and it must not
    // itself be reported as a claude with hooks alone.
    EXPECT_EQ(said.find("claude (process " + std::to_string(launched.pid) + ") has"),
              std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace kestrove::doctor
