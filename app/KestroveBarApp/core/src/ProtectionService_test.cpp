// The background-service manager: the launch agent's exact text, skip mode against the real
// daemon, launchctl mode and the systemd user unit against the stand-in tools, the autostart
// entry as a desktop reads it, and what happens to a socket file nobody (or somebody slow)
// answers on.
#include "KestroveBar/ProtectionService.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QXmlStreamReader>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "BarTestSupport.hpp"
#include "KestroveBar/AutostartEntry.hpp"
#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
namespace fs = std::filesystem;

P::Host hostWith(P::Env::Variables vars) {
  P::Host host;
  std::string home = vars["HOME"];
  host.env = P::Env::fixed(std::move(vars), home);
  host.executable = std::nullopt;
  return host;
}

// A home and a short socket path for a service driving the real program.
struct ProtectionFixture {
  std::string dir;
  std::string sock;
  std::string log;
  P::Env::Variables vars;
  explicit ProtectionFixture(const std::string& name) : dir(freshDir(name)) {
    sock = dir + "/d.sock";
    log = dir + "/launchctl.log";
    vars = {{"HOME", dir},
            {"KESTROVE_SOCK", sock},
            {"KESTROVE_BIN", KESTROVE_BIN},
            {"PATH", std::string(KESTROVE_SOURCE_DIR) + "/tools/macos:/usr/bin:/bin"},
            {"KESTROVE_STUB_LAUNCHD_DIR", dir + "/launchd"},
            {"KESTROVE_STUB_LOG", log},
            {"KESTROVE_DESKTOP", "macos"}};
  }
  // The same home on a freedesktop system, with the stand-in systemctl serving `--user` calls.
  void useSystemd() {
    vars["KESTROVE_DESKTOP"] = "freedesktop";
    vars["PATH"] = std::string(KESTROVE_SOURCE_DIR) + "/tools/linux:/usr/bin:/bin";
    vars["KESTROVE_STUB_SYSTEMD_DIR"] = dir + "/systemd";
  }
  // Each logged call whole, as the stand-ins write it.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(log);
    return out;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find("] [")));
    fs::remove(log);
    return out;
  }
};

TEST(ProtectionService, PlistTextIsExactAndParsesWithEscapedValues) {
  const std::string home = "/Users/a&b<c>\"d'e";
  ProtectionService service(hostWith({{"HOME", home}}));
  const std::string binary = "/opt/k&<>\"/kestrove";
  const std::string esc = "/Users/a&amp;b&lt;c&gt;&quot;d'e";
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>com.tessiva.kestrove</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>/opt/k&amp;&lt;&gt;&quot;/kestrove</string>\n"
      "        <string>daemon</string>\n"
      "        <string>--foreground</string>\n"
      "    </array>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n"
      "        <key>HOME</key>\n"
      "        <string>" +
      esc +
      "</string>\n"
      "        <key>KESTROVE_SOCK</key>\n"
      "        <string>" +
      esc +
      "/Library/Application Support/Tessiva/kestrove.sock</string>\n"
      "    </dict>\n"
      "    <key>RunAtLoad</key>\n"
      "    <false/>\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>ProcessType</key>\n"
      "    <string>Background</string>\n"
      "    <key>WorkingDirectory</key>\n"
      "    <string>" +
      esc +
      "/Library/Logs/Tessiva</string>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>" +
      esc +
      "/Library/Logs/Tessiva/daemon.out.log</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>" +
      esc +
      "/Library/Logs/Tessiva/daemon.err.log</string>\n"
      "</dict>\n"
      "</plist>";
  const std::string text = service.launchAgentPlist(binary, false);
  EXPECT_EQ(text, golden);

  QXmlStreamReader xml(QByteArray::fromStdString(text));
  std::vector<std::string> strings;
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"string") {
      strings.push_back(xml.readElementText().toStdString());
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  ASSERT_GE(strings.size(), 5u);
  EXPECT_EQ(strings[1], binary);
  EXPECT_EQ(strings[4], home);
}

TEST(ProtectionService, EscapesTheFourCharactersOnly) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "plain"}, {"a&b", "a&amp;b"},         {"&lt;", "&amp;lt;"},
      {"<>", "&lt;&gt;"}, {"\"q\"", "&quot;q&quot;"}, {"it's", "it's"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(escapePlistText(in), out) << in;
}

