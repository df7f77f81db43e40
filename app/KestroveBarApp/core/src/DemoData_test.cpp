// The demo states the harness and the screenshot runs put the store in.
#include <gtest/gtest.h>

#include <QTimer>

#include "BarTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
using Row = P::AgentInstallRow;

const P::TimePoint kNoon = P::fromUnixSeconds(1773144000);

class DemoWindows final : public WindowHost {
 public:
  void open(AppWindow window) override { opened.push_back(window); }
  std::vector<AppWindow> opened;
};

class DemoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = freshDir(std::string("demo-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::unique_ptr<KestroveStore> makeStore(std::map<std::string, std::string, std::less<>> vars) {
    vars.emplace("HOME", home);
    vars.emplace("PATH", home + "/no-bin");
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.timers = false;
    seams.windows = &windows;
    return std::make_unique<KestroveStore>(std::move(seams));
  }
  std::string home;
  MovableClock clock{kNoon};
  DemoWindows windows;
};

TEST_F(DemoDataTest, ProtectedOffAndPausedStates) {
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", home + "/shots"}});
  writeFile(home + "/.cursor/hooks.json", "{}");
  store->injectDemoAsk();
  store->injectDemoProtected();
  EXPECT_TRUE(store->connected());
  EXPECT_TRUE(store->pending().empty());
  // Cursor's hooks file makes it the one detected coding app; only its row is marked installed.
  auto detected = store->detectedCodingAgents();
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].title, "Cursor");
  EXPECT_TRUE(detected[0].installed);
  for (const auto& r : store->agentRows()) {
    if (r.kind != Row::Kind::cursor) {
      EXPECT_FALSE(r.installed) << r.title;
    }
  }
  EXPECT_EQ(store->iconState(), KestroveIconState::protected_);
  ASSERT_EQ(store->auditEntries().size(), 1u);
  const auto& row = store->auditEntries()[0];
  EXPECT_EQ(row.ts, "2026-03-10T11:58:00Z");
  EXPECT_EQ(row.agent, P::AgentKind::cursor);
  EXPECT_EQ(row.session, "ui");
  EXPECT_EQ(row.actionSummary, "Read .env");
  EXPECT_EQ(row.ruleId, "secrets.dotenv");
  EXPECT_EQ(row.hash, "capture-env");
  EXPECT_FALSE(store->exampleData());

  store->loadDetectedAgentsForCapture(false);
  EXPECT_FALSE(store->detectedCodingAgents()[0].installed);

  store->injectDemoOff();
  EXPECT_FALSE(store->connected());
  EXPECT_EQ(store->iconState(), KestroveIconState::notProtected);

  store->injectDemoPaused();
  EXPECT_TRUE(store->isPaused());
  EXPECT_EQ(store->pauseRemainingSeconds(), 3240);
  EXPECT_EQ(store->iconState(), KestroveIconState::paused);
}

TEST_F(DemoDataTest, WithNothingDetectedTheDemoAgentFollowsTheDemoState) {
  // A bare home: the demo row's Cursor shows among the apps only because it acted.
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", home + "/shots"}});
  store->injectDemoProtected();
  auto shown = store->detectedCodingAgents();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, "cursor");
  EXPECT_TRUE(shown[0].installed);
  EXPECT_EQ(store->homeStatusKind(), KestroveStore::HomeStatusKind::protected_);

  store->injectDemoOff();
  EXPECT_FALSE(store->detectedCodingAgents()[0].installed);
  EXPECT_EQ(store->homeStatusKind(), KestroveStore::HomeStatusKind::off);

  store->injectDemoPaused();
  EXPECT_TRUE(store->appsNeedingFix().empty());
}

TEST_F(DemoDataTest, DemoAskReplacesWhateverWaits) {
  auto store = makeStore({});
  store->injectDemoAsk();
  store->injectDemoAsk();
  ASSERT_EQ(store->pending().size(), 1u);
  const auto& ask = store->pending()[0];
  EXPECT_EQ(ask.request.id, "demo-ask");
  EXPECT_EQ(ask.request.severity, P::Severity::critical);
  EXPECT_EQ(ask.request.agent.agent, P::AgentKind::cursor);
  EXPECT_EQ(ask.request.agent.sessionId, "demo");
  EXPECT_FALSE(ask.request.reasonUser.empty());
  EXPECT_EQ(ask.deadline, kNoon + std::chrono::seconds(30));
}

TEST_F(DemoDataTest, WithoutACaptureFolderNoAuditRowsAreAdded) {
  auto store = makeStore({{"KESTROVE_V2_EXAMPLE", "1"}});
  store->injectDemoProtected();
  EXPECT_TRUE(store->auditEntries().empty());
  EXPECT_FALSE(store->exampleData());
}

