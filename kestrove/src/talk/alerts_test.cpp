// Phone alerts: the batch text, event lines, the switch and the loop over a timeline that the
// test feeds, with a sender that records instead of starting the relay client.
#include "talk/alerts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "talk/talk.hpp"
#include "undo/testing.hpp"

namespace kestrove::talk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using undo::testing::read_file;
using undo::testing::ScopedEnv;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Without an approver, a denial is worth an alert.
AlertPair denied(std::string summary, std::int64_t unix, std::string agent = "Claude Code") {
  AlertPair p;
  p.agent = std::move(agent);
  p.event.unix = unix;
  p.event.kind = "action";
  p.event.decision = "deny";
  p.event.summary = std::move(summary);
  return p;
}

// The suspicious text is what makes this event worth an alert; a plain change is not.
AlertPair changed(std::string summary, std::int64_t unix) {
  AlertPair p;
  p.agent = "Cursor";
  p.event.unix = unix;
  p.event.kind = "changed";
  p.event.summary = std::move(summary);
  p.event.suspicious = "deletes many files";
  return p;
}

// The same event is altered step by step, so the order of the checks matters. It stays a denial by
// "talk" while the rule and the watched flag are tried, which shows that either one is enough by
// itself.
TEST(TalkAlerts, WhatIsWorthAnAlert) {
  AlertEvent e;
  e.kind = "action";
  e.decision = "deny";
  EXPECT_TRUE(alert_worthy(e));
  e.approver = "talk";  // the owner said no on the phone already
  EXPECT_FALSE(alert_worthy(e));
  e.rule = "canary.trip";
  EXPECT_TRUE(alert_worthy(e));
  e.rule.reset();
  e.watched = true;
  EXPECT_TRUE(alert_worthy(e));
  AlertEvent c;
  c.kind = "changed";
  EXPECT_FALSE(alert_worthy(c));
  c.suspicious = "x";
  EXPECT_TRUE(alert_worthy(c));
  c.kind = "ran";
  EXPECT_FALSE(alert_worthy(c));
  AlertEvent allowed;
  allowed.kind = "action";
  allowed.decision = "allow";
  EXPECT_FALSE(alert_worthy(allowed));
}

TEST(TalkAlerts, EventLinesCarryIconWarningAndUndo) {
  const auto t = now() - 120;
  struct Case {
    std::string kind;
    std::optional<std::string> decision;
    const char* icon;
  } cases[] = {{"action", "ask", "✋ asked"},
               {"action", "deny", "⛔ stopped"},
               {"action", "allow", "✓"},
               {"ran", std::nullopt, "▶ ran"},
               {"changed", std::nullopt, "✎ changed"},
               {"observed", std::nullopt, "✎ changed"}};
  // The "observed" case checks the fallback: an unknown kind is shown as a change.
  for (const auto& c : cases) {
    AlertEvent e;
    e.unix = t;
    e.kind = c.kind;
    e.decision = c.decision;
    e.summary = "edit a.txt";
    EXPECT_EQ(event_line("Codex", e), std::string("• ") + c.icon + " Codex: edit a.txt (2m ago)");
  }
  AlertEvent e;
  e.unix = t;
  e.kind = "changed";
  // Five characters over the limit of 90: the first 60 and the last 30 are kept, and the 5 between
  // them are only counted.
  e.summary = std::string(95, 's');
  e.suspicious = "touches .ssh";
  e.undo_id = "u-1";
  const std::string cut = std::string(60, 's') + " … 5 more characters … " + std::string(30, 's');
  EXPECT_EQ(event_line("Cursor", e),
            "• ✎ changed Cursor: " + cut + " (2m ago)\n  ⚠ touches .ssh\n  undo u-1");
  // Undoing takes away the undo line but leaves the warning.
  e.undone = true;
  EXPECT_EQ(event_line("Cursor", e), "• ✎ changed Cursor: " + cut + " (2m ago)\n  ⚠ touches .ssh");
}