TEST(ProtectionService, StartAtLoginSettingDrivesRunAtLoad) {
  ProtectionFixture f("prot-login");
  f.vars["KESTROVE_SKIP_LAUNCHCTL"] = "1";
  ProtectionService service(hostWith(f.vars));
  EXPECT_TRUE(service.loadStartAtLogin());
  writeFile(f.dir + "/Library/Application Support/Tessiva/menubar-settings.json", "{\"other\":7}");
  ASSERT_TRUE(service.setStartAtLogin(false));
  EXPECT_FALSE(service.loadStartAtLogin());
  const std::string plist = readFile(f.dir + "/Library/LaunchAgents/com.tessiva.kestrove.plist");
  EXPECT_NE(plist.find("<key>RunAtLoad</key>\n    <false/>"), std::string::npos);
  EXPECT_NE(plist.find("<key>KeepAlive</key>\n    <true/>"), std::string::npos);
  EXPECT_NE(readFile(f.dir + "/Library/Application Support/Tessiva/menubar-settings.json")
                .find("\"other\":7"),
            std::string::npos);
}

TEST(ProtectionService, MissingProgramWritesNothing) {
  ProtectionFixture f("prot-missing");
  f.vars["KESTROVE_BIN"] = f.dir + "/nope";
  f.vars["PATH"] = f.dir;
  ProtectionService service(hostWith(f.vars));
  auto started = service.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ProtectionError::Kind::binaryMissing);
  EXPECT_EQ(started.error().description(),
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
  EXPECT_FALSE(fs::exists(f.dir + "/Library/LaunchAgents/com.tessiva.kestrove.plist"));
}

// A service in skip mode and the process id of the daemon it started.
std::pair<std::unique_ptr<ProtectionService>, int> skipModeDaemon(ProtectionFixture& f) {
  f.vars["KESTROVE_SKIP_LAUNCHCTL"] = "1";
  auto service = std::make_unique<ProtectionService>(hostWith(f.vars));
  const int pid = service->start() ? service->childPid().value_or(0) : 0;
  return {std::move(service), pid};
}

TEST(ProtectionService, SkipModeRunsOneDaemonAndStopEndsIt) {
  ProtectionFixture f("prot-skip");
  auto [owner, pid] = skipModeDaemon(f);
  ASSERT_GT(pid, 0);
  ProtectionService& service = *owner;
  std::optional<int> first = pid;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.start());
  EXPECT_EQ(service.childPid(), first);
  EXPECT_TRUE(service.socketAnswers());
  EXPECT_TRUE(f.calls().empty());  // launchctl is never run in skip mode
  ASSERT_TRUE(service.stop());
  EXPECT_FALSE(service.childPid());
  EXPECT_NE(::kill(*first, 0), 0);
  EXPECT_FALSE(service.socketAnswers());
}

// The state letter of a process in /proc ('Z' for a zombie), or 0 when it is gone.
char processState(int pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string pidText, name;
  char state = 0;
  in >> pidText >> name >> state;
  return state;
}

// A run of the app that quit and left its daemon behind: the next launch runs a daemon of its
// own (one that lives, not a child that ends at once and lingers as a zombie), and quitting
// ends that daemon and reaps it.
TEST(ProtectionService, NextLaunchRunsItsOwnDaemonAndQuitEndsIt) {
  ProtectionFixture f("prot-relaunch");
  auto [earlier, oldPid] = skipModeDaemon(f);
  ASSERT_GT(oldPid, 0);
  auto [later, newPid] = skipModeDaemon(f);
  ASSERT_GT(newPid, 0) << "the new daemon ended at once";
  EXPECT_NE(newPid, oldPid);
  EXPECT_NE(processState(newPid), 'Z');
  EXPECT_TRUE(later->socketAnswers());
  EXPECT_FALSE(later->outlivesApp());

  EXPECT_TRUE(later->endOwnDaemon());
  EXPECT_EQ(processState(newPid), 0) << "ended and reaped";
  EXPECT_FALSE(later->socketAnswers());
  EXPECT_FALSE(later->endOwnDaemon());
  (void)earlier->endOwnDaemon();  // reaps the daemon the second launch ended
}

