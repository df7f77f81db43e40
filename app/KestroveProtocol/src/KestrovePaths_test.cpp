// The app's folders and files, the move prompt, the version text, Full Disk Access and the
// current-daemon check against a running daemon's stamp.

#include "KestroveProtocol/KestrovePaths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "KestroveProtocol/JsonLinesClient.hpp"
#include "KestroveProtocol/MacSetupStatus.hpp"
#include "TestSupport.hpp"
#include "kestrove_platform/privacy.hpp"

namespace KestroveProtocol {
namespace {

namespace fs = std::filesystem;
using namespace KestrovePaths;
using testing::TempDir;
using testing::writeFile;

// Each case pairs a fixed environment with an account home to fall back on. An empty HOME or
// KESTROVE_STATE_DIR counts as unset, so the third case ends up under /acct with the default audit
// folder.
TEST(KestrovePathsTest, FoldersAndFiles) {
  struct Case {
    const char* name;
    Env env;
    std::string home;
    // Kept apart from home because KESTROVE_STATE_DIR moves the audit folder alone: in the second
    // case it is /tmp/x while the logs, support and state folders stay under /Users/me.
    std::string audit;
  } cases[] = {
      {"HOME", Env::fixed({{"HOME", "/Users/me"}}, "/acct"), "/Users/me",
       "/Users/me/Library/Logs/Tessiva/kestrove"},
      {"state folder set",
       Env::fixed({{"HOME", "/Users/me"}, {"KESTROVE_STATE_DIR", "/tmp/x"}}, "/acct"), "/Users/me",
       "/tmp/x"},
      {"HOME empty: the account's home",
       Env::fixed({{"HOME", ""}, {"KESTROVE_STATE_DIR", ""}}, "/acct"), "/acct",
       "/acct/Library/Logs/Tessiva/kestrove"},
  };
  for (const auto& c : cases) {
    const Env& e = c.env;
    const std::string& h = c.home;
    EXPECT_EQ(homeDirectory(e), h) << c.name;
    EXPECT_EQ(auditDirectory(e), c.audit) << c.name;
    EXPECT_EQ(auditLogURL(e), c.audit + "/audit.jsonl") << c.name;
    EXPECT_EQ(supportDirectory(e), h + "/Library/Application Support/Tessiva") << c.name;
    EXPECT_EQ(logsDirectory(e), h + "/Library/Logs/Tessiva") << c.name;
    EXPECT_EQ(stateDirectory(e), h + "/.local/state/tessiva/kestrove") << c.name;
    EXPECT_EQ(userConfigDirectory(e), h + "/.config/tessiva/kestrove") << c.name;
    EXPECT_EQ(userPolicyURL(e), h + "/.config/tessiva/kestrove/policy.yaml") << c.name;
    EXPECT_EQ(launchAgentPlistURL(e), h + "/Library/LaunchAgents/com.tessiva.kestrove.plist")
        << c.name;
    EXPECT_EQ(pauseStateURL(e), h + "/Library/Application Support/Tessiva/menubar-pause.json")
        << c.name;
    EXPECT_EQ(settingsURL(e), h + "/Library/Application Support/Tessiva/menubar-settings.json")
        << c.name;
    // Checks agreement, not a location: the app's path and the client's default must name the same
    // socket under each environment.
    EXPECT_EQ(socketPath(e), JsonLinesClient::defaultSocketPath(e)) << c.name;
    // Comparing vectors checks the order of the candidates as well as their paths.
    EXPECT_EQ(mcpConfigCandidates(e),
              (std::vector<std::string>{
                  h + "/Library/Application Support/Claude/claude_desktop_config.json",
                  h + "/.claude.json", h + "/.cursor/mcp.json", h + "/.codex/config.toml",
                  h + "/.config/Claude/claude_desktop_config.json"}))
        << c.name;
    // The flag picks the macOS list. Only the fifth entry differs from the list for other systems
    // below.
    EXPECT_EQ(OnboardingFolders::defaultGuardPaths(e, true),
              (std::vector<std::string>{h, h + "/.ssh", h + "/.env", h + "/.aws",
                                        "/Library/Keychains", "/etc"}))
        << c.name;
    // No /Library outside macOS: the saved passwords live in the login keyrings.
    EXPECT_EQ(OnboardingFolders::defaultGuardPaths(e, false),
              (std::vector<std::string>{h, h + "/.ssh", h + "/.env", h + "/.aws",
                                        h + "/.local/share/keyrings", "/etc"}))
        << c.name;
    EXPECT_EQ(OnboardingFolders::documentsPath(e), h + "/Documents") << c.name;
  }
  // A trailing slash in HOME must not double up: "/h/" joins to "/h/Library", not "/h//Library".
  EXPECT_EQ(MacSetupStatus::persistenceURL(Env::fixed({{"HOME", "/h/"}}, "")),
            "/h/Library/Application Support/Tessiva/mac-setup.json");

  TempDir dir;
  EXPECT_TRUE(ensureDirectory(dir / "a/b/c"));
  // A folder that already exists counts as success, so a caller can ask for it before each write,
  // as MacSetupStatus::save does.
  EXPECT_TRUE(ensureDirectory(dir / "a/b/c"));
  writeFile(dir / "file", "");
  // A regular file stands where a parent folder is needed, and the failure comes back as false.
  EXPECT_FALSE(ensureDirectory(dir / "file/sub"));
}

// Downloads and Desktop are matched under the home passed in, while Documents is left alone. The
// last two true cases are an app run from a mounted disk image and one that macOS runs from a
// translocated copy.
TEST(KestrovePathsTest, MovePromptAndVersion) {
  struct Case {
    const char* path;
    bool move;
  } cases[] = {
      {"/Applications/Tessiva Kestrove.app", false},
      {"/Users/me/Applications/Tessiva Kestrove.app", false},
      {"/Users/me/Downloads/Tessiva Kestrove.app", true},
      {"/Users/me/Desktop/Tessiva Kestrove.app", true},
      {"/Users/me/Documents/Tessiva Kestrove.app", false},
      {"/Volumes/Tessiva Kestrove/Tessiva Kestrove.app", true},
      {"/private/var/folders/x/AppTranslocation/1/d/Tessiva Kestrove.app", true},
      {"/users/me/downloads/Tessiva Kestrove.app", false},  // prefixes are case-sensitive
  };
  for (const auto& c : cases)
    EXPECT_EQ(MovePrompt::needsMove(c.path, "/Users/me"), c.move) << c.path;

  // A build equal to the version is dropped, so "1.2.0" is not shown twice. Build 77 differs in
  // the next case and is added, followed by the third field.
  EXPECT_EQ(fullVersion({"1.2.0", "1.2.0", std::nullopt}), "1.2.0");
  EXPECT_EQ(fullVersion({"1.2.0", "77", "abc123"}), "1.2.0 \u00b7 build 77 \u00b7 abc123");
  EXPECT_EQ(fullVersion({std::nullopt, std::nullopt, std::nullopt}), "0.1.0");
  EXPECT_EQ(fullVersion(), "0.1.0");  // this build's constants
}

// The order of the writes matters. The home copy comes first, to show that it satisfies
// hasFullDiskAccess but not the setup probe; the copy under root then turns the probe on.
TEST(KestrovePathsTest, FullDiskAccessProbesOpenThePrivacyDatabase) {
  TempDir dir;
  Host host;
  host.env = Env::fixed({{"HOME", dir / "home"}}, "/acct");
  // Moves absolute system paths under the temporary folder, so the result does not depend on the
  // machine's own /Library.
  host.systemRoot = dir / "root";
  // Access is judged by really opening the file, so a missing database reads as no access.
  host.canReadProtected = kestrove_platform::opens_for_reading;
  EXPECT_FALSE(hasFullDiskAccess(host));
  EXPECT_FALSE(MacSetupStatus::probe(host).fullDiskAccess);
  writeFile(dir / "home/Library/Application Support/com.apple.TCC/TCC.db", "db");
  EXPECT_TRUE(hasFullDiskAccess(host));
  // The setup status looks at the system-wide copy only.
  EXPECT_FALSE(MacSetupStatus::probe(host).fullDiskAccess);
  writeFile(dir / "root/Library/Application Support/com.apple.TCC/TCC.db", "db");
  EXPECT_EQ(MacSetupStatus::probe(host), (MacSetupStatus{false, true, false}));
  // Linux has no such permission.
  EXPECT_TRUE(kestrove_platform::full_disk_access("/nonexistent"));
  EXPECT_FALSE(kestrove_platform::opens_for_reading(dir / "missing"));
}

// The reader always says yes, so a probe gives {false, true, false}. No stored text below holds
// those values, which makes a fallback to the probe distinguishable from a successful read.
TEST(KestrovePathsTest, MacSetupStatusIsStoredAndReadStrictly) {
  TempDir dir;
  Host host;
  host.env = Env::fixed({{"HOME", dir / "home"}}, "/acct");
  host.canReadProtected = [](const std::string&) { return true; };
  // The fields stand in the order systemExtension, fullDiskAccess, networkFilter.
  const MacSetupStatus probed{false, true, false};
  EXPECT_EQ(MacSetupStatus::load(host), probed);  // nothing stored
  const std::string file = MacSetupStatus::persistenceURL(host.env);
  // An unknown key is ignored, but a missing key or a 1 in place of true rejects the whole file.
  // The second case therefore loses its stored systemExtension and shows the probed values.
  struct Case {
    const char* stored;
    MacSetupStatus loaded;
  } cases[] = {
      {R"({"systemExtension":true,"fullDiskAccess":false,"networkFilter":false,"x":1})",
       {true, false, false}},
      {R"({"systemExtension":true,"fullDiskAccess":false})", probed},
      {R"({"systemExtension":1,"fullDiskAccess":false,"networkFilter":false})", probed},
      {"not json", probed},
  };
  for (const auto& c : cases) {
    writeFile(file, c.stored);
    EXPECT_EQ(MacSetupStatus::load(host), c.loaded) << c.stored;
  }
  // Full Disk Access is off here and on in the probe, so an equal result must have come from the
  // file.
  const MacSetupStatus saved{true, false, true};
  saved.save(host.env);
  EXPECT_EQ(MacSetupStatus::load(host), saved);
  // Holds although fullDiskAccess is false; the list of available steps checked below is empty.
  EXPECT_TRUE(saved.allOn());
  EXPECT_FALSE(saved.partlyProtected());

  EXPECT_EQ(allCases<MacSetupStep>().size(), 3u);
  EXPECT_TRUE(availableMacSetupSteps().empty());
  // Raw values are case-sensitive: the step is spelled with a small f.
  EXPECT_EQ(fromRawValue<MacSetupStep>("FullDiskAccess"), std::nullopt);
  EXPECT_EQ(title(MacSetupStep::fullDiskAccess), "Grant Full Disk Access");
  EXPECT_EQ(deepLink(MacSetupStep::networkFilter), MacSetupStatus::systemExtensionLink);
  EXPECT_TRUE(isOn(MacSetupStep::networkFilter, saved));
  EXPECT_FALSE(isOn(MacSetupStep::fullDiskAccess, saved));
}

TEST(KestrovePathsTest, DaemonIsCurrentFollowsTheRunningDaemonsStamp) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string program = dir / "bin/kestrove";
  fs::create_directories(dir / "bin");
  // Works on a copy because the test later changes the program's modification time.
  fs::copy_file(KESTROVE_BIN, program);
  fs::create_symlink(program, dir / "link");
  // A private socket and home keep this daemon apart from one already running for the user.
  const std::string socket = dir / "run/k.sock";
  Env env = Env::fixed({{"HOME", home}}, "/acct");
  EXPECT_FALSE(daemonIsCurrent(env, program));  // no stamp yet