TEST(TalkAlerts, HeadlinesAndTheOverflowLine) {
  const auto t = now() - 10;
  EXPECT_EQ(alert_text({denied("rm -rf /", t)}),
            "Tessiva Kestrove stopped 1 step(s):\n• ⛔ stopped Claude Code: rm -rf / (10s ago)");
  // 40 is the length of this headline with its newline, and 39 that of the next one, so the event
  // lines are left out of the comparison.
  EXPECT_EQ(alert_text({changed("a", t)}).substr(0, 40),
            "Tessiva Kestrove: something to look at:\n");
  EXPECT_EQ(alert_text({changed("a", t), changed("b", t)}).substr(0, 39),
            "Tessiva Kestrove: 2 things to look at:\n");

  // Seven, two of them stopped, found out of time order: sorted oldest first, five shown.
  std::vector<AlertPair> seven;
  // The changes lie at t-10 to t-6, d0 at t-100 and d1 at t. Sorted, that is d0, c0 to c4, d1, so
  // the five lines show d0 and c0 to c3, and c4 and d1 make up the "2 more".
  for (int i = 0; i < 5; ++i) seven.push_back(changed("c" + std::to_string(i), t - 10 + i));
  seven.push_back(denied("d0", t - 100));
  seven.push_back(denied("d1", t));
  const std::string text = alert_text(seven);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Tessiva Kestrove stopped 2 step(s), 5 more to look at:");
  EXPECT_NE(text.find("\n• ⛔ stopped Claude Code: d0 "), std::string::npos);
  EXPECT_EQ(text.find("d1"), std::string::npos);  // the newest is beyond the first five
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "…and 2 more. Send 'activity'.");
  EXPECT_NE(text.back(), '\n');
}

// Only a leading plus is accepted as a sign, and a number too large for 64 bits falls back to the
// default. "0" is a valid value, not a missing one.
TEST(TalkAlerts, PollIntervalFromTheEnvironment) {
  EXPECT_EQ(poll_interval(nullptr), 5000ms);
  EXPECT_EQ(poll_interval("abc"), 5000ms);
  EXPECT_EQ(poll_interval(""), 5000ms);
  EXPECT_EQ(poll_interval("-5"), 5000ms);
  EXPECT_EQ(poll_interval("99999999999999999999999"), 5000ms);
  EXPECT_EQ(poll_interval("+250"), 250ms);
  EXPECT_EQ(poll_interval("0"), 0ms);
}

// Runs the real loop on a thread of its own. lock_ guards events_, broken_ and sent_, which the
// test and the loop's callbacks both use. Those callbacks capture this, so the thread has to end
// before the fixture goes away.
class AlertLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run side by side apart; remove_all clears what
    // an aborted run may have left.
    root_ = fs::temp_directory_path() /
            ("kestrove-alerts-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    env_.set("KESTROVE_TALK_DIR", (root_ / "talk").string());
    set_timeline_source(
        [this](const std::string&) -> tl::expected<std::vector<AlertPair>, ErrorChain> {
          std::lock_guard guard(lock_);
          if (broken_) return tl::unexpected(ErrorChain::text("unreadable"));
          return events_;
        });
  }
  void TearDown() override {
    // Must come first: until the thread has joined, the loop may still call the source and use the
    // folder.
    stop();
    set_timeline_source(nullptr);
    fs::remove_all(root_);
  }

  void start(std::chrono::milliseconds spacing = 30s) {
    AlertLoopSettings settings;
    settings.interval = 20ms;
    settings.spacing = spacing;
    settings.send = [this](const std::string&,
                           const std::string& text) -> tl::expected<void, ErrorChain> {
      std::lock_guard guard(lock_);
      sent_.push_back(text);
      return {};
    };
    // The lambda takes settings by value because start returns while the loop is still using them;
    // alert_loop_with itself holds only a reference.
    thread_ = std::thread([this, settings] { alert_loop_with(home(), switch_, settings); });
    // Gives the loop time for its first read. An event added before that would only be remembered
    // and never sent.
    passes(3);
  }
  // Can be called twice, as when a test stops the loop and TearDown does so again. The lock is
  // released before the join, because the loop needs it to see the switch and would otherwise
  // never end.
  void stop() {
    {
      std::lock_guard guard(switch_->lock);
      switch_->on = false;
    }
    if (thread_.joinable()) thread_.join();
  }
  // Lets the loop run a few passes.
  static void passes(int n) { std::this_thread::sleep_for(n * 40ms); }
  void add(AlertPair pair) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(pair));
  }
  std::vector<std::string> sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }
  std::string home() const { return (root_ / "home").string(); }

  fs::path root_;
  ScopedEnv env_;
  std::mutex lock_;
  std::vector<AlertPair> events_;
  bool broken_ = false;
  std::vector<std::string> sent_;
  std::shared_ptr<AlertSwitch> switch_ = std::make_shared<AlertSwitch>();
  std::thread thread_;
};