TEST(ProtectionService, LaunchctlModeRestartsOnlyAStaleDaemon) {
  ProtectionFixture f("prot-launchd");
  // A copy of the program, so the test can replace it under the running daemon.
  const std::string program = f.dir + "/bin/kestrove";
  fs::create_directories(f.dir + "/bin");
  fs::copy_file(KESTROVE_BIN, program);
  f.vars["KESTROVE_BIN"] = program;
  ProtectionService service(hostWith(f.vars));
  const std::vector<std::string> restart = {"launchctl [print", "launchctl [bootout",
                                            "launchctl [bootstrap", "launchctl [kickstart"};

  ASSERT_TRUE(service.start());
  EXPECT_EQ(f.calls(), restart);
  EXPECT_TRUE(service.socketAnswers());

  // Same program, current stamp: nothing is restarted.
  ASSERT_TRUE(service.start());
  EXPECT_EQ(f.calls(), std::vector<std::string>{"launchctl [print"});

  // The program was replaced (another modification second): a full restart and the wait.
  auto later = fs::last_write_time(program) + std::chrono::seconds(5);
  fs::last_write_time(program, later);
  ASSERT_TRUE(service.start());
  EXPECT_EQ(f.calls(), restart);
  EXPECT_TRUE(service.socketAnswers());

  ASSERT_TRUE(service.stop());
  EXPECT_EQ(f.calls(), std::vector<std::string>{"launchctl [bootout"});
  EXPECT_TRUE(waitFor([&] { return !service.socketAnswers(); }, 30000));
}

// A launchctl whose bootstrap always fails with the given text; every call is logged.
std::string failingLaunchctl(const std::string& dir, const std::string& message) {
  const std::string bin = dir + "/fakebin";
  writeFile(bin + "/launchctl",
            "#!/bin/sh\necho \"launchctl [$1\" >> \"$KESTROVE_STUB_LOG\"\n"
            "case \"$1\" in bootstrap) echo '" +
                message + "' >&2; exit 5;; print) exit 113;; esac\nexit 0\n");
  fs::permissions(bin + "/launchctl", fs::perms::owner_all);
  return bin;
}

TEST(ProtectionService, BootstrapFailuresToleratedOrReported) {
  ProtectionFixture f("prot-boot");
  // A daemon already answering on the socket, started by a skip-mode service.
  auto daemonVars = f.vars;
  daemonVars["KESTROVE_SKIP_LAUNCHCTL"] = "1";
  ProtectionService daemon(hostWith(daemonVars));
  ASSERT_TRUE(daemon.start());

  struct Row {
    std::string message;
    bool ok;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"Bootstrap failed: 5: Input/output error",
       true,
       {"launchctl [print", "launchctl [bootout", "launchctl [bootstrap", "launchctl [kickstart"}},
      {"Bootstrap failed: 1: Operation not permitted",
       false,
       {"launchctl [print", "launchctl [bootout", "launchctl [bootstrap"}},
  };
  for (const auto& row : rows) {
    auto vars = f.vars;
    vars["PATH"] = failingLaunchctl(f.dir, row.message) + ":/usr/bin:/bin";
    ProtectionService service(hostWith(vars));
    auto started = service.start();
    EXPECT_EQ(started.has_value(), row.ok) << row.message;
    if (!row.ok) {
      EXPECT_EQ(started.error().kind, ProtectionError::Kind::launchctlFailed);
      EXPECT_NE(started.error().detail.find("Operation not permitted"), std::string::npos);
      EXPECT_EQ(started.error().description(), "Could not set Tessiva Kestrove to start at login.");
    }
    EXPECT_EQ(f.calls(), row.calls) << row.message;
  }
  // The live daemon's socket survived the stale-socket checks of both runs.
  EXPECT_TRUE(daemon.socketAnswers());
  ASSERT_TRUE(daemon.stop());
}

P::Host appHost(P::Env::Variables vars, std::string app) {
  P::Host host = hostWith(std::move(vars));
  host.executable = std::move(app);
  return host;
}

std::string userCall(std::string_view verb, std::string_view unit = {}) {
  std::string line = "systemctl [--user] [" + std::string(verb) + "]";
  if (!unit.empty()) line += " [" + std::string(unit) + "]";
  return line;
}

