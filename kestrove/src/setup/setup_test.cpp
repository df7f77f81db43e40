// The launch agent's text and escaping, the keep-or-rewrite and current-daemon tests, and whole
// `setup` runs against the launchctl stand-in, which really starts the daemon from the file.
#include "setup/setup.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integration/testing.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/systemd_unit.hpp"
#include "service/launch_agent.hpp"
#include "setup/daemon_stamp.hpp"
#include "tunnel/tunnel.hpp"

namespace kestrove::setup {
namespace {

namespace fs = std::filesystem;
using install::testing::private_env;
using install::testing::read;
using install::testing::Result;
using install::testing::run_argv;
using install::testing::TempHome;
using install::testing::write;
using Json = kestrove_core::json::Json;

// Each pair is checked in both directions. The third one guards the order: reading "&amp;lt;" back
// has to stop at "&lt;", while undoing "&amp;" first and then "&lt;" would end in "<".
TEST(SetupLaunchAgent, EscapingBothWays) {
  struct Case {
    std::string plain, escaped;
  } cases[] = {
      {"a&b", "a&amp;b"},
      {"<x y=\"1\">'", "&lt;x y=&quot;1&quot;&gt;'"},
      {"&lt;", "&amp;lt;"},  // escaped once, read back as written
      {"/Users/é/bin", "/Users/é/bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml_escape(c.plain), c.escaped);
    EXPECT_EQ(xml_unescape(c.escaped), c.plain);
  }
}

// Compares the whole text byte for byte, so a changed indent or key order fails too. The program
// path holds a space, "&", "<" and ">" to show that values are escaped on the way in.
TEST(SetupLaunchAgent, GoldenTextAndItsProgramReadBack) {
  std::string text = launch_agent_plist("/Apps/A&B <1>/kestrove", "/Users/me", "/Users/me/s.sock",
                                        "/Users/me/Library/Logs/Tessiva");
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "    <key>Label</key>\n"
            "    <string>com.tessiva.kestrove</string>\n"
            "    <key>ProgramArguments</key>\n"
            "    <array>\n"
            "        <string>/Apps/A&amp;B &lt;1&gt;/kestrove</string>\n"
            "        <string>daemon</string>\n"
            "        <string>--foreground</string>\n"
            "    </array>\n"
            "    <key>EnvironmentVariables</key>\n"
            "    <dict>\n"
            "        <key>HOME</key>\n"
            "        <string>/Users/me</string>\n"
            "        <key>KESTROVE_SOCK</key>\n"
            "        <string>/Users/me/s.sock</string>\n"
            "    </dict>\n"
            "    <key>RunAtLoad</key>\n"
            "    <true/>\n"
            "    <key>KeepAlive</key>\n"
            "    <true/>\n"
            "    <key>ProcessType</key>\n"
            "    <string>Background</string>\n"
            "    <key>WorkingDirectory</key>\n"
            "    <string>/Users/me/Library/Logs/Tessiva</string>\n"
            "    <key>StandardOutPath</key>\n"
            "    <string>/Users/me/Library/Logs/Tessiva/daemon.out.log</string>\n"
            "    <key>StandardErrorPath</key>\n"
            "    <string>/Users/me/Library/Logs/Tessiva/daemon.err.log</string>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(first_program_argument(text), "/Apps/A&B <1>/kestrove");
  // The reader needs only the key and one closed string after it: the missing end of the array
  // does not matter, and the spaces around "x" are kept.
  EXPECT_EQ(first_program_argument("<key>ProgramArguments</key><array><string> x </string>"),
            " x ");
  // No answer without the ProgramArguments key, even though a string follows, and none for a
  // string that is never closed.
  EXPECT_FALSE(first_program_argument("<key>Label</key><string>x</string>"));
  EXPECT_FALSE(first_program_argument("<key>ProgramArguments</key><string>x"));
}

// The programs are empty files, since only their kind and place count, not their content or mode.
TEST(SetupLaunchAgent, KeepsOnlyAnExistingProgramOutsideTheAppBundle) {
  TempHome dir;
  write(dir / "bin/kestrove", "");
  write(dir / "Tessiva Kestrove.app/Contents/MacOS/kestrove", "");
  fs::create_directories(dir / "folder");
  // Only the program varies; the home, socket and log values play no part in the decision.
  auto file_for = [](const std::string& program) {
    return launch_agent_plist(program, "/h", "/h/s", "/h/l");
  };
  EXPECT_TRUE(keep_launch_agent(file_for(dir / "bin/kestrove")));
  // The app writes its own service file; a program inside its bundle is always rewritten.
  EXPECT_FALSE(keep_launch_agent(file_for(dir / "Tessiva Kestrove.app/Contents/MacOS/kestrove")));
  // Three more reasons to rewrite: the program is gone, its path is a folder, or the text names no
  // program at all.
  EXPECT_FALSE(keep_launch_agent(file_for(dir / "gone/kestrove")));
  EXPECT_FALSE(keep_launch_agent(file_for(dir / "folder")));
  EXPECT_FALSE(keep_launch_agent("not a property list"));
}

TEST(SetupLaunchAgent, QuietRunAndTheRestartSequence) {
  // "sh" has no slash, so it is found on PATH, and its exit status comes back unchanged.
  EXPECT_EQ(quiet("sh", {"-c", "echo out; echo err >&2; exit 3"}), 3);
  // `$$` is the shell's own process id, so the shell kills itself with signal 9 and the result is
  // 137.
  EXPECT_EQ(quiet("sh", {"-c", "kill -9 $$"}), 128 + 9);
  auto missing = quiet("/nonexistent/launchctl", {});
  ASSERT_FALSE(missing);
  // A program that cannot be started is an error rather than a status; its text is the program, a
  // colon and the system's message.
  EXPECT_EQ(missing.error(), "/nonexistent/launchctl: No such file or directory");

  // A service file launchd cannot read: five bootstraps, each followed by a print, then the
  // kickstart anyway.
  TempHome dir;
  undo::testing::ScopedEnv env;
  env.set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin");
  env.set("KESTROVE_STUB_LAUNCHD_DIR", dir / "launchd");
  env.set("KESTROVE_STUB_LOG", dir / "calls.log");
  write(dir / "bad.plist", "not a property list");
  restart_launch_agent("com.example.x", dir / "bad.plist");
  std::string domain = "gui/" + std::to_string(::getuid());
  std::string target = domain + "/com.example.x";
  // One print is enough after the bootout: the service was never loaded, so the wait for it to be
  // gone ends at the first look.
  std::string expected =
      "launchctl [bootout] [" + target + "]\nlaunchctl [print] [" + target + "]\n";
  // Each of the five failed bootstraps adds two lines. With the bootout, its print and the final
  // kickstart the log holds 13 lines.
  for (int i = 0; i < 5; ++i) {
    expected += "launchctl [bootstrap] [" + domain + "] [" + (dir / "bad.plist") +
                "]\nlaunchctl [print] [" + target + "]\n";
  }
  expected += "launchctl [kickstart] [-k] [" + target + "]\n";
  EXPECT_EQ(read(dir / "calls.log"), expected);
}

// Starts from a stamp that matches and then changes one thing at a time, so each refusal has a
// single cause.
TEST(SetupStamp, CurrentOnlyForTheSameFileSizeAndTime) {
  TempHome dir;
  write(dir / "prog", "12345");
  fs::create_directories(dir / "real");
  // A second name for the same program, used below to show that the asked program is resolved
  // before it is compared.
  fs::create_symlink(dir / "prog", dir / "real/link");
  auto stamp = stamp_of(dir / "prog");
  ASSERT_TRUE(stamp);
  // The size and time are free to vary. The pid is fixed at 4, which matches no process on purpose
  // or otherwise: it must be present but is not compared.
  auto text = [&](const std::string& exe, std::uint64_t len, std::int64_t mtime) {
    return "{\"pid\":4,\"exe\":\"" + exe + "\",\"exe_len\":" + std::to_string(len) +
           ",\"exe_mtime\":" + std::to_string(mtime) + "}";
  };
  EXPECT_TRUE(stamp_is_current(text(dir / "prog", 5, stamp->second), dir / "prog"));
  // Both sides are spelled differently here, a doubled slash in the stamp and a link for the
  // program, yet they name one file.
  EXPECT_TRUE(stamp_is_current(text(dir.path() + "//prog", 5, stamp->second), dir / "real/link"));
  // The file holds 5 bytes, so 6 is refused; the next two lines put the time one second off and
  // name another path.
  EXPECT_FALSE(stamp_is_current(text(dir / "prog", 6, stamp->second), dir / "prog"));
  EXPECT_FALSE(stamp_is_current(text(dir / "prog", 5, stamp->second + 1), dir / "prog"));
  EXPECT_FALSE(stamp_is_current(text(dir / "prog2", 5, stamp->second), dir / "prog"));
  // This stamp lacks its pid and is refused for that before its other values are looked at. Empty
  // text, below, is not JSON at all.
  EXPECT_FALSE(stamp_is_current(R"({"exe":"x","exe_len":5,"exe_mtime":1})", dir / "prog"));
  EXPECT_FALSE(stamp_is_current("", dir / "prog"));
}

// Builds reports by hand, so no daemon or agent is needed. The four listed values leave `approver`
// at its default of true.
TEST(SetupReportText, EachHelperStateAndNoAgents) {
  SetupReport report{{"Claude Code", "Zed"}, {"Zed"}, HelperState::Running, std::nullopt};
  EXPECT_EQ(report_text(report),
            "\n  ✓ Protecting: Claude Code, Zed\n  ✓ The Allow / Deny helper is running\n\n"
            "  You're all set. Try it:\n    kestrove check --shell 'cat ~/.ssh/id_rsa'\n\n");
  // A missing service file becomes null rather than a dropped key, and `approver` does not show up
  // in the JSON.
  EXPECT_EQ(report_json(report),
            "{\n  \"protected\": [\n    \"Claude Code\",\n    \"Zed\"\n  ],\n  \"newly\": [\n"
            "    \"Zed\"\n  ],\n  \"helper\": \"running\",\n  \"service_file\": null\n}\n");
  // Only the warning is added; the "You're all set" hint stays, because agents are connected.
  report.approver = false;
  EXPECT_EQ(report_text(report),
            "\n  ✓ Protecting: Claude Code, Zed\n  ✓ The Allow / Deny helper is running\n"
            "  ! Nobody is there to answer asks yet, so they are denied: open the Tessiva Kestrove\n"
            "    app, or run `kestrove approve` in a terminal.\n\n"
            "  You're all set. Try it:\n    kestrove check --shell 'cat ~/.ssh/id_rsa'\n\n");
  // With no agents the closing hint is left out, and the Installed state says the helper starts at
  // login.
  SetupReport none{{}, {}, HelperState::Installed, "/p"};
  EXPECT_EQ(report_text(none),
            "\n  No AI apps found yet.\n"
            "  Install Claude Code, Cursor or Codex, then run `kestrove setup` again.\n"
            "  ✓ The Allow / Deny helper is installed (it starts when you log in)\n\n");
}

// Whole runs with the stand-in launchd in the fixture home.
class SetupCommand : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a peer that has closed gives an error instead of ending the
  // test program. The `.claude` folder is what makes setup find Claude Code in this home.
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    fs::create_directories(home_ / ".claude");
  }
  // Takes down the daemon a test may have started. GoogleTest calls this after a failed ASSERT
  // too, so a failing test does not leave it running.
  void TearDown() override { run_argv(with_env({"launchctl", "bootout", target()})); }
  static std::string target() {
    return "gui/" + std::to_string(::getuid()) + "/com.tessiva.kestrove";
  }
  std::string socket() const { return home_ / "s.sock"; }
  std::string plist_path() const {
    return home_ / "Library/LaunchAgents/com.tessiva.kestrove.plist";
  }
  std::string log() const { return read(home_ / "calls.log").value_or(""); }
  // Puts the environment assignments before the command. `extra` follows the fixed ones so that a
  // test can add to them or override them, and `rest` is last because it begins with the program
  // to run.
  std::vector<std::string> with_env(std::vector<std::string> rest,
                                    std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = private_env(home_.path());
    // The desktop is set to macos, so the launch agent path is taken whatever system the tests run
    // on.
    argv.insert(argv.end(), {"KESTROVE_SOCK=" + socket(), "KESTROVE_APPS_ROOT=" + (home_ / "Apps"),
                             "KESTROVE_DESKTOP=macos",
                             "KESTROVE_STUB_LAUNCHD_DIR=" + (home_ / "launchd"),
                             "KESTROVE_STUB_LOG=" + (home_ / "calls.log")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
  }
  // `program` lets a test start setup through another path to the same binary, which changes the
  // path setup writes into the service file.
  Result setup(std::vector<std::string> args, std::vector<std::string> extra = {},
               const std::string& program = KESTROVE_BIN) const {
    args.insert(args.begin(), {program, "setup"});
    return run_argv(with_env(args, extra));
  }
  // Output that is not JSON records a failure, with both streams shown, and gives back a null
  // value; the test itself goes on.
  Json json_of(const Result& r) const {
    auto doc = kestrove_core::json::parse_strict(r.out);
    EXPECT_TRUE(doc) << r.out << r.err;
    return doc ? *doc : Json();
  }
  TempHome home_;
};

// Checks that a path with characters special to property lists survives being written and read
// back, and that `--no-start` writes the file without calling `launchctl`.
TEST_F(SetupCommand, NoStartWritesTheServiceFileForAnEscapedProgramPath) {
  // A hard link keeps the program's own path, "&" and "<" included (same file system only).
  std::string folder =
      fs::path(KESTROVE_BIN).parent_path() / ("setup-test-" + std::to_string(::getpid()));
  // The process id in the folder name keeps test programs running side by side out of each other's
  // way.
  std::string program = folder + "/a&b <c>/kestrove";
  fs::create_directories(fs::path(program).parent_path());
  std::error_code ec;
  fs::create_hard_link(KESTROVE_BIN, program, ec);
  // Removes the folder when the test returns, whether by the skip below, a failed ASSERT or its
  // normal end.
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};
  if (ec) GTEST_SKIP() << "cannot link the program: " << ec.message();

  Result r = setup({"--json", "--no-start"}, {}, program);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"protected\": [\n    \"Claude Code\"\n  ],\n  \"newly\": [\n"
            "    \"Claude Code\"\n  ],\n  \"helper\": \"installed\",\n"
            "  \"service_file\": \"" +
                plist_path() + "\"\n}\n");
  std::string text = read(plist_path()).value_or("");
  // A hard link is a name of its own, not a link to resolve, so the file must name this path and
  // not KESTROVE_BIN.
  EXPECT_EQ(text,
            launch_agent_plist(program, home_.path(), socket(), home_ / "Library/Logs/Tessiva"));
  EXPECT_NE(text.find("a&amp;b &lt;c&gt;"), std::string::npos);
  EXPECT_EQ(first_program_argument(text), program);
  // Still empty: no `launchctl` call was made.
  EXPECT_EQ(log(), "");