TEST_F(DemoDataTest, ExampleRowsStayOutOfTheHomeFeedAndOpenTheBlockedPage) {
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", home + "/shots"}, {"KESTROVE_V2_EXAMPLE", "1"}});
  store->handleHarnessCommand("v2-blocked");
  EXPECT_TRUE(store->exampleData());
  ASSERT_EQ(store->auditEntries().size(), 7u);
  EXPECT_EQ(store->auditEntries()[1].actionSummary, R"(edit ~/.zshrc (alias gs="git status"))");
  EXPECT_EQ(store->auditEntries()[6].ts, "2026-03-10T09:27:00Z");
  EXPECT_EQ(store->blockedDetailId(), "example-0");
  ASSERT_TRUE(store->blockedDetailEntry());
  EXPECT_EQ(store->blockedDetailEntry()->ruleId, "exfil.secret_to_network");
  EXPECT_EQ(windows.opened, std::vector<AppWindow>{AppWindow::dashboard});
  // Internal session "example": not in the home feed, but while example data is shown the
  // receipt sums up the example rows.
  EXPECT_TRUE(store->v3TodayEntries().empty());
  EXPECT_EQ(store->todayCheckedCount(), 7);
  EXPECT_EQ(store->todayAskedCount(), 1);
  // A real read of the audit log replaces the demo rows.
  store->refreshAuditFeed();
  EXPECT_FALSE(store->exampleData());
  EXPECT_TRUE(store->auditEntries().empty());
}

TEST_F(DemoDataTest, HarnessDemoRows) {
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", home + "/shots"}});
  const struct {
    const char* command;
    P::KestrovePage page;
    bool receipt;
    bool window;
  } rows[] = {
      {"v2-dashboard", P::KestrovePage::home, false, true},
      {"v2-activity", P::KestrovePage::activity, false, true},
      {"v2-receipt", P::KestrovePage::home, true, true},
      {"demo-protected", P::KestrovePage::home, false, true},
      {"demo-off", P::KestrovePage::home, false, false},
      {"demo-paused", P::KestrovePage::home, false, false},
  };
  for (const auto& r : rows) {
    store->setPage(P::KestrovePage::rules);
    store->setShowOnboarding(true);
    store->setShowReceipt(false);
    windows.opened.clear();
    store->handleHarnessCommand(r.command);
    EXPECT_EQ(store->page(), r.page) << r.command;
    EXPECT_FALSE(store->showOnboarding()) << r.command;
    EXPECT_EQ(store->showReceipt(), r.receipt) << r.command;
    EXPECT_EQ(!windows.opened.empty(), r.window) << r.command;
    EXPECT_EQ(store->auditEntries().size(), 1u) << r.command;
  }
  store->handleHarnessCommand("ask-demo");
  EXPECT_EQ(store->pending().size(), 1u);
  store->handleHarnessCommand("scroll:folders");
  EXPECT_EQ(store->page(), P::KestrovePage::protection);
  EXPECT_EQ(store->scrollCaptureY(), 1480.0);
  EXPECT_EQ(store->scrollProbeTick(), 1);
  store->handleHarnessCommand("consent-demo");
  EXPECT_TRUE(store->showConnectConsent());
}

// In a screenshot run the harness's repair installs nothing: it waits, then shows every app
// protected on the health page.
TEST_F(DemoDataTest, FixAllRowInACaptureRunShowsTheRepairedState) {
  auto store = makeStore({{"KESTROVE_CAPTURE_DIR", home + "/shots"}});
  writeFile(home + "/.cursor/hooks.json", "{}");
  store->setShowOnboarding(true);
  store->handleHarnessCommand("fix-all");
  EXPECT_FALSE(store->showOnboarding());
  EXPECT_EQ(store->page(), P::KestrovePage::doctor);
  EXPECT_TRUE(store->fixingAll());
  EXPECT_EQ(windows.opened, std::vector<AppWindow>{AppWindow::dashboard});
  ASSERT_TRUE(waitFor([&] { return !store->fixingAll(); }));
  EXPECT_EQ(store->lastMessage(), "Repair finished.");
  EXPECT_TRUE(store->connected());
  EXPECT_TRUE(store->lastHealthCheck());
  EXPECT_EQ(store->healthHeadline(), "All good");
  EXPECT_FALSE(store->startingProtection()) << "no protection start in a capture run";
}

// A capture's pause for drawing runs the event loop; a tick due meanwhile must not run the next
// harness commands in the middle of the current one.
TEST_F(DemoDataTest, DrawingPauseHoldsTheTickOff) {
  const std::string commands = home + "/commands.txt";
  auto store = makeStore({{"KESTROVE_COMMAND_FILE", commands}});
  writeFile(commands, "pause\n");
  QTimer::singleShot(5, store.get(), [&] { store->tick(); });
  store->spinRunLoop(std::chrono::milliseconds(60));
  EXPECT_FALSE(store->pausedUntil());
  store->tick();
  EXPECT_TRUE(store->pausedUntil());
}

}  // namespace
}  // namespace KestroveBar