TEST(ProtectionService, SystemdModeDrivesTheUserUnitAndTheAutostartEntry) {
  ProtectionFixture f("prot-systemd");
  f.useSystemd();
  const std::string app = "/opt/Tessiva Kestrove/Tessiva Kestrove";
  const std::string unit = "com.tessiva.kestrove.service";
  const std::string unitFile = f.dir + "/.config/systemd/user/" + unit;
  const std::string entry = f.dir + "/.config/autostart/com.tessiva.kestrove.desktop";
  const std::string logs = f.dir + "/Library/Logs/Tessiva";
  const std::string program = fs::canonical(KESTROVE_BIN).string();
  f.vars["KESTROVE_BIN"] = program;
  ProtectionService service(appHost(f.vars, app));

  ASSERT_TRUE(service.start());
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{
                userCall("show-environment"), userCall("is-active") + " [--quiet] [" + unit + "]",
                userCall("daemon-reload"), userCall("enable", unit), userCall("restart", unit)}));
  EXPECT_TRUE(service.socketAnswers());
  EXPECT_EQ(readFile(unitFile),
            "[Unit]\nDescription=Tessiva Kestrove approval helper\n\n[Service]\n"
            "ExecStart=\"" +
                program +
                "\" \"daemon\" \"--foreground\"\n"
                "Environment=\"HOME=" +
                f.dir + "\" \"KESTROVE_SOCK=" + f.sock +
                "\"\n"
                "WorkingDirectory=" +
                logs +
                "\n"
                "StandardOutput=append:" +
                logs +
                "/daemon.out.log\n"
                "StandardError=append:" +
                logs +
                "/daemon.err.log\n"
                "Restart=always\nRestartSec=2\n\n[Install]\nWantedBy=default.target\n");
  for (const char* name : {"/daemon.out.log", "/daemon.err.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((logs + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_FALSE(fs::exists(f.dir + "/Library/LaunchAgents"));
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    auto verified = kestrove_platform::run_capture({"systemd-analyze", "verify", unitFile});
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->exit_status, 0) << verified->err;
  } else {
    ADD_FAILURE() << "systemd-analyze is not installed (scripts/setup installs systemd)";
  }

  // Running the current program already: only asked, never restarted.
  ASSERT_TRUE(service.start());
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{userCall("show-environment"),
                                      userCall("is-active") + " [--quiet] [" + unit + "]"}));

  // The login switch: the unit's start with the session and the app's autostart entry.
  ASSERT_TRUE(service.setStartAtLogin(false));
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{userCall("show-environment"), userCall("disable", unit)}));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NE(readFile(f.dir + "/systemd/" + unit + ".json").find("\"enabled\":false"),
            std::string::npos);
  ASSERT_TRUE(service.setStartAtLogin(true));
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{userCall("show-environment"), userCall("enable", unit)}));
  EXPECT_EQ(readFile(entry),
            "[Desktop Entry]\nType=Application\nName=Tessiva Kestrove\n"
            "Exec=\"/opt/Tessiva Kestrove/Tessiva Kestrove\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  // Off means the unit is stopped: nothing answers afterwards.
  ASSERT_TRUE(service.stop());
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{userCall("show-environment"), userCall("stop", unit)}));
  EXPECT_FALSE(service.socketAnswers());
}

TEST(ProtectionService, SystemdModeWithoutAManagerSaysSoPlainly) {
  ProtectionFixture f("prot-nomanager");
  f.useSystemd();
  f.vars.erase("KESTROVE_STUB_SYSTEMD_DIR");  // the stand-in then fails as with no session bus
  ProtectionService service(appHost(f.vars, "/opt/kestrove-app"));
  const std::string text = "no service manager: run `kestrove daemon` yourself";

  auto started = service.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ProtectionError::Kind::noServiceManager);
  EXPECT_EQ(started.error().description(), text);
  EXPECT_FALSE(service.socketAnswers());
  auto stopped = service.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().description(), text);
  auto login = service.setStartAtLogin(true);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().description(), text);
  // Turning the start at login off needs no manager: nothing will start.
  EXPECT_TRUE(service.setStartAtLogin(false));
  EXPECT_FALSE(fs::exists(f.dir + "/.config/autostart/com.tessiva.kestrove.desktop"));
  for (const auto& line : f.lines()) {
    EXPECT_EQ(line, userCall("show-environment"));  // nothing else was tried
  }
}

// With no service manager the person runs `kestrove daemon` by hand: the switch then reads it as
// on, and turning it off ends that daemon instead of repeating the hint to start one.
TEST(ProtectionService, WithoutAManagerADaemonRunByHandIsOnAndOffEndsIt) {
  ProtectionFixture f("prot-byhand");
  auto [byHand, daemon] = skipModeDaemon(f);  // stands for the person's own terminal
  ASSERT_GT(daemon, 0);
  P::Env env = P::Env::fixed(f.vars, f.dir);
  ASSERT_TRUE(waitFor([&] {
    auto stamp = P::KestrovePaths::readDaemonStamp(env);
    return stamp && stamp->pid == daemon;
  }));
  f.vars.erase("KESTROVE_SKIP_LAUNCHCTL");
  f.useSystemd();
  f.vars.erase("KESTROVE_STUB_SYSTEMD_DIR");
  ProtectionService service(appHost(f.vars, "/opt/kestrove-app"));

  ASSERT_TRUE(service.start());
  EXPECT_TRUE(service.socketAnswers());
  ASSERT_TRUE(service.stop());
  EXPECT_FALSE(service.socketAnswers());
  EXPECT_TRUE(waitFor([&] { return !byHand->childPid(); }));
  // Nothing runs now, and nothing can start one: the hint is the truth again.
  auto started = service.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ProtectionError::Kind::noServiceManager);
}

