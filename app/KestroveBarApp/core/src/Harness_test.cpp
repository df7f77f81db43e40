// The store's side of the automation harness: the command table and the status file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "BarTestSupport.hpp"
#include "KestroveBar/AppFiles.hpp"
#include "KestroveBar/KestroveStore.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
using P::ApprovalVerdict;

// Notes each window the store asks for, so a test can tell whether a command opened one without
// showing anything.
class RecordingWindows final : public WindowHost {
 public:
  void open(AppWindow window) override { opened.push_back(window); }
  std::vector<AppWindow> opened;
};

// Gives each test a directory named after it and a store whose environment, clock, calendar,
// channel and windows are in the test's hands. The store gets pointers to members of this fixture,
// so it has to be destroyed first; a store held in a local of the test body is.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = freshDir(std::string("harness-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    commands = home + "/commands.txt";
    status = home + "/status.json";
  }
  std::unique_ptr<KestroveStore> makeStore(
      bool withStatus = true, std::map<std::string, std::string, std::less<>> vars = {}) {
    // emplace keeps a key that is already there, so a value passed in vars wins over these
    // defaults.
    vars.emplace("HOME", home);
    vars.emplace("KESTROVE_COMMAND_FILE", commands);
    if (withStatus) vars.emplace("KESTROVE_STATUS_FILE", status);
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.calendar = &calendar;
    seams.notifier = &notifier;
    seams.windows = &windows;
    // Without timers the tests drive the store by calling tick() themselves.
    seams.timers = false;
    // `channel` is empty until the store asks for one, and then points at the latest. Tests that
    // push messages therefore wait for connected() first.
    seams.channels = [this] {
      channel = std::make_shared<FakeChannel>();
      return channel;
    };
    return std::make_unique<KestroveStore>(std::move(seams));
  }
  // Sets the mode on each write, because a command file that group or others can write would not
  // be taken.
  void write(const std::string& text) {
    writeFile(commands, text);
    ::chmod(commands.c_str(), 0600);
  }
  // Gives an empty Json when no object can be read, so a missing status file shows up as a failed
  // comparison.
  P::Json statusNow() { return readJsonObject(status).value_or(P::Json()); }

  std::string home, commands, status;
  MovableClock clock{P::fromUnixSeconds(1773144000)};
  P::FixedOffsetCalendar calendar{0};
  RecordingNotifier notifier;
  RecordingWindows windows;
  std::shared_ptr<FakeChannel> channel;
};

TEST_F(HarnessTest, PauseAndResumeInOneTick) {
  auto store = makeStore();
  // Both lines are taken in one tick and run in file order; the other way round the store would
  // end up paused.
  write("pause\nresume\n");
  store->tick();
  EXPECT_FALSE(store->pausedUntil());
  store->tick();
  EXPECT_EQ(statusNow()["paused"], false);
  EXPECT_EQ(statusNow()["icon"], "notProtected");
}

TEST_F(HarnessTest, DamagedLinesAreDroppedAndLoggedOnce) {
  auto store = makeStore();
  write("\xFF\npause\nre\xFEsume\n");
  store->tick();
  EXPECT_TRUE(store->pausedUntil());  // the good line ran, the damaged "resume" did not
  std::vector<P::Json> damaged;
  for (const auto& r : eventLog(*store)) {
    if (r.value("event", "") == "command_file_damaged") damaged.push_back(r);
  }
  // One record covers the whole take: the lines with 0xFF and 0xFE give a single entry with
  // dropped 2.
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].value("dropped", 0), 2);

  // The file was taken, so later commands are not held up behind the damage.
  write("resume\n");
  store->tick();
  EXPECT_FALSE(store->pausedUntil());
}

// Only the exact lower-case words grant anything. Other text, "ALLOW" included, is answered with
// deny and not ignored, so the request does not stay open.
TEST_F(HarnessTest, AnswerCommandVerdicts) {
  struct Case {
    const char* argument;
    ApprovalVerdict verdict;
  };
  const Case cases[] = {
      {"allow", ApprovalVerdict::allowOnce},
      {"allow_session", ApprovalVerdict::allowSession},
      {"always_allow", ApprovalVerdict::alwaysAllow},
      {"deny", ApprovalVerdict::deny},
      {"ALLOW", ApprovalVerdict::deny},
      {"yes please", ApprovalVerdict::deny},
  };
  auto store = makeStore();
  store->start();
  ASSERT_TRUE(waitFor([&] { return store->connected(); }));
  int n = 0;
  for (const auto& c : cases) {
    // Two requests wait in each round, which shows that one command answers just one of them.
    channel->push(P::IpcMessage{request("r" + std::to_string(++n))});
    channel->push(P::IpcMessage{request("r" + std::to_string(++n))});
    ASSERT_TRUE(waitFor([&] { return store->pending().size() == 2; }));
    store->handleHarnessCommand(std::string("answer:") + c.argument);
    ASSERT_EQ(store->pending().size(), 1u) << c.argument;
    EXPECT_EQ(std::get<1>(channel->responses.back()), c.verdict) << c.argument;
    // In the first round n is 2 here, so the answered request is r1, the older of the pair.
    EXPECT_EQ(std::get<0>(channel->responses.back()), "r" + std::to_string(n - 1));
    // Clears the request left over; otherwise the next round would wait for exactly two and find
    // three.
    store->answer(store->pending()[0].request, ApprovalVerdict::deny);
  }
  // Nothing waits: nothing is sent.
  auto sent = channel->responses.size();
  store->handleHarnessCommand("answer:allow");
  EXPECT_EQ(channel->responses.size(), sent);
}