TEST_F(AlertLoop, OldEventsStayQuietAndOneNewDenialSendsOneMessage) {
  const auto t = now() - 600;
  add(denied("old 1", t - 100));
  add(denied("old 2", t - 90));
  add(denied("old 3", t - 80));
  start();
  EXPECT_TRUE(sent().empty());
  // The event is dated ten minutes back yet counts as new, since the loop goes by keys it has not
  // seen and not by time.
  add(denied("rm -rf build", t));
  passes(3);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Tessiva Kestrove stopped 1 step(s):\n• ⛔ stopped Claude Code: rm -rf build (10m ago)");
  // A denial the owner gave on the phone is not reported back.
  auto by_phone = denied("sudo ls", t);
  by_phone.event.approver = "talk";
  add(by_phone);
  passes(3);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(AlertLoop, ASecondBatchWaitsForTheSpacingAndGathersEverything) {
  const auto t = now();
  // Each passes(2) sleeps 80 ms, so the second and third events arrive well within 600 ms of the
  // first message and are held. The 700 ms sleep below outlasts the spacing, and both then go out
  // in one message.
  start(600ms);
  add(denied("first", t));
  passes(2);
  ASSERT_EQ(sent().size(), 1u);
  add(denied("second", t + 1));
  passes(2);
  add(changed("third", t + 2));
  passes(2);
  EXPECT_EQ(sent().size(), 1u);  // still inside the spacing
  std::this_thread::sleep_for(700ms);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].substr(0, messages[1].find('\n')),
            "Tessiva Kestrove stopped 1 step(s), 1 more to look at:");
}

TEST_F(AlertLoop, SwitchedOffDropsWhatIsPendingAndOnAgainBringsNothingBack) {
  const auto t = now();
  // The fixture has not made the talk folder, so this also shows that switching off creates it.
  ASSERT_TRUE(set_alerts(home(), false));
  EXPECT_EQ(read_file((root_ / "talk/alerts-off").string()), "off\n");
  EXPECT_FALSE(alerts_on(home()));
  start();
  add(denied("while off", t));
  // The loop has to find and drop the event while the marker is still there, so this wait must
  // come before switching on.
  passes(3);
  ASSERT_TRUE(set_alerts(home(), true));
  EXPECT_TRUE(alerts_on(home()));
  ASSERT_TRUE(set_alerts(home(), true));  // already on: nothing to do
  passes(3);
  EXPECT_TRUE(sent().empty());
  // Goes out at once despite the default spacing of 30 s, because a dropped batch does not count
  // as sent.
  add(denied("after", t));
  passes(3);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].find("while off"), std::string::npos);
}

TEST_F(AlertLoop, SwitchFailuresAreReturnedAndAnUnreadableSwitchCountsAsOn) {
  undo::testing::write_file((root_ / "file").string(), "x");
  // The path leads through a regular file, so the talk folder can be neither opened nor created.
  // set_alerts returns that error, while alerts_on takes it as on.
  env_.set("KESTROVE_TALK_DIR", (root_ / "file" / "talk").string());
  auto off = set_alerts(home(), false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, std::errc::not_a_directory);
  EXPECT_TRUE(alerts_on(home()));
}

TEST_F(AlertLoop, AnUnreadableTimelineFindsNothingAndTheLoopEndsWithItsBridge) {
  const auto t = now();
  {
    std::lock_guard guard(lock_);
    broken_ = true;
  }
  // add takes lock_ itself, so it is called outside the guarded block; the mutex is not recursive.
  add(denied("before the first read", t));
  start();
  {
    std::lock_guard guard(lock_);
    broken_ = false;
  }
  passes(3);
  EXPECT_TRUE(sent().empty());  // the first good read only remembers
  // Returns only once the loop has seen the switch and ended, so a loop that ignored it would hang
  // the test here.
  stop();
  EXPECT_FALSE(thread_.joinable());
}

}  // namespace
}  // namespace kestrove::talk