TEST(ProtectionService, AutostartEntryRunsTheAppAsADesktopReadsIt) {
  EXPECT_EQ(autostartEntry("relative/app"), std::nullopt);
  EXPECT_EQ(autostartEntry("/opt/a\nb"), std::nullopt);
  EXPECT_EQ(desktopExecArgument("/a%b"), "\"/a%%b\"");
  if (::access("/usr/bin/gio", X_OK) != 0) {
    GTEST_SKIP() << "gio is not installed (scripts/setup installs libglib2.0-bin)";
  }
  // Every character the entry escapes, in a real folder, launched by GLib's own reader.
  const std::string dir = freshDir("prot-autostart");
  const std::string folder = dir + "/a b\"c$d`e`f\\g";
  const std::string program = folder + "/app";
  const std::string ran = dir + "/ran";
  writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  auto entry = autostartEntry(program);
  ASSERT_TRUE(entry);
  writeFile(dir + "/entry.desktop", *entry);
  auto launched = kestrove_platform::run_capture({"gio", "launch", dir + "/entry.desktop"});
  ASSERT_TRUE(launched);
  ASSERT_EQ(launched->exit_status, 0) << launched->err;
  ASSERT_TRUE(waitFor([&] { return readFile(ran) == program; })) << readFile(ran);
}

TEST(ProtectionService, SkipModeStopEndsTheStampedDaemonOfAnEarlierRun) {
  ProtectionFixture f("prot-stamped");
  // The earlier run's daemon; that service object stands for the earlier app's process.
  auto [earlier, daemon] = skipModeDaemon(f);
  ASSERT_GT(daemon, 0);
  P::Env env = P::Env::fixed(f.vars, f.dir);
  ASSERT_TRUE(waitFor([&] {
    auto stamp = P::KestrovePaths::readDaemonStamp(env);
    return stamp && stamp->pid == daemon;
  }));
  const std::string stampFile = P::KestrovePaths::stateDirectory(env) + "/daemon.json";
  const std::string stamp = readFile(stampFile);

  // A stamp naming another process of ours: never signalled, and off is not claimed.
  auto other = kestrove_platform::start_background({"/bin/sleep", "600"}, {});
  ASSERT_TRUE(other);
  std::string forged = stamp;
  const std::string pidText = "\"pid\":" + std::to_string(daemon);
  ASSERT_NE(forged.find(pidText), std::string::npos) << forged;
  forged.replace(forged.find(pidText), pidText.size(), "\"pid\":" + std::to_string(*other));
  writeFile(stampFile, forged);
  ProtectionService later(hostWith(f.vars));  // the app after a restart: no child of its own
  auto refused = later.stop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProtectionError::Kind::other);
  EXPECT_TRUE(kestrove_platform::child_running(*other));
  EXPECT_TRUE(later.socketAnswers());
  kestrove_platform::end_child(*other, std::chrono::seconds(5));

  // The true stamp: the daemon ends and nothing answers.
  writeFile(stampFile, stamp);
  ASSERT_TRUE(later.stop());
  EXPECT_FALSE(later.socketAnswers());
  // Its last threads may still be on their way out; then its parent reaps it.
  EXPECT_TRUE(waitFor([&] { return !earlier->childPid(); }));
}

int listeningSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

TEST(ProtectionService, StaleSocketRemovedOnlyWhenRefused) {
  ProtectionFixture f("prot-stale");
  ProtectionService service(hostWith(f.vars));

  // Alive but slow: accepts connections (backlog) and never answers the ping.
  int slow = listeningSocket(f.sock);
  service.removeStaleSocket();
  EXPECT_TRUE(fs::exists(f.sock));
  ::close(slow);

  // Left by a dead daemon: connecting is refused, the file goes.
  ASSERT_TRUE(fs::exists(f.sock));
  service.removeStaleSocket();
  EXPECT_FALSE(fs::exists(f.sock));

  // Not a socket at all: left alone.
  writeFile(f.sock, "x");
  service.removeStaleSocket();
  EXPECT_TRUE(fs::exists(f.sock));
  fs::remove(f.sock);

  // The wait gives up with the person's sentence and clears the dead socket on the way.
  ::close(listeningSocket(f.sock));
  auto waited = service.waitForSocket(std::chrono::duration<double>(0.3));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().description(),
            "Protection did not start. Try Turn on protection again.");
  EXPECT_FALSE(fs::exists(f.sock));
}

}  // namespace
}  // namespace KestroveBar