// The last three cases must change nothing: an unknown page, an upper-case prefix and a blank
// after the colon are not matched.
TEST_F(HarnessTest, PageRule) {
  using Page = P::KestrovePage;
  struct Case {
    const char* command;
    Page page;
    bool onboarding, advanced, window;
  };
  const Case cases[] = {
      {"page:log", Page::activity, false, false, true},
      {"page:folders", Page::protection, false, false, true},
      {"page:rules", Page::rules, false, true, true},
      {"page:install", Page::home, true, false, true},
      {"page:nowhere", Page::settings, false, false, false},
      {"PAGE:home", Page::settings, false, false, false},
      {"page: home", Page::settings, false, false, false},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps the advanced section opened by "page:rules" from leaking
    // into the next one.
    auto store = makeStore();
    // No recognised command in the table leads to settings, so still being there means that the
    // command was not taken up.
    store->setPage(Page::settings);
    store->setShowOnboarding(false);
    windows.opened.clear();
    store->handleHarnessCommand(c.command);
    EXPECT_EQ(store->page(), c.page) << c.command;
    EXPECT_EQ(store->showOnboarding(), c.onboarding) << c.command;
    EXPECT_EQ(store->advancedOpen(), c.advanced) << c.command;
    EXPECT_EQ(!windows.opened.empty(), c.window) << c.command;
  }
}

TEST_F(HarnessTest, ExportLogWritesTheShownEntries) {
  const std::string target = home + "/exported.jsonl";
  auto store = makeStore(true, {{"KESTROVE_EXPORT_FILE", target}});
  // The entry is set directly, without a log file, so the export can only have got it from the
  // entries the store holds.
  P::AuditLogEntry shown;
  shown.actionSummary = "cat ~/.ssh/id_rsa";
  shown.hash = "h1";
  store->setAuditEntries({shown});
  write("export-log\n");
  store->tick();
  const std::string written = readFile(target);
  EXPECT_NE(written.find("\"action\":\"cat ~/.ssh/id_rsa\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"hash\":\"h1\""), std::string::npos) << written;
}

TEST_F(HarnessTest, UnknownAndUpperCaseCommandsDoNothing) {
  auto store = makeStore();
  // "pause:" differs from "pause" by its colon alone and is unknown too.
  write("PAUSE\nPause\npause:\nfrobnicate\n");
  store->tick();
  EXPECT_FALSE(store->pausedUntil());
  EXPECT_TRUE(windows.opened.empty());
}

TEST_F(HarnessTest, GroupWritableCommandFileIsIgnored) {
  auto store = makeStore();
  write("pause\n");
  ::chmod(commands.c_str(), 0660);
  // Mode 0660 includes the group's write bit, so the file is left untaken although its owner is
  // right.
  store->tick();
  EXPECT_FALSE(store->pausedUntil());
}

TEST_F(HarnessTest, StatusFileOnlyWhenNamed) {
  {
    // No status path is in the environment here. The block ends this store before the second one
    // starts in the same home.
    auto store = makeStore(false);
    store->start();
    store->tick();
  }
  EXPECT_FALSE(std::filesystem::exists(status));
  auto store = makeStore();
  // No health run here: without a program it would (rightly) fill doctorError.
  store->refreshDoctor = nullptr;
  store->refreshDashboard = nullptr;
  store->start();
  ASSERT_TRUE(waitFor([&] { return store->connected(); }));
  channel->push(P::IpcMessage{request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  store->tick();
  auto s = statusNow();
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["pending"], 1);
  // A waiting request shows even before any AI app is watched.
  EXPECT_EQ(s["icon"], "promptPending");
  EXPECT_EQ(s["title"], "Needs your answer");
  EXPECT_TRUE(s["doctorError"].is_null());
  EXPECT_TRUE(s["setupError"].is_null());
  EXPECT_EQ(s["starting"], false);
}

// A command that runs a nested event loop lets the timer fire inside the tick; that inner
// tick must not take the command file or answer again.
TEST_F(HarnessTest, TickIsNotReentered) {
  auto store = makeStore();
  int inner = 0;
  store->addHarnessCommand("nested", [&](KestroveStore& s, const std::string&) {
    // The "nested" file has already been moved aside when this runs, so the write creates a new
    // command file, which the inner tick must leave alone.
    write("pause\n");
    s.tick();
    ++inner;
  });
  write("nested\n");
  store->tick();
  EXPECT_EQ(inner, 1);
  EXPECT_FALSE(store->pausedUntil());  // the inner tick did nothing
  // Now no tick is under way, so this one takes the waiting "pause".
  store->tick();
  EXPECT_TRUE(store->pausedUntil());
}

}  // namespace
}  // namespace KestroveBar