  testing::Daemon daemon(program, {"daemon", "--foreground"},
                         {{"HOME", home}, {"KESTROVE_SOCK", socket}, {"PATH", "/usr/bin:/bin"}});
  // The daemon starts in its own time, so the stamp is checked only after it has answered a ping.
  // Each attempt uses a fresh client.
  ASSERT_TRUE(testing::eventually([&] {
    JsonLinesClient probe(socket);
    return probe.connect(0.5) && probe.ping();
  }));
  EXPECT_TRUE(daemonIsCurrent(env, program));
  EXPECT_TRUE(daemonIsCurrent(env, dir / "link"));  // through a link to the stamped file
  // Resolves to another name in the same folder, which is not the stamped program.
  EXPECT_FALSE(daemonIsCurrent(env, dir / "bin/../bin/other"));

  // Touched: same size, newer time.
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // Both stat's st_mtime and utime count whole seconds, so the shift must be at least one second
  // to show. The size stays equal, which leaves the time alone to tell the files apart.
  utimbuf times{st.st_atime, st.st_mtime + 10};
  ASSERT_EQ(::utime(program.c_str(), &times), 0);
  EXPECT_FALSE(daemonIsCurrent(env, program));

  // Stamps the app cannot trust.
  const std::string stamp = stateDirectory(env) + "/daemon.json";
  // A length given as text, a missing length, a JSON array and an empty file must all answer
  // false.
  for (const std::string& text :
       {R"({"exe":")" + program + R"(","exe_len":"1","exe_mtime":1})",
        R"({"exe":")" + program + R"(","exe_mtime":1})", std::string("[]"), std::string("")}) {
    writeFile(stamp, text);
    EXPECT_FALSE(daemonIsCurrent(env, program)) << text;
  }
  // Read again because utime changed the time; the first result still holds the old one. With
  // matching values, a stamp of just these three fields is accepted, even when the daemon did not
  // write it.
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  writeFile(stamp, R"({"exe":")" + program + R"(","exe_len":)" + std::to_string(st.st_size) +
                       R"(,"exe_mtime":)" + std::to_string(st.st_mtime) + "}");
  EXPECT_TRUE(daemonIsCurrent(env, program));
}

}  // namespace
}  // namespace KestroveProtocol
