#include "tracker/command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/process.hpp"
#include "tracker/engine_testing.hpp"
#include "tracker/install.hpp"
#include "tracker/status.hpp"
#include "undo/testing.hpp"

namespace kestrove::tracker {
namespace {

namespace fs = std::filesystem;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;

std::string read(const std::string& path) {
  return kestrove_core::paths::read_regular_file(path).value_or("<missing>");
}

// A system root holding the stand-ins of the macOS tools the tracker runs by fixed path.
struct SystemRoot {
  TempDir root;
  TempDir home;
  TempDir launchd;
  std::string log = launchd.path() + "/calls.log";
  ScopedEnv env;
  SystemRoot() {
    std::string tools = KESTROVE_TOOLS_DIR;
    fs::create_directories(root.path() + "/usr/bin");
    fs::create_directories(root.path() + "/Library/LaunchDaemons");
    fs::create_directories(root.path() + "/Library/PrivilegedHelperTools");
    std::string ls = root.path() +
                     "/System/Library/Frameworks/CoreServices.framework/Frameworks/"
                     "LaunchServices.framework/Support";
    fs::create_directories(ls);
    fs::create_symlink(tools + "/lsregister", ls + "/lsregister");
    for (auto t : {"osascript", "open", "codesign", "eslogger"})
      fs::create_symlink(tools + "/" + t, root.path() + "/usr/bin/" + t);
    fs::create_symlink("/usr/bin/touch", root.path() + "/usr/bin/touch");
    env.set("KESTROVE_SYSTEM_ROOT", root.path());
    env.set("KESTROVE_DESKTOP", "macos");
    env.set("HOME", home.path());
    env.set("PATH",
            tools + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    env.set("KESTROVE_STUB_LAUNCHD_DIR", launchd.path() + "/services");
    env.set("KESTROVE_STUB_LAUNCHD_RUN", "sleep 30");
    env.set("KESTROVE_STUB_LOG", log);
    env.set("KESTROVE_STUB_OSASCRIPT_ADMIN", std::nullopt);
  }
  ~SystemRoot() {
    (void)kestrove_platform::run_capture({std::string(KESTROVE_TOOLS_DIR) + "/launchctl", "bootout",
                                          "system/" + std::string(kDaemonLabel)});
  }
};

TEST(TrackerInstall, DaemonPlistGoldenWithEscapedHome) {
  SystemRoot sys;
  std::string plist = daemon_plist("/Users/a&b<c", 501);
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "    <key>Label</key>\n    <string>com.tessiva.kestrove.tracker</string>\n"
      "    <key>ProgramArguments</key>\n    <array>\n"
      "        <string>" +
      sys.root.path() +
      "/Library/PrivilegedHelperTools/Tessiva Kestrove.app/Contents/MacOS/Tessiva "
      "Kestrove</string>\n"
      "        <string>tracking</string>\n        <string>run</string>\n"
      "        <string>--home</string>\n        <string>/Users/a&amp;b&lt;c</string>\n"
      "        <string>--uid</string>\n        <string>501</string>\n    </array>\n"
      "    <key>RunAtLoad</key>\n    <true/>\n    <key>KeepAlive</key>\n    <true/>\n"
      "    <key>ProcessType</key>\n    <string>Background</string>\n"
      "    <key>StandardErrorPath</key>\n    <string>" +
      sys.root.path() +
      "/Library/Logs/com.tessiva.kestrove.tracker.log</string>\n"
      "</dict>\n</plist>\n";
  EXPECT_EQ(plist, want);
  EXPECT_EQ(shell_quote("/a/it's"), "'/a/it'\\''s'");
  EXPECT_TRUE(code_stamp().starts_with("tracker-code-"));
  EXPECT_EQ(code_stamp().size(), 13u + 16u);
}

TEST(TrackingStatus, ShownStates) {
  SystemRoot sys;
  const std::int64_t now = 1'700'000'000;
  struct Case {
    bool installed;
    std::optional<Status> record;
    std::string text;
    std::string json;
  } cases[] = {
      {false, Status{"running", "d", now},
       "Whole-Mac tracking is off. Turn it on: kestrove tracking on",
       R"({"installed":false,"state":"off","detail":"d"})"},
      {true, std::nullopt, "Tracking: starting",
       R"({"installed":true,"state":"starting","detail":""})"},
      {true, Status{"running", "x", now - 119}, "Tracking every AI app on this Mac.",
       R"({"installed":true,"state":"running","detail":"x"})"},
      {true, Status{"running", "x", now - 120}, "Tracking: starting",
       R"({"installed":true,"state":"starting","detail":"x"})"},
      {true, Status{"running", "x", now - 301},
       "Whole-Mac tracking stopped. Start it again: kestrove tracking on",
       R"({"installed":true,"state":"stopped","detail":"x"})"},
      {true, Status{"needs_full_disk_access", "y", now - 9999},
       "Almost: turn on Full Disk Access for eslogger (kestrove tracking fda shows it).",
       R"({"installed":true,"state":"needs_full_disk_access","detail":"y"})"},
      {true, Status{"error", "z", 0}, "Tracking: error",
       R"({"installed":true,"state":"error","detail":"z"})"},
  };
  for (const auto& c : cases) {
    fs::remove(daemon_file());
    fs::remove(status_path(sys.home.path()));
    if (c.installed) std::ofstream(daemon_file()) << "x";
    if (c.record) {
      fs::create_directories(fs::path(status_path(sys.home.path())).parent_path());
      std::ofstream(status_path(sys.home.path())) << status_json(*c.record);
    }
    EXPECT_EQ(status_message(sys.home.path(), now, false), c.text);
    EXPECT_EQ(status_message(sys.home.path(), now, true), c.json);
  }
}

TEST(TrackingCommand, UnknownActionAndMissingArguments) {
  SystemRoot sys;
  auto run_cli = [](std::vector<std::string> args) {
    std::vector<std::string> argv = {KESTROVE_BIN, "tracking"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kestrove_platform::run_capture(argv).value();
  };
  auto r = run_cli({"sideways"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "error: unknown action `sideways` (status, on, off, fda)\n");
  r = run_cli({"run", "--uid", "5"});
  EXPECT_EQ(r.err, "error: --home is required\n");
  r = run_cli({"run", "--home", "/x"});
  EXPECT_EQ(r.err, "error: --uid is required\n");
  r = run_cli({"status", "--json"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "{\"installed\":false,\"state\":\"off\",\"detail\":\"\"}\n");
}

// Apple's event logger is all the tracker reads: on another desktop the status says so without
// naming the Mac, and switching fails at once instead of running the macOS tools.
TEST(TrackingCommand, NotAvailableOffMacOS) {
  SystemRoot sys;
  sys.env.set("KESTROVE_DESKTOP", "freedesktop");
  const std::string line =
      "Whole-computer tracking is not available on this computer (it needs Apple's event "
      "logger).";
  auto status = kestrove_platform::run_capture({KESTROVE_BIN, "tracking"}).value();
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_EQ(status.out, line + "\n");
  for (const char* action : {"on", "off", "fda"}) {
    auto r = kestrove_platform::run_capture({KESTROVE_BIN, "tracking", action}).value();
    EXPECT_EQ(r.exit_status, 1) << action;
    EXPECT_EQ(r.err, "error: " + line + "\n") << action;
    EXPECT_EQ(r.out, "") << action;
  }
  EXPECT_FALSE(fs::exists(daemon_file()));
  EXPECT_FALSE(fs::exists(helper_bundle()));
}

bool root() { return ::geteuid() == 0; }

TEST(TrackingInstall, OnOffUnderASystemRoot) {
  if (!root()) GTEST_SKIP() << "the install script changes owners to root";
  SystemRoot sys;
  std::string home = sys.home.path();
  ASSERT_EQ(cli("on", std::nullopt, std::nullopt, true), 0);
  EXPECT_EQ(read(daemon_file()), daemon_plist(home, ::getuid()));
  EXPECT_EQ(read(helper_stamp_file()), code_stamp());
  EXPECT_EQ(read(helper_bundle() + "/Contents/Info.plist"), helper_info_plist());
  EXPECT_TRUE(fs::exists(helper_executable()));
  EXPECT_EQ(read(helper_bundle() + "/Contents/Resources/AppIcon.icns"), std::string(app_icon));
  EXPECT_TRUE(app_icon.starts_with("icns"));
  EXPECT_FALSE(fs::exists(home + "/.config/tessiva/kestrove/tracker.plist"));  // staged, removed
  std::string calls = read(sys.log);
  EXPECT_NE(calls.find("launchctl [bootstrap] [system] [" + daemon_file() + "]"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("codesign [--force] [--sign] [-]"), std::string::npos) << calls;
  EXPECT_NE(calls.find("lsregister [-f]"), std::string::npos);
  // Root's, and readable by everyone: the user's next `on` and the system settings read them.
  auto expect_root_owned = [](const fs::path& p, unsigned mode) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_EQ(st.st_gid, 0u) << p;
    EXPECT_EQ(st.st_mode & 07777, mode) << p;
  };
  expect_root_owned(daemon_file(), 0644);
  expect_root_owned(helper_bundle(), 0755);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(helper_bundle())) {
    const bool exec_or_dir = entry.is_directory() || entry.path().string() == helper_executable();
    expect_root_owned(entry.path(), exec_or_dir ? 0755 : 0644);
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 4u);  // executable, Info.plist, stamp, icon

  // Current and running: no password asked (a cancelled dialog would fail the action).
  write_status(home, ::getuid(), "running", "ok");
  sys.env.set("KESTROVE_STUB_OSASCRIPT_ADMIN", "cancel");
  std::ofstream(sys.log, std::ios::trunc).close();
  EXPECT_EQ(cli("on", std::nullopt, std::nullopt, true), 0);
  EXPECT_EQ(read(sys.log).find("osascript"), std::string::npos);

  // Off, refused: nothing changes; approved: everything goes.
  EXPECT_EQ(cli("off", std::nullopt, std::nullopt, false), 1);
  EXPECT_TRUE(fs::exists(daemon_file()));
  EXPECT_TRUE(fs::exists(status_path(home)));
  sys.env.set("KESTROVE_STUB_OSASCRIPT_ADMIN", std::nullopt);
  EXPECT_EQ(cli("off", std::nullopt, std::nullopt, false), 0);
  EXPECT_FALSE(fs::exists(daemon_file()));
  EXPECT_FALSE(fs::exists(helper_bundle()));
  EXPECT_FALSE(fs::exists(status_path(home)));
}

// The user's second `on` finds the installation current from the files root left readable,
// and asks for no password (a cancelled dialog would fail it).
TEST(TrackingInstall, SecondOnByTheUserAsksForNoPassword) {
  if (!root()) GTEST_SKIP() << "installing as root for another user needs root";
  SystemRoot sys;
  const uid_t user = 65534;
  std::string home = sys.home.path();
  auto staged = stage(home, user, KESTROVE_BIN);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(with_admin(install_script(*staged), "p"));
  write_status(home, user, "running", "ok");
  TempDir seen;  // the user's own place for the stand-ins' call log and the command's output
  for (const auto& p : {home, seen.path()}) ASSERT_EQ(::chown(p.c_str(), user, user), 0);
  ASSERT_EQ(::chmod(sys.root.path().c_str(), 0755), 0);
  sys.env.set("KESTROVE_STUB_LOG", seen.path() + "/calls.log");
  sys.env.set("KESTROVE_STUB_OSASCRIPT_ADMIN", "cancel");
  const std::string out = seen.path() + "/out";
  const std::string lsregister = std::string(KESTROVE_TOOLS_DIR) + "/lsregister";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
        ::setuid(user) != 0)
      ::_exit(126);
    if (::access(KESTROVE_BIN, X_OK) != 0 || ::access(lsregister.c_str(), X_OK) != 0) ::_exit(125);
    ::execl(KESTROVE_BIN, KESTROVE_BIN, "tracking", "on", "--json", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "the build is out of the other user's reach";
  EXPECT_EQ(WEXITSTATUS(status), 0) << read(out);
  EXPECT_EQ(read(out), "{\"installed\":true,\"state\":\"running\",\"detail\":\"ok\"}\n");
  std::string calls = read(seen.path() + "/calls.log");
  EXPECT_EQ(calls.find("osascript"), std::string::npos) << calls;
  EXPECT_NE(calls.find("lsregister [-f]"), std::string::npos) << calls;  // only re-registered
}

// A file swapped in the user's stage folder while the password dialog is up is caught once
// copied to its root-owned place, before anything is given to root or loaded.
TEST(TrackingInstall, StagedFileChangedAfterStagingFailsBeforeLoading) {
  if (!root()) GTEST_SKIP() << "the install script changes owners to root";
  SystemRoot sys;
  auto exe = std::string(KESTROVE_BIN);
  for (std::string swapped :
       {"Info.plist", "source.sha256", "AppIcon.icns", "../tracker.plist", "program"}) {
    std::ofstream(sys.log, std::ios::trunc).close();
    std::string program = sys.launchd.path() + "/program";
    fs::copy_file(exe, program, fs::copy_options::overwrite_existing);
    auto staged = stage(sys.home.path(), 501, program);
    ASSERT_TRUE(staged);
    std::string path = swapped == "program" ? program : staged->stage + "/" + swapped;
    std::ofstream(path, std::ios::app) << "\n# root code\n";
    auto done = with_admin(install_script(*staged), "p");
    EXPECT_FALSE(done) << swapped;
    EXPECT_FALSE(fs::exists(daemon_file())) << swapped;
    EXPECT_EQ(read(sys.log).find("launchctl [bootstrap]"), std::string::npos) << swapped;
  }
}

// The root run loop against the stand-in logger.
struct RunLoop : ::testing::Test {
  SystemRoot sys;
  TempDir scratch;
  const uid_t user = 65534;
  pid_t start(const std::string& home, std::uint32_t uid) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::string u = std::to_string(uid);
      ::execl(KESTROVE_BIN, KESTROVE_BIN, "tracking", "run", "--home", home.c_str(), "--uid",
              u.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(RunLoop, WritesRunningStatusAndRecordsOwnedByTheUser) {
  if (!root()) GTEST_SKIP() << "the run loop hands its files to another user";
  namespace line = testing::line;
  std::string home = sys.home.path();
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  // A link planted on the way must not be followed.
  fs::create_directories(scratch.path() + "/elsewhere");
  testing::Proc claude{"/opt/homebrew/bin/claude", 4000001, 1, user};
  testing::Proc tool{"/opt/bin/make", 4000002, 4000001, user};
  std::ofstream(scratch.path() + "/lines") << "eslogger starting\n"
                                           << line::exec(claude, {"claude"}, home) << "\n"
                                           << line::exec(tool, {"make", "all"}, home) << "\n";
  sys.env.set("KESTROVE_STUB_ESLOGGER_LINES", scratch.path() + "/lines");
  sys.env.set("KESTROVE_NO_BACKUPS", "");
  pid_t pid = start(home, user);
  std::string activity = home + "/.local/state/tessiva/kestrove/activity.jsonl";
  for (int i = 0; i < 300 && !fs::exists(activity); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(-pid, SIGTERM);
  wait_exit(pid);
  auto status = read_status(home);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "running");
  EXPECT_EQ(status->detail,
            "0 events, 0 from this user, 0 programs started, 0 AI file changes, 0 guesses, 0 "
            "records, 0 repeats hidden (helper's access)");  // written before the first line
  EXPECT_NE(read(activity).find("\"kind\":\"ran\",\"summary\":\"make all\""), std::string::npos)
      << read(activity);
  for (const auto& p : {activity, status_path(home), home + "/.local/state/tessiva/kestrove"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user) << p;
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    }
  }
}

TEST_F(RunLoop, PermissionComplaintsAndMissingLogger) {
  if (!root()) GTEST_SKIP() << "the run loop hands its files to another user";
  std::string home = sys.home.path();
  sys.env.set("KESTROVE_NO_BACKUPS", "");
  sys.env.set("KESTROVE_STUB_ESLOGGER_DENY", "1");
  EXPECT_EQ(wait_exit(start(home, user)), 75);
  auto status = read_status(home);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "needs_full_disk_access");
  EXPECT_NE(status->detail.find("NOT_PERMITTED"), std::string::npos);
  auto logger_calls = [&] {
    std::string calls = read(sys.log);
    std::size_t n = 0;
    for (std::size_t at = calls.find("eslogger [fork]"); at != std::string::npos;
         at = calls.find("eslogger [fork]", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(logger_calls(), 2u);  // both modes tried
  sys.env.set("KESTROVE_TRACKER_MODE", "own");
  EXPECT_EQ(wait_exit(start(home, user)), 75);
  EXPECT_EQ(logger_calls(), 3u);  // one mode only
  sys.env.set("KESTROVE_TRACKER_MODE", std::nullopt);

  fs::remove(sys.root.path() + "/usr/bin/eslogger");
  EXPECT_EQ(wait_exit(start(home, user)), 1);
  EXPECT_EQ(read_status(home)->state, "unsupported");
}

}  // namespace
}  // namespace kestrove::tracker

namespace kestrove::tracker {
namespace {

// The recorder copy runs as the user with the user's groups only, never with root's.
TEST_F(RunLoop, BackupsChildHasTheUsersIdentityAndNoRootGroups) {
  if (!root()) GTEST_SKIP() << "switching users needs root";
  std::string home = sys.home.path();
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  pid_t pid = start(home, user);
  std::string status;
  for (int i = 0; i < 600 && status.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string stat = read(entry.path().string() + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      std::string cmdline = read(entry.path().string() + "/cmdline");
      if (ppid == pid && cmdline.find(std::string("recorder") + '\0' + "run") != std::string::npos)
        status = read(entry.path().string() + "/status");
    }
  }
  ::kill(-pid, SIGTERM);
  wait_exit(pid);
  ASSERT_FALSE(status.empty()) << "no backups child seen";
  auto field = [&](const std::string& name) {
    auto at = status.find("\n" + name + ":");
    auto end = status.find('\n', at + 1);
    return status.substr(at + name.size() + 2, end - at - name.size() - 2);
  };
  EXPECT_EQ(field("Uid"), "\t65534\t65534\t65534\t65534");
  EXPECT_EQ(field("Gid"), "\t65534\t65534\t65534\t65534");
  EXPECT_EQ(field("Groups"), "\t65534 ");
}

}  // namespace
}  // namespace kestrove::tracker
