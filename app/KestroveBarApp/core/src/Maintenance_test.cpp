/*
 * Drives the store's maintenance actions and its daily update check end to end, with the real
 * program, small shell scripts or a scripted runner standing behind them. Each test builds a store
 * on a home folder of its own and calls an action. Actions that run in the background are then
 * polled with `waitFor`, because their results reach the store as queued calls on its own thread.
 * Timers are off, so a periodic step happens only when a test calls `tick`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <fstream>
#include <mutex>

#include "BarTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::freshDir;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

class MaintenanceTest : public ::testing::Test {
 protected:
  using Vars = std::map<std::string, std::string, std::less<>>;
  void SetUp() override {
    home = freshDir(std::string("maint-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // `PATH` names a folder under the test's home, so a program installed on the machine is not
  // picked up by name; `bin` decides which program is meant.
  Vars vars(const std::string& bin) {
    return {{"HOME", home},
            {"KESTROVE_NO_AUTOSTART", "1"},
            {"KESTROVE_STATE_DIR", home + "/state"},
            {"KESTROVE_BIN", bin},
            {"PATH", home + "/empty"}};
  }
  // The refresh hook captures the fixture and counts its calls in `refreshes`, which lets a test
  // wait for the end of an action that reports in no other way.
  std::unique_ptr<KestroveStore> store(const Vars& v) {
    P::Host host;
    host.env = P::Env::fixed(v, home);
    host.executable = std::nullopt;
    StoreSeams seams;
    seams.env = host.env;
    seams.timers = false;
    seams.runner = cliRunner(host);
    auto s = std::make_unique<KestroveStore>(std::move(seams));
    s->refreshDashboard = [this](KestroveStore&) { ++refreshes; };
    return s;
  }
  // Runs the real program with the test's environment.
  std::string run(const Vars& v, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env;
    for (const auto& [k, value] : v)
      env.insert(QString::fromStdString(k), QString::fromStdString(value));
    // Replaces the `PATH` from `vars`, since inserting an existing name overwrites its value.
    env.insert("PATH", "/usr/bin:/bin");
    process.setProcessEnvironment(env);
    process.start(KESTROVE_BIN, arguments);
    process.waitForFinished(20000);
    return process.readAllStandardOutput().toStdString();
  }
  std::string home;
  int refreshes = 0;
};

TEST_F(MaintenanceTest, LogVerifyShowsTheProgramsReportAndNoticesAChangedByte) {
  const Vars v = vars(KESTROVE_BIN);
  // Three checks give the log several entries, with `ls` in the first one, which the tampering
  // step below relies on.
  for (const char* command : {"ls", "cat ~/.ssh/id_rsa", "echo hi"}) {
    run(v, {"check", "--json", "--shell", command});
  }
  const std::string log = home + "/state/audit.jsonl";
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::string direct = run(v, {"log", "verify"});
  auto s = store(v);
  s->refreshAuditFeed();
  s->verifyActivityLog();
  ASSERT_TRUE(waitFor([&] { return s->logVerifyMessage().has_value(); }, 20000));
  std::string trimmed = direct;
  // The store shows the report without its trailing newline, so the direct output is cut the same
  // way. The cast is needed because `std::isspace` is undefined for negative `char` values.
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
    trimmed.pop_back();
  }
  EXPECT_EQ(*s->logVerifyMessage(), trimmed);
  // Reading the same log again keeps the report; once the log grows, the count in it is stale
  // and the line goes until the next check.
  s->refreshAuditFeed();
  EXPECT_EQ(s->logVerifyMessage(), trimmed);
  run(v, {"check", "--json", "--shell", "pwd"});
  s->refreshAuditFeed();
  EXPECT_FALSE(s->logVerifyMessage().has_value());

  // One byte of the first entry changes: the chain no longer holds.
  std::string text = readFile(log);
  const auto at = text.find("\"ls");
  ASSERT_NE(at, std::string::npos);
  // `at` is the opening quote, so `at + 1` is the `l`: `"ls` becomes `"Ls`. The length and the
  // JSON syntax stay intact, which leaves the content as the only thing that differs.
  text[at + 1] = 'L';
  writeFile(log, text);
  auto again = store(v);
  again->verifyActivityLog();
  ASSERT_TRUE(waitFor([&] { return again->logVerifyMessage().has_value(); }, 20000));
  EXPECT_NE(*again->logVerifyMessage(), trimmed);
  EXPECT_FALSE(again->logVerifyMessage()->empty());
}

TEST_F(MaintenanceTest, EmptyVerifyOutputGetsTheDefaultLine) {
  const std::string fake = home + "/bin/kestrove";
  // The script succeeds and prints nothing, so the run counts as finished with empty text, and
  // that is the branch that falls back to the fixed line.
  writeFile(fake, "#!/bin/sh\nexit 0\n");
  ::chmod(fake.c_str(), 0755);
  auto s = store(vars(fake));
  s->verifyActivityLog();
  ASSERT_TRUE(waitFor([&] { return s->logVerifyMessage().has_value(); }, 10000));
  EXPECT_EQ(*s->logVerifyMessage(), "Check that the activity log hasn't been changed");
}

TEST_F(MaintenanceTest, CommandLineToolLandsWithMode0755) {
  Vars v = vars(KESTROVE_BIN);
  v["KESTROVE_CLI_DIR"] = home + "/cli";
  std::filesystem::create_directories(home + "/cli");
  auto s = store(v);
  s->installCommandLineTool();
  // The install runs on the calling thread, so the message can be read at once, without `waitFor`.
  EXPECT_EQ(s->lastMessage(), "Command-line tool installed.");
  struct stat st {};
  ASSERT_EQ(::stat((home + "/cli/kestrove").c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an extra one of
  // these would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0755);
  EXPECT_EQ(std::filesystem::file_size(home + "/cli/kestrove"),
            std::filesystem::file_size(KESTROVE_BIN));
}

TEST_F(MaintenanceTest, UninstallOfTheMcpWrappingStartsOnlyAfterTheHooksAreRemoved) {
  const std::string fake = home + "/bin/kestrove";
  const std::string trace = home + "/trace.txt";
  // The pause between `start` and `end` makes an overlap visible: an MCP run begun too early would
  // write `mcp` before `end`. `sleep` has its full path because `PATH` holds no system folders.
  writeFile(fake,
            "#!/bin/sh\n"
            "if [ \"$*\" = uninstall ]; then echo start >>'" +
                trace + "'; /bin/sleep 0.4; echo end >>'" + trace +
                "'; echo 'Hooks removed.'; fi\n"
                "if [ \"$*\" = 'uninstall --mcp' ]; then echo mcp >>'" +
                trace + "'; fi\n");
  ::chmod(fake.c_str(), 0755);
  auto s = store(vars(fake));
  s->setConfirmUninstallAll(true);
  s->uninstallAll();
  EXPECT_FALSE(s->confirmUninstallAll());
  EXPECT_EQ(s->lastMessage(), "Disconnecting…");
  // Only the callback of the second run calls the refresh hook, so a count of 1 means both runs
  // are over and the trace is complete.
  ASSERT_TRUE(waitFor([&] { return refreshes == 1; }, 10000));
  EXPECT_EQ(readFile(trace), "start\nend\nmcp\n");
  // The MCP run's outcome is not shown; the message still comes from the hooks' removal.
  EXPECT_EQ(s->lastMessage(), "Hooks removed.");
}

TEST_F(MaintenanceTest, UpdatesAndGuide) {
  auto s = store(vars(KESTROVE_BIN));
  // The real program's check answers, whatever it says: never a line that stays unchanged.
  s->checkForUpdates();
  // The mark is set before the run starts, and the answer arrives as a queued call, so it cannot
  // have replaced the mark yet.
  EXPECT_EQ(s->updateCheckMessage(), "\u2026");
  ASSERT_TRUE(waitFor([&] { return s->updateCheckMessage() != "\u2026"; }, 60000));
  EXPECT_FALSE(s->updateCheckMessage().empty());
  const auto candidates = s->readmeCandidates();
  ASSERT_FALSE(candidates.empty());
  // The working directory's guide is added after the places derived from the program's own path,
  // so it is the last one tried.
  EXPECT_EQ(candidates.back(), (std::filesystem::current_path() / "README.md").string());
}

// The app runs the program's gated daily check while the switch is on and the build can check,
// at most once an hour; a build without the release key, or the program saying it has none,
// takes the check off offer for good.
TEST_F(MaintenanceTest, DailyUpdateCheckRunsWhileOnAndNeverWithoutAKey) {
  // The runner is called on a pool thread while the test reads `runs` and rewrites `answer`, so
  // both are shared under this lock.
  std::mutex mutex;
  std::vector<std::vector<std::string>> runs;
  std::string answer =
      R"({"status":"available","message":"Tessiva Kestrove 0.2.0 is ready to install.",)"
      R"("current":"0.1.0","latest":"0.2.0","kind":"cli"})";
  testing::MovableClock clock{std::chrono::system_clock::from_time_t(1'800'000'000)};
  auto make = [&](bool key) {
    StoreSeams seams;
    seams.env = P::Env::fixed(vars("/nonexistent"), home);
    seams.clock = &clock;
    seams.timers = false;
    seams.releaseKeyBuiltIn = key;
    // `answer` is captured by reference, so a later change to it reaches a store that already
    // exists.
    seams.runner = [&](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      runs.push_back(argv);
      CliOutcome outcome;
      outcome.finished = CliOutcome::Finished{0, answer, ""};
      return outcome;
    };
    return std::make_unique<KestroveStore>(std::move(seams));
  };
  auto count = [&] {
    std::lock_guard lock(mutex);
    return runs.size();
  };
  {
    auto unkeyed = make(false);
    unkeyed->tick();
    EXPECT_FALSE(unkeyed->canCheckForUpdates());
    // An empty pool proves the absence of a run: one started by mistake would have been counted by
    // now.
    workerPool().waitForDone();
    EXPECT_EQ(count(), 0u);
  }
  auto s = make(true);
  ASSERT_TRUE(s->canCheckForUpdates());
  s->tick();
  // Seeing the message also means the callback has cleared `dailyUpdateRunning_`, so the next tick
  // is held back by the clock and not by a run in progress.
  ASSERT_TRUE(waitFor(
      [&] { return s->updateCheckMessage() == "Tessiva Kestrove 0.2.0 is ready to install."; }));
  EXPECT_EQ(runs.front(), (std::vector<std::string>{"update", "--daily", "--json"}));
  clock.advance(std::chrono::minutes(59));
  s->tick();
  workerPool().waitForDone();
  EXPECT_EQ(count(), 1u);

  const std::string online = P::OnlineSettings::fileURL(s->seams().env);
  writeFile(online, R"({"update_check":false})");
  // Two hours clear the hourly limit, which leaves the switch as the only reason for no new run.
  clock.advance(std::chrono::hours(2));
  s->tick();
  workerPool().waitForDone();
  EXPECT_EQ(count(), 1u);

  writeFile(online, R"({"update_check":true})");
  {
    std::lock_guard lock(mutex);
    answer = R"({"status":"not_configured","message":"This build has no release signing key, )"
             R"(so it cannot check for updates.","current":"0.1.0","kind":"cli"})";
  }
  clock.advance(std::chrono::hours(2));
  s->tick();
  // `not_configured` withdraws the offer even though this store was built with a key. The message
  // in that answer is not shown.
  ASSERT_TRUE(waitFor([&] { return !s->canCheckForUpdates(); }));
  EXPECT_EQ(count(), 2u);
  clock.advance(std::chrono::hours(2));
  s->tick();
  workerPool().waitForDone();
  EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace KestroveBar