  // Read back unescaped, the kept program exists: a second run leaves the file alone even
  // when started from elsewhere.
  fs::last_write_time(plist_path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The file was dated an hour back, so a rewrite would show even where file times are coarse. The
  // run below uses KESTROVE_BIN, a different path from the one in the file.
  auto before = fs::last_write_time(plist_path());
  ASSERT_EQ(setup({"--json", "--no-start"}).status, 0);
  EXPECT_EQ(fs::last_write_time(plist_path()), before);
  EXPECT_EQ(log(), "");
}

// Four runs against one home, each building on the daemon and stamp the one before left behind, so
// their order matters.
TEST_F(SetupCommand, StartsRestartsOnlyWhenStaleAndHonoursTheSkipSwitch) {
  Json first = json_of(setup({"--json"}));
  EXPECT_EQ(first["helper"], "running");
  EXPECT_EQ(first["service_file"], plist_path());
  // A readable service file needs one bootstrap, and no print follows it; compare the five
  // attempts for an unreadable one above.
  EXPECT_EQ(log(), "launchctl [bootout] [" + target() + "]\nlaunchctl [print] [" + target() +
                       "]\nlaunchctl [bootstrap] [gui/" + std::to_string(::getuid()) + "] [" +
                       plist_path() + "]\nlaunchctl [kickstart] [-k] [" + target() + "]\n");
  // The daemon came from the service file: it stamped itself with this program.
  std::string stamp_path = daemon_stamp_path(home_.path());
  auto stamp = kestrove_core::json::parse_strict(read(stamp_path).value_or(""));
  ASSERT_TRUE(stamp);
  // The daemon stamps its resolved path, so the expected path is resolved as well.
  EXPECT_EQ((*stamp)["exe"], fs::canonical(KESTROVE_BIN).string());

  std::string calls = log();
  Result second = setup({"--json"});
  EXPECT_EQ(second.status, 0);
  // A null service file shows that setup returned early at the current daemon; the unchanged log
  // confirms that nothing was restarted.
  EXPECT_EQ(json_of(second)["service_file"], nullptr);
  EXPECT_EQ(json_of(second)["helper"], "running");
  EXPECT_EQ(log(), calls);

  // A rebuilt program no longer matches the stamp, so the service restarts; "true" is not the
  // value that turns launchctl off.
  (*stamp)["exe_mtime"] = (*stamp)["exe_mtime"].get<std::int64_t>() - 1;
  write(stamp_path, stamp->dump());
  // The stamp's time is now one second too old, so the daemon answers but counts as stale.
  Json third = json_of(setup({"--json"}, {"KESTROVE_SKIP_LAUNCHCTL=true"}));
  EXPECT_EQ(third["helper"], "running");
  EXPECT_EQ(third["service_file"], plist_path());
  // The log is appended to and the same four calls came again, so it is exactly twice as long.
  EXPECT_EQ(log().size(), 2 * calls.size());

  // With launchctl off, an answering daemon is taken as it is.
  write(stamp_path, "{}");
  // The stamp "{}" has none of the needed keys and would force a restart. That none happens shows
  // the switch is looked at before the stamp.
  calls = log();
  Json fourth = json_of(setup({"--json"}, {"KESTROVE_SKIP_LAUNCHCTL=1"}));
  EXPECT_EQ(fourth["helper"], "running");
  EXPECT_EQ(fourth["service_file"], nullptr);
  EXPECT_EQ(log(), calls);
}

// The second run finds a current daemon and returns early, so this also checks that the dashboard
// is refreshed on that path and not only after a restart.
TEST_F(SetupCommand, PointsAnExistingDashboardAgentAtThisProgram) {
  ASSERT_EQ(json_of(setup({"--json"}))["helper"], "running");
  const std::string dashboard =
      kestrove::tunnel::plist_path(home_.path(), kestrove::tunnel::kDashboardLabel);
  // The content does not matter: a file at this path is enough for the agent to count as
  // installed.
  write(dashboard, "an older program's agent");
  ASSERT_EQ(json_of(setup({"--json"}))["helper"], "running");
  EXPECT_EQ(read(dashboard).value_or(""),
            kestrove::tunnel::launch_agent(kestrove::tunnel::kDashboardLabel,
                                           {fs::canonical(KESTROVE_BIN).string(), "dashboard"},
                                           home_.path()));
  // Rewriting the file is not enough; the log must also show it being handed to `launchctl`.
  EXPECT_NE(log().find("/com.tessiva.kestrove.dashboard.plist]"), std::string::npos) << log();
  // The fixture's own cleanup stops the daemon's service only, so the dashboard's is stopped here.
  run_argv(with_env({"launchctl", "bootout", target() + ".dashboard"}));
}

TEST_F(SetupCommand, DaemonThatNeverAnswersFails) {
  Result r = setup({}, {"KESTROVE_STUB_LAUNCHD_RUN=sleep 60"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\n  ✓ Protecting: Claude Code\n"
            "  ! The Allow / Deny helper did not start.\n"
            "    Risky actions are still blocked, but you will not be asked.\n"
            "    Run `kestrove doctor` for details.\n\n");
  EXPECT_NE(log().find("[bootstrap]"), std::string::npos);
}

TEST_F(SetupCommand, ErrorsBeforeTheReport) {
  // `env -i` clears the environment and only PATH is given back, so HOME is unset.
  Result r = run_argv({"env", "-i", "PATH=/usr/bin:/bin", KESTROVE_BIN, "setup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Setup could not finish: HOME is not set\n"
            "Nothing unsafe happened. Run `kestrove doctor` to see what is wrong.\n");
  // The service file cannot be written where a folder stands.
  fs::create_directories(plist_path() + "/x");
  // The folder in the file's place is not a regular file to keep, and as it is not empty it cannot
  // be replaced by one either.
  Result blocked = setup({"--no-start"});
  EXPECT_EQ(blocked.status, 1);
  // `rfind` with position 0 tests for a beginning: the system's own message follows the path and
  // is left open.
  EXPECT_EQ(blocked.err.rfind("Setup could not finish: cannot write " + plist_path(), 0), 0u)
      << blocked.err;
  EXPECT_EQ(blocked.out, "");

  // A home folder whose name is not UTF-8 cannot go into the JSON report: a clear error.
  std::string odd = home_ / "h\xff";
  fs::create_directories(odd);
  // Builds its own environment, because `with_env` would use the fixture's home. The byte 0xFF in
  // the folder name occurs in no valid UTF-8 text.
  std::vector<std::string> argv = private_env(odd);
  argv.insert(argv.end(), {"KESTROVE_SOCK=" + socket(), "KESTROVE_APPS_ROOT=" + odd, KESTROVE_BIN,
                           "setup", "--json", "--no-start"});
  Result bytes = run_argv(argv);
  EXPECT_EQ(bytes.status, 1);
  EXPECT_EQ(bytes.err.rfind("error: ", 0), 0u) << bytes.err;
  // Nothing was printed before the error, not even a part of the report.
  EXPECT_EQ(bytes.out, "");
}


// Checks the unit text exactly, then the values that must be refused, and last lets systemd's own
// checker read the result where it is installed.
TEST(SetupUnit, GoldenTextThatSystemdAccepts) {
  TempHome dir;
  // The path holds a space, "$" and "%", each of which means something in a unit file. The file is
  // made executable because the checker looks at the program a unit names.
  write(dir / "bin/a b$ 100%/kestrove", "#!/bin/sh\n");
  ::chmod((dir / "bin/a b$ 100%/kestrove").c_str(), 0755);
  const std::string program = dir / "bin/a b$ 100%/kestrove";
  auto text = kestrove_platform::systemd_unit(
      kestrove_platform::daemon_unit(program, "/home/me $x", "/home/me/s.sock", dir / "logs"));
  ASSERT_TRUE(text) << text.error();
  // "%" begins a specifier in unit files and is doubled, so "100%" becomes "100%%". The "$" in the
  // program path and in the environment values stays single.
  EXPECT_EQ(*text, "[Unit]\nDescription=Tessiva Kestrove approval helper\n\n[Service]\n"
                   "ExecStart=\"" + dir.path() + "/bin/a b$ 100%%/kestrove\" \"daemon\" "
                   "\"--foreground\"\n"
                   "Environment=\"HOME=/home/me $x\" \"KESTROVE_SOCK=/home/me/s.sock\"\n"
                   "WorkingDirectory=" + dir.path() + "/logs\n"
                   "StandardOutput=append:" + dir.path() + "/logs/daemon.out.log\n"
                   "StandardError=append:" + dir.path() + "/logs/daemon.err.log\n"
                   "Restart=always\nRestartSec=2\n\n[Install]\nWantedBy=default.target\n");
  // With the second argument true "$" is doubled as well, since systemd would otherwise read "$b"
  // in a command line as a variable.
  EXPECT_EQ(kestrove_platform::unit_quote("a$b", true), "\"a$$b\"");

  // Values systemd could not read back as given are refused, not written.
  EXPECT_FALSE(kestrove_platform::systemd_unit(kestrove_platform::daemon_unit("kestrove", "/h", "/s", "/l")));
  // Refused for the double quotes in the path. The next case has a line break in the home folder,
  // after which the rest of the value would be read as a setting of its own.
  EXPECT_FALSE(kestrove_platform::systemd_unit(
      kestrove_platform::daemon_unit("/opt/\"q\"/kestrove", "/h", "/s", "/l")));
  EXPECT_FALSE(kestrove_platform::systemd_unit(kestrove_platform::daemon_unit(program, "/h\nExecStartPre=/x", "/s", "/l")));

  // Comes after the text checks, so they count even where the checker is missing and the rest is
  // skipped.
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup installs systemd)";
  }
  write(dir / "com.tessiva.kestrove.service", *text);
  Result verify = run_argv({"systemd-analyze", "verify", dir / "com.tessiva.kestrove.service"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// Whole runs on a freedesktop system, with the stand-in `systemctl --user` in the fixture home.
class SetupUserUnit : public SetupCommand {
 protected:
  // The stand-in manager keeps its records under the fixture home: without its folder the
  // stop would not find the daemon a test started, and the daemon would outlive the test.
  void TearDown() override {
    // Replaces the base fixture's cleanup, so a test here makes no `launchctl` call when it ends.
    run_argv(linux_env({"systemctl", "--user", "stop", "com.tessiva.kestrove.service"},
                       {manager()}));
  }
  std::string unit() const { return home_ / ".config/systemd/user/com.tessiva.kestrove.service"; }
  std::vector<std::string> linux_env(std::vector<std::string> rest,
                                     std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = private_env(home_.path());
    argv[4] = "PATH=" + std::string(KESTROVE_SOURCE_DIR) + "/tools/linux" + ":/usr/bin:/bin";
    // Tracking is off by default here, which keeps its line out of the expected texts; the test of
    // that line takes the setting out again.
    argv.insert(argv.end(), {"KESTROVE_SOCK=" + socket(), "KESTROVE_APPS_ROOT=" + (home_ / "Apps"),
                             "KESTROVE_DESKTOP=freedesktop", "KESTROVE_NO_TRACKING=1",
                             "KESTROVE_STUB_LOG=" + (home_ / "calls.log")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
  }
  Result linux_setup(std::vector<std::string> args, std::vector<std::string> extra = {}) const {
    args.insert(args.begin(), {KESTROVE_BIN, "setup"});
    return run_argv(linux_env(args, extra));
  }
  std::string manager() const { return "KESTROVE_STUB_SYSTEMD_DIR=" + (home_ / "systemd"); }
};

// Follows a start from end to end: the calls made, the unit and log files written, the daemon's
// stamp and the start at login.
TEST_F(SetupUserUnit, StartsTheDaemonThroughTheUserUnit) {
  Result r = linux_setup({"--json"}, {manager()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json report = json_of(r);
  EXPECT_EQ(report["helper"], "running");
  EXPECT_EQ(report["service_file"], unit());
  // The first call asks whether a manager is there; the other three are the restart. No
  // `is-active` follows, because setup asks the daemon's socket instead.
  EXPECT_EQ(log(),
            "systemctl [--user] [show-environment]\nsystemctl [--user] [daemon-reload]\n"
            "systemctl [--user] [enable] [com.tessiva.kestrove.service]\n"
            "systemctl [--user] [restart] [com.tessiva.kestrove.service]\n");
  const std::string logs = home_ / "Library/Logs/Tessiva";
  // The expected text is built from the resolved program path, as setup resolves its own path
  // before writing the unit.
  auto text = kestrove_platform::systemd_unit(
      kestrove_platform::daemon_unit(fs::canonical(KESTROVE_BIN).string(), home_.path(), socket(), logs));
  ASSERT_TRUE(text);
  EXPECT_EQ(read(unit()).value_or(""), *text);
  for (const char* name : {"daemon.out.log", "daemon.err.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((logs + "/" + name).c_str(), &st), 0) << name;
    // Only the owner may read or write the logs, whatever umask the test runs under.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The daemon the manager started is this program, stamped as such.
  auto stamp = kestrove_core::json::parse_strict(read(daemon_stamp_path(home_.path())).value_or(""));
  ASSERT_TRUE(stamp);
  EXPECT_EQ((*stamp)["exe"], fs::canonical(KESTROVE_BIN).string());
  EXPECT_EQ(run_argv(linux_env({"systemctl", "--user", "is-enabled", "com.tessiva.kestrove.service"},
                               {manager()})).out,
            "enabled\n");
}

// No manager setting is passed, so the unit is written and nothing is started. The exit status is
// 0 because only the Failed state gives 1.
TEST_F(SetupUserUnit, NoServiceManagerIsSaidPlainly) {
  // Setup did what it could and said what is left to the person: it succeeded.
  Result r = linux_setup({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\n  ✓ Protecting: Claude Code\n"
            "  ! no service manager: run `kestrove daemon` yourself, with an approver beside it:\n"
            "    the Tessiva Kestrove app, or `kestrove approve` in a terminal.\n"
            "    Risky actions are still blocked, but you will not be asked until both run.\n"
            "    Its service file is ready for a session with a service manager: " +
                unit() + "\n\n");
  EXPECT_EQ(json_of(linux_setup({"--json"}))["helper"], "no service manager");
  // One line for each of the two runs: setup stops after the first question and tries no reload,
  // enable or restart.
  EXPECT_EQ(log(), "systemctl [--user] [show-environment]\nsystemctl [--user] [show-environment]\n");
  EXPECT_TRUE(fs::exists(unit()));

  // A manager that answers but whose service never comes up is a failure, not a success.
  Result failed = linux_setup({}, {manager(), "KESTROVE_STUB_SYSTEMD_RUN=exit 1"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("did not start"), std::string::npos) << failed.out;
}

TEST_F(SetupUserUnit, TrackingIsSkippedInOneLineWhereItCannotRun) {
  std::vector<std::string> argv = linux_env({KESTROVE_BIN, "setup"}, {manager()});
  // The setting has to be removed, not changed, since any non-empty value turns the step off.
  std::erase(argv, std::string("KESTROVE_NO_TRACKING=1"));
  Result r = run_argv(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  ✓ The Allow / Deny helper is running\n"), std::string::npos) << r.out;
  // The daemon the unit started has nobody subscribed: setup names what answers asks.
  EXPECT_NE(r.out.find("  ! Nobody is there to answer asks yet"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Whole-computer tracking is not available on this system (no event "
                       "source); skipped.\n"),
            std::string::npos)
      << r.out;
}

// With a real user service manager (a desktop session) this installs the person's own
// service, so it runs only when asked for.
TEST_F(SetupUserUnit, LiveManagerRunsTheDaemonAndItAnswersAHook) {
  // Checked before anything else, so an ordinary test run never touches the person's real service.
  if (!std::getenv("KESTROVE_LIVE_SERVICE_TEST")) {
    GTEST_SKIP() << "set KESTROVE_LIVE_SERVICE_TEST=1 in a desktop session to replace the "
                    "user's kestrove service with this build's";
  }
  // Run without the fixture's environment, so this reaches the `systemctl` of the session itself.
  Result check = run_argv({"systemctl", "--user", "show-environment"});
  if (check.status != 0) GTEST_SKIP() << "no user service manager answers: " << check.err;
  const char* real_home = std::getenv("HOME");
  ASSERT_TRUE(real_home);
  // `env` without `-i` keeps the session's variables, which the real manager needs; the real home
  // is used so that the unit lands where that manager looks.
  Result r = run_argv({"env", std::string("HOME=") + real_home, "KESTROVE_NO_TRACKING=1",
                       KESTROVE_BIN, "setup", "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Result active = run_argv({"systemctl", "--user", "is-active", "com.tessiva.kestrove.service"});
  EXPECT_EQ(active.out, "active\n");
  // The daemon the manager runs serves the socket hooks ask through.
  auto socket = kestrove_ipc::transport::socket_path_from_env();
  ASSERT_TRUE(socket);
  // An active unit alone does not prove that the daemon serves its socket, so the socket is pinged
  // as well.
  EXPECT_TRUE(kestrove_ipc::client::ping(*socket, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace kestrove::setup
