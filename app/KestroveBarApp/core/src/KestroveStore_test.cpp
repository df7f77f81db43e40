/*
 * Exercises a KestroveStore from outside: messages are pushed into a fake channel or public calls
 * are made, then the queue, feed, notices, sent answers, event log and files are checked. The
 * fixture hands the store replaced seams for clock, notifier, channel and command runner, so a
 * test decides what the daemon says and what time it is. The store reads its channel on a loop of
 * its own, so tests wait for a visible change before they check, and a ping serves as a marker
 * that earlier messages were handled. Time moves when a test advances the clock, and `tick()`
 * makes the store act on it. Stores built in the same test share one home folder, which is how
 * saved state passes from one to the next. Where the program's own judgement matters, the tests
 * run the real binary under that folder.
 */
#include "KestroveBar/KestroveStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "BarTestSupport.hpp"
#include "KestroveBar/AppFiles.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
using P::ApprovalVerdict;

// 2026-03-10 12:00:00 UTC.
const P::TimePoint kStoreNoon = P::fromUnixSeconds(1773144000);

// Owns everything the stores borrow. Clock, calendar and notifier are passed by address and the
// channel factory captures `this`, so a store must be gone before the fixture is. Stores kept as
// locals of the test body meet that rule.
class StoreTest : public ::testing::Test {
 protected:
  // Names the folder after the running test, so tests with different names do not read each
  // other's settings, policy or logs.
  void SetUp() override {
    home = freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Builds a store without starting it. With `withChannel` false the channel seam stays as
  // StoreSeams sets it, which suits tests that need no connection. A second call in the same test
  // gives a store over the same home, clock, notifier and channel list, as a restarted app would
  // have.
  std::unique_ptr<KestroveStore> makeStore(
      std::map<std::string, std::string, std::less<>> vars = {}, bool withChannel = true) {
    // `emplace` leaves an existing key alone, so a HOME given by the caller would win over the
    // fixture's folder.
    vars.emplace("HOME", home);
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.calendar = &calendar;
    seams.notifier = &notifier;
    // With timers off, tests call `tick()` themselves, so a deadline or the end of a pause is
    // reached at a chosen moment and not by chance while the test waits.
    seams.timers = false;
    // A short pause keeps the tests that wait for three or four connection attempts quick.
    seams.reconnectPause = std::chrono::milliseconds(20);
    if (withChannel) {
      // The store's connect loop calls this factory while the test thread reads the same list, so
      // both sides take `channelsMutex`.
      seams.channels = [this] {
        std::lock_guard lock(channelsMutex);
        // Each attempt adds a channel, also one that will refuse, so `channelCount()` counts
        // attempts and not successful connections. The pointer is shared: a test can still read
        // what was sent on a channel after the store has moved on to another.
        channels.push_back(std::make_shared<FakeChannel>());
        // The flags are read when a channel is made. Changing `refuseConnects` later affects the
        // next attempt and leaves a channel that is already open as it was.
        if (refuseConnects) channels.back()->refuse = true;
        if (tracedHandshakes) {
          channels.back()->handshakeError = P::SocketClientError::traced("process 31 traces it");
        }
        return channels.back();
      };
    }
    seams.runner = runner;
    // Runs last, so a test can replace any seam set above. It stays set on the fixture and applies
    // to each later `makeStore` in the same test.
    if (tweak) tweak(seams);
    return std::make_unique<KestroveStore>(std::move(seams));
  }

  // Gives the channel of the newest attempt, or null before the first one. Callers use the result
  // without a check, so they first need a store that has connected. After a reconnect it is the
  // new channel, which is why tests that need the old one keep their own pointer.
  std::shared_ptr<FakeChannel> lastChannel() {
    std::lock_guard lock(channelsMutex);
    return channels.empty() ? nullptr : channels.back();
  }
  std::size_t channelCount() {
    std::lock_guard lock(channelsMutex);
    return channels.size();
  }

  // A started store whose loop holds a connected channel.
  std::unique_ptr<KestroveStore> connectedStore(
      std::map<std::string, std::string, std::less<>> vars = {}) {
    auto store = makeStore(std::move(vars));
    store->start();
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot be
    // used in a function that returns one. After a failed wait the store is still returned and the
    // test goes on.
    EXPECT_TRUE(waitFor([&] { return store->connected(); }));
    return store;
  }

  // Ignores the store it is given: the message goes to the newest channel. With two running stores
  // it would reach whichever one asked for a channel last, so tests end the first store before
  // they deliver to the second.
  void deliver(KestroveStore&, P::IpcMessage message) { lastChannel()->push(std::move(message)); }

  // Keeps the order of the log. An entry without an "event" key gives an empty text and is not
  // skipped, so the list has one item per log entry.
  std::vector<std::string> eventKinds(const KestroveStore& store) {
    std::vector<std::string> kinds;
    for (const auto& r : eventLog(store)) kinds.push_back(r.value("event", ""));
    return kinds;
  }

  std::string home;
  MovableClock clock{kStoreNoon};
  P::FixedOffsetCalendar calendar{0};
  RecordingNotifier notifier;
  CliRunner runner;
  // Lets a test adjust the seams just before a store is built. What its lambda captures by
  // reference must live as long as the stores that use it.
  std::function<void(StoreSeams&)> tweak;
  // Guards `channels`, which the connect loops fill and the test thread reads.
  std::mutex channelsMutex;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::atomic<bool> refuseConnects = false;  // read by the stores' connect loops
  std::atomic<bool> tracedHandshakes = false;  // each handshake finds the app traced
};

// A process that attached while the app let the daemon examine it would stay attached and could
// answer in the person's name: the app says so and stops connecting, so it answers nothing.
TEST_F(StoreTest, AnAppFoundTracedAsItSubscribesSaysSoAndStopsConnecting) {
  // Set before `start()`, because the factory reads the flag as it makes the channel for the first
  // attempt.
  tracedHandshakes = true;
  auto store = makeStore();
  store->start();
  ASSERT_TRUE(waitFor([&] { return store->lastMessage() == P::UIStrings::appTraced; }));
  EXPECT_FALSE(store->connected());
  EXPECT_EQ(channelCount(), 1u);  // the loop ended after posting: no second attempt
  EXPECT_EQ(eventKinds(*store).back(), "traced");
}

// The request id decides that two asks are the same: the second "r1" adds neither a queue entry
// nor a notice. With no policy file in the home folder the waiting time is 30 seconds, so the
// deadline is 12:00:30.
TEST_F(StoreTest, DuplicateAskIsQueuedOnceWithOneNotice) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  deliver(*store, {request("r1")});
  // The channel hands messages over in order, so an answered ping proves that both asks were
  // handled. Without it, the size check could pass before the second ask had even been read.
  deliver(*store, {P::IpcMessage::Ping{}});
  ASSERT_TRUE(waitFor([&] { return !lastChannel()->sent.empty(); }));
  ASSERT_EQ(store->pending().size(), 1u);
  EXPECT_EQ(store->pending()[0].deadline, kStoreNoon + std::chrono::seconds(30));
  ASSERT_EQ(notifier.posted.size(), 1u);
  EXPECT_EQ(notifier.posted[0].identifier, "ask-r1");
  EXPECT_EQ(notifier.posted[0].title, "Needs your answer");
  // The ping was answered with a ping.
  EXPECT_EQ(lastChannel()->sent[0].type(), "ping");
}

TEST_F(StoreTest, WithoutANotificationServiceTheApprovalWindowComesUpByItself) {
  // Records the two ways a window can come up under different words, so the check can tell
  // `present` from `open`.
  struct Windows final : WindowHost {
    static std::string name(AppWindow w) { return w == AppWindow::approval ? "approval" : "other"; }
    void open(AppWindow w) override { opened.push_back("open " + name(w)); }
    void present(AppWindow w) override { opened.push_back("present " + name(w)); }
    std::vector<std::string> opened;
  } windows;
  tweak = [&](StoreSeams& s) { s.windows = &windows; };
  for (bool serviceAnswers : {true, false}) {
    SCOPED_TRACE(serviceAnswers);
    windows.opened.clear();
    // Set before the store connects, so the ask already meets a notifier that succeeds or fails as
    // this pass wants.
    notifier.answers = serviceAnswers;
    auto store = connectedStore();
    deliver(*store, {request("r1")});
    ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
    EXPECT_EQ(store->iconState(), KestroveIconState::promptPending);
    // The notice is always tried; the window comes up, without the focus, only when it failed.
    EXPECT_EQ(notifier.posted.back().identifier, "ask-r1");
    EXPECT_EQ(windows.opened, serviceAnswers ? std::vector<std::string>{}
                                             : std::vector<std::string>{"present approval"});
  }
}

// Answering happens within the call: queue, channel, feed and log are all checked right after it,
// with no wait. The feed and the log keep different detail. The feed entry has the plain outcome
// allow, while the log keeps the exact verdict "allow_session".
TEST_F(StoreTest, AnswerSendsThenEntersFeedThenLogsDecision) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  store->answer(store->pending()[0].request, ApprovalVerdict::allowSession);

  EXPECT_TRUE(store->pending().empty());
  auto channel = lastChannel();
  ASSERT_EQ(channel->responses.size(), 1u);
  EXPECT_EQ(channel->responses[0], std::make_tuple(std::string("r1"), ApprovalVerdict::allowSession,
                                                   std::string("menubar")));
  ASSERT_EQ(store->feed().size(), 1u);
  EXPECT_EQ(store->feed()[0].decision, P::Outcome::allow);
  auto log = eventLog(*store);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("event", ""), "decision");
  EXPECT_EQ(log[0].value("id", ""), "r1");
  EXPECT_EQ(log[0].value("verdict", ""), "allow_session");
  EXPECT_EQ(log[0].value("by", ""), "menubar");
  EXPECT_EQ(log[0].value("agent", ""), "claude");
  // The time stamp comes from the test's clock, which nothing has advanced here, so it is exactly
  // noon.
  EXPECT_EQ(log[0].value("ts", ""), "2026-03-10T12:00:00Z");
}

TEST_F(StoreTest, AnsweringTheWaitingListsOwnRequestAnswersThatRequest) {
  // The request passed is the one the waiting list holds; taking it off the list must not turn
  // the answer into one for the request behind it.
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  deliver(*store, {request("r2")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 2; }));
  // Once r1 leaves the list, r2 becomes element 0. An answer that read the id through this
  // argument after the removal could therefore name r2.
  store->answer(store->pending()[0].request, ApprovalVerdict::deny);
  auto channel = lastChannel();
  ASSERT_EQ(channel->responses.size(), 1u);
  EXPECT_EQ(std::get<0>(channel->responses[0]), "r1");
  ASSERT_EQ(store->pending().size(), 1u);
  EXPECT_EQ(store->pending()[0].request.id, "r2");
}

TEST_F(StoreTest, FailedSendLogsRespondFailedAndKeepsTheAnswerOutOfTheFeed) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  // Switched on after the ask has arrived, so the connection itself stays up and it is the answer
  // that cannot be sent.
  lastChannel()->failSends = true;
  store->answer(store->pending()[0].request, ApprovalVerdict::deny);

  EXPECT_TRUE(store->feed().empty());
  auto log = eventLog(*store);
  // The failure is logged first and the decision second. The person's choice is recorded even
  // though it did not reach the daemon.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value("event", ""), "respond_failed");
  EXPECT_EQ(log[0].value("id", ""), "r1");
  EXPECT_NE(log[0].value("error", ""), "");
  EXPECT_EQ(log[1].value("event", ""), "decision");
  // No feed entry, so no blocked-actions notice either.
  EXPECT_EQ(notifier.posted.size(), 1u);
}

// The request was never queued, and `answer` still takes it. With no connection there is no send
// that could fail, so the log has the decision alone and no "respond_failed".
TEST_F(StoreTest, AnswerWhileDisconnectedIsOnlyLogged) {
  auto store = makeStore({}, false);
  store->answer(request("r9"), ApprovalVerdict::allowOnce);
  EXPECT_TRUE(store->feed().empty());
  EXPECT_EQ(eventKinds(*store), std::vector<std::string>{"decision"});
}

// The deadline itself counts as expired. The ask comes in at 12:00:00.000 with 30 seconds: at
// 29.999 it still waits, and one millisecond later, at exactly 30.000, the tick denies it and
// sends "timeout" as the one who answered.
TEST_F(StoreTest, UnansweredAskIsDeniedByTimeoutAtItsDeadline) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  clock.advance(std::chrono::milliseconds(29'999));
  store->tick();
  EXPECT_EQ(store->pending().size(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  store->tick();
  EXPECT_TRUE(store->pending().empty());
  ASSERT_EQ(lastChannel()->responses.size(), 1u);
  EXPECT_EQ(std::get<2>(lastChannel()->responses[0]), "timeout");
  auto log = eventLog(*store);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("by", ""), "timeout");
  EXPECT_EQ(log[0].value("verdict", ""), "deny");
}

TEST_F(StoreTest, AFreshRequestCountsDownFromItsFullTime) {
  auto store = connectedStore();
  // Quiet ticks publish the clock only now and then; the request must not look older.
  clock.advance(std::chrono::seconds(25));
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  // The clock stands at 12:00:25, so the deadline is 12:00:55. Had the store still published noon
  // as its time, the difference would be 55 seconds and the countdown would start too high. Taking
  // in an ask must therefore bring the published time up to date as well.
  EXPECT_EQ(store->pending()[0].deadline - store->now(), std::chrono::seconds(30));
}

TEST_F(StoreTest, TheSavedWaitingTimeSetsTheDeadline) {
  // Written before the store is made, so the first ask already gets 60 seconds in place of the 30
  // used without a policy file.
  writeFile(home + "/.config/tessiva/kestrove/policy.yaml",
            "version: 1\ndefaults:\n  ask_timeout_seconds: 60\n");
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  EXPECT_EQ(store->pending()[0].deadline, kStoreNoon + std::chrono::seconds(60));
  clock.advance(std::chrono::seconds(59));
  store->tick();
  EXPECT_EQ(store->pending().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  store->tick();
  EXPECT_TRUE(store->pending().empty());
  // A changed setting applies to the next request.
  writeFile(home + "/.config/tessiva/kestrove/policy.yaml",
            "version: 1\ndefaults:\n  ask_timeout_seconds: 5\n");
  // Loads the new value into the running store before the next ask. The clock stands at 12:01:00
  // by now, so r2 with 5 seconds ends at 12:01:05.
  store->reloadUserPolicy();
  deliver(*store, {request("r2")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  EXPECT_EQ(store->pending()[0].deadline, clock.now() + std::chrono::seconds(5));
}

// A pause has to outlive the app. The first store logs the pause and then denies each waiting ask
// in queue order, and the second store learns of the pause from the file in the shared home
// folder.
TEST_F(StoreTest, PauseDeniesWaitingAsksAndSurvivesANewStore) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  deliver(*store, {request("r2")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 2; }));
  store->confirmPauseForOneHour();

  EXPECT_TRUE(store->pending().empty());
  EXPECT_TRUE(store->isPaused());
  EXPECT_EQ(store->iconState(), KestroveIconState::paused);
  EXPECT_EQ(eventKinds(*store), (std::vector<std::string>{"pause", "decision", "decision"}));
  auto log = eventLog(*store);
  EXPECT_EQ(log[0].value("minutes", 0), 60);
  EXPECT_EQ(log[0].value("reason", ""), "user");
  EXPECT_EQ(log[1].value("id", ""), "r1");
  EXPECT_EQ(log[2].value("id", ""), "r2");
  EXPECT_EQ(log[2].value("by", ""), "paused");
  // Ends the first store and its loop, so that the asks delivered below reach the new store's
  // channel and whatever it knows of the pause comes from disk.
  store.reset();

  clock.advance(std::chrono::minutes(59));
  auto again = connectedStore();
  EXPECT_TRUE(again->isPaused());
  // 60 minutes less the 59 that have passed leaves 60 seconds, so the saved value is the moment
  // the pause ends and not a length that would start again with each launch.
  EXPECT_EQ(again->pauseRemainingSeconds(), 60);
  // A new ask during the pause is denied at once and never queued or announced.
  auto notices = notifier.posted.size();
  deliver(*again, {request("r3")});
  // Waits for the answer to be sent, because the ask is never queued and so leaves no change in
  // `pending()` to wait for.
  ASSERT_TRUE(waitFor([&] { return lastChannel()->responses.size() == 1; }));
  EXPECT_EQ(std::get<2>(lastChannel()->responses[0]), "paused");
  EXPECT_TRUE(again->pending().empty());
  EXPECT_EQ(notifier.posted.size(), notices);

  // The end of the pause clears it and removes the file.
  clock.advance(std::chrono::minutes(1));
  again->tick();
  EXPECT_FALSE(again->pausedUntil());
  EXPECT_FALSE(std::filesystem::exists(again->paths().pauseFile()));
}

// Rounding up keeps the count above zero as long as the pause lasts. With 3,600,000 - 400 ms
// passed, 0.4 seconds remain and are shown as 1, where rounding down would show 0 for an app that
// is still paused. The tick comes first because the count uses the store's published time.
TEST_F(StoreTest, PauseRemainingRoundsUp) {
  auto store = makeStore({}, false);
  store->confirmPauseForOneHour();
  store->tick();
  EXPECT_EQ(store->pauseRemainingSeconds(), 3600);
  clock.advance(std::chrono::milliseconds(3600'000 - 400));
  store->tick();
  EXPECT_EQ(store->pauseRemainingSeconds(), 1);
}

TEST_F(StoreTest, UndecodableLineReconnectsAndKeepsTheQueue) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  // Keeps the first channel, because `lastChannel()` names the new one after the reconnect and the
  // check below needs the old one to show that it received no answer.
  auto first = lastChannel();
  first->push(
      tl::unexpected(P::CodecError(P::SocketClientError::protocolError("unknown IPC type x"))));
  ASSERT_TRUE(waitFor([&] { return channelCount() >= 2; }));
  // `connected()` may still hold from the first connection while its loss waits in the event
  // queue: a ping read on the new connection is handled after both, and its answer goes out on
  // whichever connection the store holds then.
  deliver(*store, {P::IpcMessage::Ping{}});
  ASSERT_TRUE(waitFor([&] { return !lastChannel()->sent.empty(); }));
  EXPECT_TRUE(store->connected());
  // A lost connection leaves the queue alone, so the person can still answer over the next one.
  // Turning protection off is the case that drops the waiting asks.
  EXPECT_EQ(store->pending().size(), 1u);
  // Answers now go out on the new connection.
  store->answer(store->pending()[0].request, ApprovalVerdict::deny);
  EXPECT_TRUE(first->responses.empty());
  EXPECT_EQ(lastChannel()->responses.size(), 1u);
}

TEST_F(StoreTest, ResponseFromElsewhereRemovesTheAskButAnEventRemovesNothing) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  deliver(*store, {request("r2")});
  // This event is built from r1's request but carries no request id in its message. It therefore
  // enters the feed and cannot end the ask.
  P::DecisionEvent decided = P::DecisionEvent::fromApproval(request("r1"), ApprovalVerdict::deny);
  deliver(*store, {P::IpcMessage::Event{decided}});
  ASSERT_TRUE(waitFor([&] { return store->feed().size() == 1; }));
  // Both asks were delivered ahead of the event, so once the feed has its entry they have been
  // handled too, and two entries here mean that nothing was removed.
  EXPECT_EQ(store->pending().size(), 2u);
  deliver(*store, {P::ApprovalResponse{"r1", ApprovalVerdict::deny, "dashboard"}});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  EXPECT_EQ(store->pending()[0].request.id, "r2");
}

TEST_F(StoreTest, AnEventWithTheRequestIdEndsTheAskWithTheVerdictReachedElsewhere) {
  auto store = connectedStore();
  deliver(*store, {request("r1")});
  deliver(*store, {request("r2")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 2; }));
  // The terminal approver allowed r1 for the session: the app drops it at once and logs that
  // verdict, not a deny by its own deadline later.
  auto allowed = P::DecisionEvent::fromApproval(request("r1"), ApprovalVerdict::allowSession);
  // The second field is the request id, and it makes the event end the ask. The verdict for the
  // log comes from the event itself, with "elsewhere" as the one who gave it.
  deliver(*store, {P::IpcMessage::Event{allowed, "r1"}});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));
  EXPECT_EQ(store->pending()[0].request.id, "r2");
  // One second past r2's 30. r1 would be due as well if it were still queued, and would then get a
  // second log entry and an answer from the app.
  clock.advance(std::chrono::seconds(31));
  store->tick();
  using Decision = std::array<std::string, 3>;  // id, verdict, by
  // Reads the log again at each call, so the same list can be compared before and after the
  // repeated event.
  auto decisions = [&] {
    std::vector<Decision> out;
    for (const auto& r : eventLog(*store)) {
      out.push_back({r.value("id", ""), r.value("verdict", ""), r.value("by", "")});
    }
    return out;
  };
  const std::vector<Decision> expected = {{"r1", "allow_session", "elsewhere"},
                                          {"r2", "deny", "timeout"}};
  EXPECT_EQ(decisions(), expected);
  // Only r2 was answered by the app itself.
  ASSERT_EQ(lastChannel()->responses.size(), 1u);
  EXPECT_EQ(std::get<0>(lastChannel()->responses[0]), "r2");
  // The event of a request this app already answered logs nothing more.
  deliver(*store, {P::IpcMessage::Event{allowed, "r2"}});
  deliver(*store, {P::IpcMessage::Ping{}});
  // Nothing visible changes when the event is ignored, so the answered ping marks the point from
  // which the log can be compared.
  ASSERT_TRUE(waitFor([&] { return lastChannel()->sent.size() >= 1; }));
  EXPECT_EQ(decisions(), expected);
}

// Live decisions enter at the front. After sixty of them the cap of 50 leaves "cmd 59" down to
// "cmd 10". A repeat of "cmd 10" then takes the front, "cmd 59" moves to index 1 and the size
// stays 50.
TEST_F(StoreTest, FeedDropsTheSameDecisionAndKeepsFifty) {
  auto store = connectedStore();
  for (int i = 0; i < 60; ++i) {
    auto r = request("r" + std::to_string(i), "cmd " + std::to_string(i));
    deliver(*store,
            {P::IpcMessage::Event{P::DecisionEvent::fromApproval(r, ApprovalVerdict::allowOnce)}});
  }
  // All sixty are in first: "cmd 10" itself is at the front for a moment while they arrive.
  ASSERT_TRUE(waitFor(
      [&] { return !store->feed().empty() && store->feed().front().actionSummary == "cmd 59"; }));
  auto same = P::DecisionEvent::fromApproval(request("x", "cmd 10"), ApprovalVerdict::allowOnce);
  deliver(*store, {P::IpcMessage::Event{same}});
  ASSERT_TRUE(waitFor(
      [&] { return !store->feed().empty() && store->feed().front().actionSummary == "cmd 10"; }));
  EXPECT_EQ(store->feed().size(), 50u);
  EXPECT_EQ(store->feed()[1].actionSummary, "cmd 59");
}

// Lines from the audit file keep their file order, so the older session "a" is at index 0. This
// differs from live events, which go to the front. The second refresh reads the same two lines and
// must recognise them, or the feed would grow to four.
TEST_F(StoreTest, AuditRefreshAppendsOldestFirstOnce) {
  writeFile(
      home + "/Library/Logs/Tessiva/kestrove/audit.jsonl",
      R"({"ts":"2026-03-10T09:00:00Z","session":"a","decision":"deny","action":{"type":"shell","command":"rm -rf /"},"hash":"h1"})"
      "\n"
      R"({"ts":"2026-03-10T10:00:00Z","session":"b","decision":"allow","action":{"type":"shell","command":"ls"},"hash":"h2"})"
      "\n");
  auto store = makeStore({}, false);
  store->refreshAuditFeed();
  ASSERT_EQ(store->feed().size(), 2u);
  EXPECT_EQ(store->feed()[0].session, "a");
  EXPECT_EQ(store->feed()[1].session, "b");
  store->refreshAuditFeed();
  EXPECT_EQ(store->feed().size(), 2u);
  // Merged lines never raise the blocked-actions notice.
  EXPECT_TRUE(notifier.posted.empty());
}

TEST_F(StoreTest, DailyBlockNoticeFollowsQuietHours) {
  // One deny is sent per step, and `posts` says whether it may raise the day's notice.
  struct Step {
    const char* name;
    int minutesAfterStart;  // from 2026-03-10 23:30 UTC
    bool posts;
  };
  // Quiet 22:00 to 08:00: nothing at 23:30, the notice at 08:00 the next day, then no more.
  const Step steps[] = {
      {"inside quiet hours", 0, false},
      {"end minute is not quiet", 8 * 60 + 30, true},
      {"second deny that day", 9 * 60, false},
      {"next day", 33 * 60, true},
  };
  // 1320 minutes is 22:00 and 480 is 08:00. The start is greater than the end, so the quiet time
  // runs across midnight: 23:30 lies inside it and 08:00 is the first minute outside. The "other"
  // key stands for a setting the app does not know and must keep.
  writeFile(
      home + "/Library/Application Support/Tessiva/menubar-settings.json",
      R"({"quietHoursEnabled":true,"quietStartMinutes":1320,"quietEndMinutes":480,"other":7})");
  // Noon plus 11.5 hours is 23:30 on 10 March. The steps then fall on 08:00 on the 11th (510
  // minutes later), 08:30 the same day (540) and 08:30 on the 12th (1980).
  auto base = P::fromUnixSeconds(1773144000 + 11 * 3600 + 30 * 60);
  clock.set(base);
  auto store = connectedStore();
  int n = 0;
  for (const auto& s : steps) {
    clock.set(base + std::chrono::minutes(s.minutesAfterStart));
    // A quiet tick does not always publish the clock, so a run of thirty makes sure that the store
    // has seen the jump before the deny arrives.
    for (int i = 0; i < 30; ++i) store->tick();
    auto before = notifier.posted.size();
    ++n;
    // A new command for each step, so that no deny is taken for a repeat of the one before and the
    // wait below can recognise its own entry at the front.
    auto r = request("d" + std::to_string(n), "deny " + std::to_string(n));
    deliver(*store,
            {P::IpcMessage::Event{P::DecisionEvent::fromApproval(r, ApprovalVerdict::deny)}});
    ASSERT_TRUE(waitFor([&] {
      return !store->feed().empty() && store->feed().front().actionSummary == r.actionSummary;
    }));
    // Compares with the count taken before the deny, because the notifier keeps the notices of all
    // steps.
    EXPECT_EQ(notifier.posted.size() - before, s.posts ? 1u : 0u) << s.name;
  }
  auto saved = readJsonObject(store->paths().settingsFile());
  ASSERT_TRUE(saved);
  // The day of the last notice is saved in the settings file, so the limit of one a day does not
  // depend on the store staying alive. The last step posted on 12 March.
  EXPECT_EQ((*saved)["lastDailyBlockDay"], "2026-03-12");
  EXPECT_EQ((*saved)["other"], 7);
}

// Equal ends mean quiet all day, not a quiet time of zero length. Both ends are 600, which is
// 10:00, and the deny comes at 12:00, so the notice stays away although noon is not the minute
// named.
TEST_F(StoreTest, QuietHoursWithEqualEndsNeverNotify) {
  writeFile(home + "/Library/Application Support/Tessiva/menubar-settings.json",
            R"({"quietHoursEnabled":true,"quietStartMinutes":600,"quietEndMinutes":600})");
  auto store = connectedStore();
  deliver(
      *store,
      {P::IpcMessage::Event{P::DecisionEvent::fromApproval(request("a"), ApprovalVerdict::deny)}});
  ASSERT_TRUE(waitFor([&] { return store->feed().size() == 1; }));
  EXPECT_TRUE(notifier.posted.empty());
}

// The icon (tray tooltip, status file) and home with the tray window's header read one
// coverage: home is "protected" exactly when the icon is.
TEST_F(StoreTest, IconStateTable) {
  using Home = KestroveStore::HomeStatusKind;
  // One row sets the connection, the apps found, a waiting ask and a pause, and names what the
  // icon and the home page must show for them.
  struct Case {
    const char* name;
    bool connected;
    std::vector<WatchedAgent> agents;
    bool pendingAsk;
    bool paused;
    KestroveIconState state;
    Home home;
  };
  // The third field says whether the app has its hooks. The plugins entry has it set and still
  // does not count as protection when it stands alone.
  WatchedAgent claude{"Claude Code", P::AgentKind::claude, true};
  WatchedAgent mcp{"AI tools and plugins", P::AgentKind::mcp, true};
  WatchedAgent off{"Cursor", P::AgentKind::cursor, false};
  // The rows fix an order of precedence for the icon. A pause wins, then a missing connection,
  // then a waiting ask, and after these the coverage of the apps decides. The home page does not
  // show the ask: it goes on reporting the coverage, so "ask, no app set up" has the icon ask for
  // an answer while home says that something needs fixing.
  const Case cases[] = {
      {"protected", true, {claude}, false, false, KestroveIconState::protected_, Home::protected_},
      {"ask waiting",
       true,
       {claude},
       true,
       false,
       KestroveIconState::promptPending,
       Home::protected_},
      {"disconnected with ask",
       false,
       {claude},
       true,
       false,
       KestroveIconState::notProtected,
       Home::off},
      {"ask, no app set up",
       true,
       {},
       true,
       false,
       KestroveIconState::promptPending,
       Home::needsFix},
      {"ask, hooks not installed",
       true,
       {off},
       true,
       false,
       KestroveIconState::promptPending,
       Home::needsFix},
      {"only mcp", true, {mcp}, false, false, KestroveIconState::notProtected, Home::needsFix},
      {"hooks not installed",
       true,
       {off},
       false,
       false,
       KestroveIconState::notProtected,
       Home::needsFix},
      // The first run: the daemon answers before any AI app has its hooks.
      {"connected, no app yet",
       true,
       {},
       false,
       false,
       KestroveIconState::notProtected,
       Home::needsFix},
      {"one watched, one found without hooks",
       true,
       {claude, off},
       false,
       false,
       KestroveIconState::partlyProtected,
       Home::needsFix},
      {"paused wins", true, {claude}, false, true, KestroveIconState::paused, Home::paused},
  };
  for (const auto& c : cases) {
    // The store of the previous row ended with its pass, so no connect loop can add a channel
    // while the list is emptied without the lock.
    channels.clear();
    // Stores read saved state from this folder. Emptying it keeps settings, logs or a pause from
    // one row out of the next.
    std::filesystem::remove_all(home);
    auto store = c.connected ? connectedStore() : makeStore({}, false);
    store->setAgents(c.agents);
    if (c.pendingAsk) {
      // A row without a connection gets no ask, since there is no channel to deliver it on.
      if (c.connected) {
        deliver(*store, {request("r1")});
        ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; })) << c.name;
      }
    }
    if (c.paused) store->confirmPauseForOneHour();
    store->tick();
    EXPECT_EQ(store->iconState(), c.state) << c.name;
    EXPECT_EQ(store->homeStatusKind(), c.home) << c.name;
  }
}

TEST_F(StoreTest, SettingsWritesKeepOtherKeysAndReadOnlyBooleans) {
  auto settings = home + "/Library/Application Support/Tessiva/menubar-settings.json";
  // Two of these values have the wrong type on purpose. Each key is judged by itself: the bad
  // start falls back to its default of 22:00, while the good end of 300 minutes is still used as
  // 05:00.
  writeFile(
      settings,
      R"({"startAtLogin":false,"quietStartMinutes":"ten","quietEndMinutes":300,"connectConsented":"true"})");
  auto store = makeStore({}, false);
  EXPECT_FALSE(store->startAtLogin());
  EXPECT_EQ(store->quietHoursStart(), "22:00");  // a text where a number belongs
  EXPECT_EQ(store->quietHoursEnd(), "05:00");
  EXPECT_TRUE(store->showConnectConsent());  // "true" as text is not a consent
  EXPECT_TRUE(store->showOnboarding());

  // Both writes must change their own keys and leave the rest of the file as it is, including the
  // unreadable "ten", which is ignored on reading but not corrected.
  store->persistSetting("connectConsented", true);
  store->persistFirstLaunchCompleted();
  auto saved = readJsonObject(settings);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["startAtLogin"], false);
  EXPECT_EQ((*saved)["quietStartMinutes"], "ten");
  EXPECT_EQ((*saved)["connectConsented"], true);
  // A new store shows that the two answers were read back from disk and were not just remembered
  // by the first one.
  auto next = makeStore({}, false);
  EXPECT_FALSE(next->showConnectConsent());
  EXPECT_FALSE(next->showOnboarding());

  // A file that holds an array is replaced by an object at the next write.
  writeFile(settings, "[1,2]");
  // The first store is still alive and had written several keys before. The result holds the one
  // new key, so a write starts from what is on disk at that moment and does not bring back values
  // from memory.
  store->persistSetting("autoProtectNew", false);
  EXPECT_EQ(readFile(settings), R"({"autoProtectNew":false})");
}

TEST_F(StoreTest, LaunchSwitchesForOnboardingAndConsent) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> vars;
    bool onboarding, consent;
  };
  // Skipping onboarding also skips the consent question, but skipping consent leaves onboarding in
  // place. The switches act on the exact text "1"; "yes" and an empty value change nothing. No
  // settings file exists here, so an unset switch shows the first-launch state.
  const Case cases[] = {
      {"first launch", {}, true, true},
      {"skip onboarding", {{"KESTROVE_SKIP_ONBOARDING", "1"}}, false, false},
      {"skip consent", {{"KESTROVE_SKIP_CONSENT", "1"}}, true, false},
      {"only exactly 1 counts", {{"KESTROVE_SKIP_CONSENT", "yes"}}, true, true},
      {"empty counts as unset", {{"KESTROVE_SKIP_ONBOARDING", ""}}, true, true},
  };
  for (const auto& c : cases) {
    auto store = makeStore(c.vars, false);
    EXPECT_EQ(store->showOnboarding(), c.onboarding) << c.name;
    EXPECT_EQ(store->showConnectConsent(), c.consent) << c.name;
  }
}

// The final message is put together from what the run left behind: standard output and error
// output are trimmed and joined by a line break, and "Done." stands in when both are empty. A run
// that never finished shows its error text. The exit status does not appear in the message.
TEST_F(StoreTest, RunCliTable) {
  struct Case {
    const char* name;
    CliOutcome outcome;
    bool noRunner;
    std::string message;
  };
  CliOutcome::Finished quiet{0, "", ""};
  CliOutcome::Finished errOnly{1, "", "  error: no such app\n"};
  CliOutcome::Finished both{0, "done\n", "warn\n"};
  const Case cases[] = {
      {"prints nothing", {quiet, ""}, false, "Done."},
      {"fails with stderr", {errOnly, ""}, false, "error: no such app"},
      {"both streams", {both, ""}, false, "done\nwarn"},
      {"time limit",
       {std::nullopt, "Could not run Tessiva Kestrove. It did not finish within 60 seconds."},
       false,
       "Could not run Tessiva Kestrove. It did not finish within 60 seconds."},
      {"program missing",
       {},
       true,
       "Part of Tessiva Kestrove is missing. Please reinstall it from the download."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    // An empty runner stands for a missing program. The other one captures `seen` and the row by
    // reference, which holds because the test waits for the run to end before the pass does.
    runner = c.noRunner ? CliRunner() : CliRunner([&](const std::vector<std::string>& args) {
      seen = args;
      return c.outcome;
    });
    auto store = makeStore({}, false);
    int refreshes = 0;
    store->refreshDashboard = [&](KestroveStore&) { ++refreshes; };
    store->runCli("Connecting…", {"install", "--claude"});
    // Busy and the progress text are set before `runCli` returns, so the window can react at once
    // while the command runs elsewhere.
    EXPECT_TRUE(store->busy()) << c.name;
    EXPECT_EQ(store->lastMessage(), "Connecting…") << c.name;
    ASSERT_TRUE(waitFor([&] { return !store->busy(); })) << c.name;
    EXPECT_EQ(store->lastMessage(), c.message) << c.name;
    // Exactly one refresh for each run, also after a failed one, since a command that failed may
    // still have changed something.
    EXPECT_EQ(refreshes, 1) << c.name;
    if (!c.noRunner) {
      EXPECT_EQ(seen, (std::vector<std::string>{"install", "--claude"})) << c.name;
    }
  }
}

// A run can take longer than the app wants to live. Destroying the store must neither wait for the
// command nor let its callback arrive later with a store that is gone.
TEST_F(StoreTest, RunThatOutlivesTheStorePublishesNothing) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  runner = [&](const std::vector<std::string>&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
    return CliOutcome{CliOutcome::Finished{0, "late", ""}, ""};
  };
  auto store = makeStore({}, false);
  bool called = false;
  store->runInBackground({"doctor"}, [&](KestroveStore&, const CliOutcome&) { called = true; });
  // The runner is still held by `release` here. If the destructor waited for it, the test would
  // hang at this line, because the release comes after.
  store.reset();
  release = true;
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  // A condition that never holds just uses up the time given, which leaves a stray callback the
  // chance to arrive before the check.
  waitFor([] { return false; }, 50);
  EXPECT_FALSE(called);
}

// A second loop would ask the factory for a channel of its own, so a count that stays at one shows
// that `start()` did nothing the second time.
TEST_F(StoreTest, SecondStartAddsNoSecondLoop) {
  auto store = connectedStore();
  store->start();
  waitFor([] { return false; }, 100);
  EXPECT_EQ(channelCount(), 1u);
}

TEST_F(StoreTest, DestroyingTheStoreEndsALoopThatCannotConnect) {
  refuseConnects = true;
  auto store = makeStore();
  store->start();
  // Three attempts show that the loop is in its cycle of failing and pausing, which is the state
  // the destructor has to interrupt.
  ASSERT_TRUE(waitFor([&] { return channelCount() >= 3; }));
  EXPECT_FALSE(store->connected());
  store.reset();  // joins the loop; a hang fails the test by its time-out
}

TEST_F(StoreTest, OnlyALostConnectionClearsConnected) {
  // Failed attempts change nothing: a demo state set while the daemon is absent survives them.
  refuseConnects = true;
  auto store = makeStore();
  store->start();
  store->injectDemoProtected();
  // Waits for several failed attempts after the demo state was set, so there was real opportunity
  // for one of them to clear it.
  ASSERT_TRUE(waitFor([&] { return channelCount() >= 4; }));
  waitFor([] { return false; }, 50);
  EXPECT_TRUE(store->connected());
  // Its loop would go on taking channels from the shared factory; the channel lost below must
  // be the second store's own.
  store.reset();

  // A connection that was made and is lost turns it off.
  refuseConnects = false;
  auto live = makeStore();
  live->start();
  ASSERT_TRUE(waitFor([&] { return live->connected(); }));
  auto held = lastChannel();
  // Has to come before the loss is pushed. Otherwise the loop could reconnect at once, and the
  // short time without a connection might pass unseen.
  refuseConnects = true;
  held->push(
      tl::unexpected(P::CodecError(P::SocketClientError::protocolError("unknown IPC type x"))));
  EXPECT_TRUE(waitFor([&] { return !live->connected(); }));
}

TEST_F(StoreTest, CanaryAndNetworkNotices) {
  auto audit = home + "/Library/Logs/Tessiva/kestrove/audit.jsonl";
  // A canary line is known by its rule id. The decision on it is "allow", so the notice cannot
  // depend on the action having been refused.
  auto trip = [](const char* ts) {
    return std::string(R"({"ts":")") + ts +
           R"(","session":"c","decision":"allow","rule_id":"canary.trip","action":{"type":"read","path":"/h/.aws/x"}})" +
           "\n";
  };
  writeFile(audit, trip("2026-03-10T09:00:00Z"));
  auto store = makeStore({}, false);
  // Counts by identifier, so notices of other kinds do not disturb the result.
  auto canaries = [&] {
    return std::count_if(notifier.posted.begin(), notifier.posted.end(),
                         [](const Notice& n) { return n.identifier == "canary-trip"; });
  };
  store->refreshAuditFeed();
  store->notifyCanaryTrips();
  store->refreshAuditFeed();
  store->notifyCanaryTrips();
  EXPECT_EQ(canaries(), 1);
  // The file is written anew with the old line and one new line. The old one must be recognised as
  // already announced, so the total goes to two and not to three.
  writeFile(audit, trip("2026-03-10T09:00:00Z") + trip("2026-03-10T10:00:00Z"));
  store->refreshAuditFeed();
  store->notifyCanaryTrips();
  EXPECT_EQ(canaries(), 2);

  store->notifyNetworkDeny();
  EXPECT_EQ(notifier.posted.size(), 2u);
  // The marker file is the signal. The first call posts the notice and removes the file, so the
  // second call finds nothing and stays silent, which gives three notices in all with the two
  // canary ones.
  writeFile(store->paths().networkDenyMarker(), "{}");
  store->notifyNetworkDeny();
  store->notifyNetworkDeny();
  ASSERT_EQ(notifier.posted.size(), 3u);
  EXPECT_EQ(notifier.posted.back().identifier, "ne-deny");
  EXPECT_FALSE(std::filesystem::exists(store->paths().networkDenyMarker()));
}

TEST(PauseFile, Reader) {
  const auto now = P::fromUnixSeconds(1773144000);
  struct Case {
    const char* name;
    const char* text;
    bool paused;
  };
  // A pause holds when "until" is a JSON number later than now; a fraction is allowed. An end
  // equal to now is already over. Text, a different JSON shape or a missing key reads as not
  // paused, so a damaged file leaves checking on. The huge 1e300 is a valid number but lies far
  // outside any time that could be represented, and it is refused as well.
  const Case cases[] = {
      {"future end", R"({"until":1773147600.5})", true},
      {"past end", R"({"until":1773140000})", false},
      {"end now", R"({"until":1773144000})", false},
      {"text", R"({"until":"1773147600"})", false},
      {"not json", "until=1773147600", false},
      {"array", "[1773147600]", false},
      {"absurd", R"({"until":1e300})", false},
      {"no key", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePause(c.text, now).has_value(), c.paused) << c.name;
}

// ---- Protection, tracking and the emergency stop ----

TEST_F(StoreTest, EmergencyStopDeniesEveryWaitingRequestThenWritesTheFlag) {
  // Supplies a fixed process list, so the test neither depends on nor touches what really runs on
  // the machine.
  tweak = [](StoreSeams& seams) {
    seams.runningAgents = [] { return std::vector<P::AgentStop::AgentProcess>{{4242, "claude"}}; };
  };
  auto store = connectedStore({{"KESTROVE_NO_AUTOSTART", "1"}});
  for (const char* id : {"r1", "r2", "r3"}) deliver(*store, {request(id)});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 3; }));
  store->v3StopNow();
  // The stop acts within the call: the three denies are already sent when it returns, in the order
  // in which the asks came in.
  ASSERT_EQ(lastChannel()->responses.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::get<0>(lastChannel()->responses[i]), "r" + std::to_string(i + 1));
    EXPECT_EQ(std::get<1>(lastChannel()->responses[i]), ApprovalVerdict::deny);
    EXPECT_EQ(std::get<2>(lastChannel()->responses[i]), "menubar");
  }
  EXPECT_TRUE(store->pending().empty());
  EXPECT_TRUE(store->agentsStopped());
  EXPECT_TRUE(P::AgentStop::isStopped(store->paths().agentStopFlag));
  EXPECT_EQ(store->v3StopMessage(), "Stopped. New actions are blocked until you tap " +
                                        std::string(P::UIStrings::v3Resume) + ".");
  EXPECT_TRUE(store->v3ConfirmStopAgent());  // an AI app runs: closing it is offered
  auto log = eventLog(*store);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().value("event", ""), "stop");
  // The count is the number of asks denied, three, and not the number of AI apps running, which is
  // one here. The fallback values of the log checks, -1 and false, differ from the expected ones,
  // so a missing key fails the test.
  EXPECT_EQ(log.back().value("count", -1), 3);
  EXPECT_EQ(log.back().value("flag", false), true);

  // Resuming the pause lifts the stop first.
  store->resumeProtection();
  EXPECT_FALSE(store->agentsStopped());
  EXPECT_FALSE(P::AgentStop::isStopped(store->paths().agentStopFlag));
  EXPECT_EQ(store->v3StopMessage(), "Resumed. Tessiva Kestrove is checking again.");
  EXPECT_FALSE(store->v3ConfirmStopAgent());
  EXPECT_EQ(eventKinds(*store).back(), "resume");
}

TEST_F(StoreTest, EmergencyStopWithAnUnwritableFlagSaysSo) {
  // The audit folder lies below a regular file, so it cannot be made, even by root.
  writeFile(home + "/blocker", "x");
  tweak = [](StoreSeams& seams) {
    seams.runningAgents = [] { return std::vector<P::AgentStop::AgentProcess>{}; };
  };
  // The flag file cannot be written below this path, so the stop must not be reported as in force:
  // `agentsStopped()` stays false and the log entry says that the flag is missing.
  auto store = makeStore({{"KESTROVE_STATE_DIR", home + "/blocker/state"}}, false);
  store->v3StopNow();
  EXPECT_FALSE(store->agentsStopped());
  EXPECT_EQ(store->v3StopMessage(), "Nothing is waiting right now.");
  EXPECT_FALSE(store->v3ConfirmStopAgent()) << "no AI app runs, so none is offered to close";
  auto log = eventLog(*store);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().value("count", -1), 0);
  // The fallback is true here, the opposite of what is expected, so an entry without the key would
  // fail and not pass by accident.
  EXPECT_EQ(log.back().value("flag", true), false);
}

TEST_F(StoreTest, ClosingRunningAgentsCountsTheSignals) {
  const std::pair<int, const char*> rows[] = {
      {0, "No running AI app found."}, {1, "Closed 1 AI app."}, {3, "Closed 3 AI apps."}};
  for (const auto& [count, text] : rows) {
    std::size_t listed = 0;
    // Copies the row's number into the lambda, so the inner lambda that the store keeps holds its
    // own value. `listed` is captured by reference and shows how many processes were handed over
    // to be closed.
    tweak = [&, n = count](StoreSeams& seams) {
      seams.runningAgents = [n] {
        return std::vector<P::AgentStop::AgentProcess>(static_cast<std::size_t>(n),
                                                       {4242, "claude"});
      };
      seams.terminateAgents = [&](const std::vector<P::AgentStop::AgentProcess>& processes) {
        listed = processes.size();
        return static_cast<int>(processes.size());
      };
    };
    auto store = makeStore({}, false);
    store->v3StopNow();
    store->v3StopRunningAgents();
    EXPECT_EQ(listed, static_cast<std::size_t>(count));
    EXPECT_EQ(store->v3StopMessage(), text);
    // Closing the apps also takes back the offer to close them, whether or not one was found.
    EXPECT_FALSE(store->v3ConfirmStopAgent());
    auto log = eventLog(*store);
    EXPECT_EQ(log.back().value("event", ""), "stop_agents");
    EXPECT_EQ(log.back().value("count", -1), count);
  }
}

TEST_F(StoreTest, TrackingIsTurnedOnUnlessTheEnvironmentSaysNot) {
  // Either switch turns tracking off, and just with the exact text "1". The values "0" and "true"
  // leave it on.
  const std::pair<P::Env::Variables, bool> rows[] = {
      {{}, true},
      {{{"KESTROVE_NO_TRACKING", "0"}}, true},
      {{{"KESTROVE_SKIP_LAUNCHCTL", "true"}}, true},
      {{{"KESTROVE_NO_TRACKING", "1"}}, false},
      {{{"KESTROVE_SKIP_LAUNCHCTL", "1"}}, false},
  };
  for (const auto& [vars, runs] : rows) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    CliRunner recording = [&](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      calls.push_back(argv);
      return CliOutcome{};
    };
    KestroveStore::startTracking(P::Env::fixed(vars, home), recording);
    // Waiting for the pool makes an empty list meaningful: no run can still be on its way. It also
    // ends the run before the mutex and the list it writes to go out of scope.
    KestroveBar::workerPool().waitForDone();
    std::lock_guard lock(mutex);
    if (runs) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], (std::vector<std::string>{"tracking", "on", "--json"}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(StoreTest, ProtectionStartsAndStopsThroughTheService) {
  // The service runs the real program, but with its home and socket inside the test's folder, so
  // it does not meet a daemon of the person running the tests.
  P::Env::Variables vars = {{"HOME", home},
                            {"KESTROVE_SOCK", home + "/d.sock"},
                            {"KESTROVE_BIN", KESTROVE_BIN},
                            {"KESTROVE_SKIP_LAUNCHCTL", "1"},
                            {"PATH", "/usr/bin:/bin"}};
  P::Host host;
  host.env = P::Env::fixed(vars, home);
  host.executable = std::nullopt;
  // Declared ahead of the store, which receives its address through the seam and so must be
  // destroyed first.
  ProtectionService service(host);
  tweak = [&](StoreSeams& seams) { seams.protection = &service; };
  auto store = makeStore({{"KESTROVE_SKIP_LAUNCHCTL", "1"}}, false);
  int doctorRefreshes = 0;
  store->refreshDoctor = [&](KestroveStore&) { ++doctorRefreshes; };

  store->startProtection();
  EXPECT_TRUE(store->startingProtection());
  // A real process has to start and open its socket, so this wait is given far more time than
  // those on fakes.
  ASSERT_TRUE(waitFor([&] { return !store->startingProtection(); }, 30000));
  EXPECT_FALSE(store->setupError());
  EXPECT_EQ(doctorRefreshes, 1);
  EXPECT_TRUE(service.socketAnswers());
  auto log = eventLog(*store);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().value("event", ""), "start_protection");
  // The value is the one from the store's own environment. The switch is therefore passed to
  // `makeStore` too and not just to the service's host.
  EXPECT_EQ(log.back().value("skip_launchctl", ""), "1");

  store->stopProtection();
  EXPECT_TRUE(store->busy());
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }, 30000));
  EXPECT_EQ(store->lastMessage(), "Protection is off.");
  EXPECT_FALSE(store->connected());
  // One refresh for the start and one more for the stop, so the health rows follow both changes.
  EXPECT_EQ(doctorRefreshes, 2);
  EXPECT_FALSE(service.socketAnswers());
}

TEST_F(StoreTest, TurningProtectionOffDropsTheConnectionAndItsAsks) {
  P::Host host;
  host.env = P::Env::fixed({{"HOME", home},
                            {"KESTROVE_SOCK", home + "/d.sock"},
                            {"KESTROVE_BIN", KESTROVE_BIN},
                            {"KESTROVE_SKIP_LAUNCHCTL", "1"}},
                           home);
  host.executable = std::nullopt;
  ProtectionService service(host);
  tweak = [&](StoreSeams& seams) { seams.protection = &service; };
  auto store = connectedStore();
  store->refreshDoctor = nullptr;
  deliver(*store, {request("r1")});
  ASSERT_TRUE(waitFor([&] { return store->pending().size() == 1; }));

  // Set before the stop, because closing the old connection sends the loop straight into a new
  // attempt. If that one succeeded, the store would show itself as connected again.
  refuseConnects = true;  // the daemon is gone: later attempts find nobody
  store->stopProtection();
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
  EXPECT_EQ(store->lastMessage(), "Protection is off.");
  EXPECT_FALSE(store->connected());
  // Nobody is left to receive an answer, so the asks are removed and the log says "asks_dropped".
  // A connection lost by itself keeps them.
  EXPECT_TRUE(store->pending().empty());
  // The old connection was closed, so the loop went on to try a new one.
  EXPECT_TRUE(waitFor([&] { return channelCount() > 1; }));
  EXPECT_FALSE(store->connected());
  auto kinds = eventKinds(*store);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "asks_dropped"), kinds.end());
}

TEST_F(StoreTest, ServiceFailuresBecomeOneLine) {
  // With no protection service given, both actions fail in the same way and put one readable line
  // into `setupError()`. `lastMessage()` stays empty, so the failure is not shown in two places.
  auto store = makeStore({}, false);  // no service: as a missing program
  store->startProtection();
  ASSERT_TRUE(waitFor([&] { return !store->startingProtection(); }));
  EXPECT_EQ(store->setupError(),
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");

  store->setStartAtLogin(false);
  EXPECT_FALSE(store->startAtLogin());  // the switch keeps the new value
  EXPECT_EQ(store->setupError(),
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
  EXPECT_FALSE(store->lastMessage());
}

// ---- Connect consent and auto-connect ----

// A runner that records every argument vector and answers `reply` on standard output.
struct RecordingRunner {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  std::string reply;
  // The returned runner captures `this`, so the recorder must outlive each run it is used for.
  // Calls may come from worker threads, hence the lock around both the list and the reply.
  CliRunner runner() {
    return [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      calls.push_back(argv);
      CliOutcome outcome;
      outcome.finished = CliOutcome::Finished{0, reply, ""};
      return outcome;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

TEST_F(StoreTest, ScanRunsOnlyThroughItsThreeGates) {
  struct Row {
    P::Env::Variables vars;
    std::string settings;
    bool scans;
  };
  // A scan needs consent, automatic protection not switched off and onboarding not skipped.
  // Consent comes from the settings or from the switch that skips the question. The last row has
  // consent saved and still does not scan, because skipping onboarding blocks it.
  const Row rows[] = {
      {{}, "{}", false},                           // no consent
      {{}, R"({"connectConsented":true})", true},  // consent
      {{}, R"({"connectConsented":true,"autoProtectNew":false})", false},
      {{{"KESTROVE_SKIP_CONSENT", "1"}}, "{}", true},  // consent not asked
      {{{"KESTROVE_SKIP_ONBOARDING", "1"}}, R"({"connectConsented":true})", false},
  };
  for (const auto& row : rows) {
    RecordingRunner rec;
    runner = rec.runner();
    writeFile(home + "/Library/Application Support/Tessiva/menubar-settings.json", row.settings);
    auto store = makeStore(row.vars, false);
    store->scanAutoConnect();
    // Lets any scan that was started finish, so a count of zero means that none was started and
    // not that it is merely late.
    KestroveBar::workerPool().waitForDone();
    EXPECT_EQ(rec.count(), row.scans ? 1u : 0u) << row.settings;
    if (row.scans) {
      EXPECT_EQ(rec.calls[0], (std::vector<std::string>{"connect", "--json"}));
    }
  }
}

TEST_F(StoreTest, AHangingConnectKeepsOneScanAtATime) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  runner = [&](const std::vector<std::string>&) {
    ++started;
    std::unique_lock lock(mutex);
    // The condition is checked under the lock, so the release is not missed if it comes before the
    // wait, and an early wake-up does not let the run through.
    cv.wait(lock, [&] { return release; });
    return CliOutcome{};
  };
  auto store = makeStore({{"KESTROVE_SKIP_CONSENT", "1"}}, false);
  for (int i = 0; i < 4; ++i) store->scanAutoConnect();
  ASSERT_TRUE(waitFor([&] { return started == 1; }));
  QThread::msleep(50);
  EXPECT_EQ(started, 1);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  KestroveBar::workerPool().waitForDone();
  // The mark that a scan is running is cleared on the main thread and not by the worker. Without
  // running pending events here, the next call would still be turned away and the count would stay
  // at one.
  waitFor([] { return false; }, 50);  // the finished scan lands on the main thread
  store->scanAutoConnect();
  KestroveBar::workerPool().waitForDone();
  EXPECT_EQ(started, 2);
}

// A report is read even when the exit status is 1, as here. From the list, "Now protecting Cursor"
// gives the identifier "now-protecting-Cursor", while the same words without a name and an
// unrelated text give nothing. The last valid line becomes the message, and the report's
// "auto_protect_new" sets the switch.
TEST_F(StoreTest, ConnectReportsNotifyEachNewlyProtectedApp) {
  auto store = makeStore({}, false);
  CliOutcome outcome;
  outcome.finished = CliOutcome::Finished{
      1,
      R"({"auto_protect_new":false,"notifications":["Now protecting Cursor","Now protecting","Hello","Now protecting Codex"]})",
      ""};
  store->noteConnectResult(outcome);
  ASSERT_EQ(notifier.posted.size(), 2u);
  EXPECT_EQ(notifier.posted[0].identifier, "now-protecting-Cursor");
  EXPECT_EQ(notifier.posted[1].identifier, "now-protecting-Codex");
  EXPECT_EQ(store->lastMessage(), "Now protecting Codex");
  EXPECT_FALSE(store->autoProtectNew());

  // Not JSON, or a run error: nothing changes.
  outcome.finished->stdoutText = "Now protecting X";
  store->noteConnectResult(outcome);
  store->noteConnectResult(CliOutcome{std::nullopt, "missing"});
  EXPECT_EQ(notifier.posted.size(), 2u);
}

TEST_F(StoreTest, ConsentAndSwitchRunTheirConnectAndStoreTheSettings) {
  writeFile(home + "/.config/tessiva/kestrove/auto-connect.json", R"({"auto_protect_new":false})");
  RecordingRunner rec;
  rec.reply = R"({"auto_protect_new":true})";
  runner = rec.runner();
  auto store = makeStore({}, false);
  EXPECT_FALSE(store->autoProtectNew());  // the program's file wins over the app's setting
  int refreshes = 0;
  store->refreshDashboard = [&](KestroveStore&) { ++refreshes; };

  // Turning the switch off is not a consent and leaves `connectConsented` unset. Turning it on
  // counts as one, so both settings are stored then.
  store->setAutoProtectNew(false);
  // Waits for each refresh before the next action, so the three runs follow one another and their
  // order can be compared below.
  ASSERT_TRUE(waitFor([&] { return refreshes == 1; }));
  EXPECT_FALSE(store->settingFlag("connectConsented", false));
  store->setAutoProtectNew(true);
  ASSERT_TRUE(waitFor([&] { return refreshes == 2; }));
  EXPECT_TRUE(store->settingFlag("connectConsented", false));
  EXPECT_TRUE(store->settingFlag("autoProtectNew", false));

  store->acceptConnectConsent();
  EXPECT_FALSE(store->showConnectConsent());
  EXPECT_TRUE(store->firstLaunchCompleted());
  ASSERT_TRUE(waitFor([&] { return refreshes == 3; }));
  // The file written at the start still says false, but the runs answered true, so the program's
  // latest report decides.
  EXPECT_TRUE(store->autoProtectNew());
  const std::vector<std::vector<std::string>> expected = {
      {"connect", "--auto-protect", "off", "--json"},
      {"connect", "--auto-protect", "on", "--json"},
      {"connect", "--consent", "--json"}};
  EXPECT_EQ(rec.calls, expected);
}

// ---- One-step setup and onboarding ----

// Runs the real program under the test's home and answers its standard output.
std::string runProgram(const std::string& home, std::vector<std::string> args, int* status) {
  std::vector<std::string> argv{KESTROVE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  kestrove_platform::RunOptions options;
  // Passes just a home folder and a search path, so KESTROVE variables set for the test run itself
  // do not reach the program.
  options.environment = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
  auto ran = kestrove_platform::run_capture(argv, options);
  // A program that could not be started gives an empty text and leaves `status` as it was. A
  // caller that set -1 beforehand can tell this from a successful run with no output.
  if (!ran) return {};
  if (status) *status = ran->exit_status;
  return ran->out;
}

// "Checked … ago" counts from the latest reading of the health rows, not from an older full
// refresh while the rows go on being read.
TEST_F(StoreTest, HealthCheckTimeFollowsEachReadingOfTheRows) {
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}}, false);
  // The clock moves 14 minutes after the first reading. The second pass can then succeed just with
  // a new time stamp, not with the one left from the first.
  for (int reading = 0; reading < 2; ++reading) {
    const auto before = store->doctor();
    store->refreshDoctor(*store);
    ASSERT_TRUE(waitFor([&] {
      // Rows or an error both count as a reading; what matters here is that the time stamp follows
      // it.
      return store->lastHealthCheck() == clock.now() && (store->doctor() || store->doctorError());
    })) << "reading "
        << reading;
    clock.advance(std::chrono::minutes(14));
  }
}

TEST_F(StoreTest, DefaultFolderGuardsValidateAndLeaveTheHomeFolderOpen) {
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}}, false);
  int refreshes = 0;
  store->refreshDashboard = [&](KestroveStore&) { ++refreshes; };
  store->applyDefaultFolderGuards();
  // The five saves wait in line at this point, so the count can be read before the first one has
  // finished.
  EXPECT_EQ(store->policySavesInFlight(), 5) << "queued on the save chain";
  ASSERT_TRUE(policySaved(*store));
  EXPECT_FALSE(store->policyError());
  EXPECT_EQ(store->lastMessage(), "Safety rules saved.");
  EXPECT_EQ(refreshes, 5);  // one save and one refresh per guarded folder
  const std::string policy = P::KestrovePaths::userPolicyURL(P::Env::fixed({{"HOME", home}}, home));
  int status = -1;
  // The file is judged by the real program, not by the app's own reader, so this shows that the
  // daemon's side accepts what the app wrote.
  runProgram(home, {"rules", "validate", policy, "--as", "user"}, &status);
  EXPECT_EQ(status, 0);

  const std::string listed = runProgram(home, {"rules", "list", "--json"}, &status);
  for (const auto& folder : store->userPolicy().folders()) {
    EXPECT_NE(listed.find("\"" + folder.id + "\""), std::string::npos) << folder.id;
  }
  ASSERT_EQ(store->userPolicy().folders().size(), 5u);
  for (const char* guarded : {"/.ssh", "/.env", "/.aws"}) {
    EXPECT_NE(listed.find(home + guarded), std::string::npos) << guarded;
  }
  // A project file below the home folder is not refused; a key in ~/.ssh still is.
  const std::string project =
      runProgram(home, {"check", "--json", "--read", home + "/proj/a.txt"}, &status);
  EXPECT_EQ(P::ProtocolJSON::parse(project)->value("outcome", ""), "allow") << project;
  const std::string key =
      runProgram(home, {"check", "--json", "--read", home + "/.ssh/id_x"}, &status);
  EXPECT_EQ(P::ProtocolJSON::parse(key)->value("outcome", ""), "deny") << key;
}

TEST_F(StoreTest, OneStepSetupOutcomes) {
  struct Row {
    std::optional<CliOutcome::Finished> setup;  // none: the program is missing
    std::vector<std::vector<std::string>> calls;
    int step;
    std::optional<std::string> error;
    std::vector<std::string> names;
  };
  const std::vector<std::string> setupArgv = {"setup", "--json", "--no-start"};
  // Exit 0 moves on to step 3, and output that is not JSON merely leaves the names empty. Exit 2
  // with "unrecognized subcommand" means a program without a setup command, so each chosen app is
  // installed by itself and consent is sent separately. Any other failure stays on step 1 with an
  // error to show.
  const Row rows[] = {
      {CliOutcome::Finished{0, R"({"protected":["Cursor","Codex"]})", ""},
       {setupArgv},
       3,
       std::nullopt,
       {"Cursor", "Codex"}},
      {CliOutcome::Finished{0, "not json", ""}, {setupArgv}, 3, std::nullopt, {}},
      {CliOutcome::Finished{2, "", "error: unrecognized subcommand 'setup'"},
       {setupArgv,
        {"install", "--cursor"},
        {"install", "--codex"},
        {"connect", "--consent", "--json"}},
       3,
       std::nullopt,
       {}},
      {CliOutcome::Finished{1, "", "boom"},
       {setupArgv},
       1,
       std::string(P::UIStrings::v3SetupFailed),
       {}},
      {std::nullopt,
       {setupArgv},
       1,
       "Part of Tessiva Kestrove is missing. Please reinstall it from the download.",
       {}},
  };
  for (const auto& row : rows) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    runner = [&](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      calls.push_back(argv);
      CliOutcome outcome;
      if (argv[0] == "setup") {
        if (row.setup) {
          outcome.finished = row.setup;
        } else {
          outcome.error = std::string(P::UIStrings::binaryMissing);
        }
      } else {
        outcome.finished = CliOutcome::Finished{};
      }
      return outcome;
    };
    // A new folder for each row, because setup saves consent in the settings and the next row must
    // begin without it.
    home = freshDir("setup-row");
    auto store =
        makeStore({{"KESTROVE_SKIP_LAUNCHCTL", "1"}, {"KESTROVE_NO_TRACKING", "1"}}, false);
    // "my editor" has no install option of its own, so the fallback row expects runs for the other
    // two and none for it.
    store->setOnboardingEnabled({"cursor", "codex", "my editor"});
    store->runOneStepSetup();
    EXPECT_TRUE(store->busy());
    EXPECT_TRUE(store->settingFlag("connectConsented", false));
    ASSERT_TRUE(waitFor([&] {
      // The runs happen in the pool, but their results land through the main thread. Each round
      // therefore empties the pool and then lets the wait deliver what came back, until setup ends
      // in step 3 or in an error.
      KestroveBar::workerPool().waitForDone();
      return !store->busy() && (store->onboardingStep() == 3 || store->welcomeError());
    }));
    KestroveBar::workerPool().waitForDone();
    std::lock_guard lock(mutex);
    // The refreshes' own runs (doctor, protect list) are left out: only the action's order.
    std::erase_if(calls,
                  [](const auto& argv) { return argv[0] == "doctor" || argv[0] == "protect"; });
    // The detached consent run races the installs: only its presence is fixed, so it goes last.
    std::stable_partition(calls.begin(), calls.end(),
                          [](const auto& argv) { return argv[0] != "connect"; });
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(store->onboardingStep(), row.step);
    EXPECT_EQ(store->welcomeError(), row.error);
    EXPECT_EQ(store->welcomeProtected(), row.names);
  }
}

TEST_F(StoreTest, SkippingOnboardingNeverLandsOnItsOwnPages) {
  auto store = makeStore({}, false);
  // The two setup pages are replaced by home, since showing them would bring the person back to
  // what was just skipped. Another page, such as rules, is opened as asked.
  for (auto [asked, shown] : {std::pair{P::KestrovePage::onboarding, P::KestrovePage::home},
                              std::pair{P::KestrovePage::install, P::KestrovePage::home},
                              std::pair{P::KestrovePage::rules, P::KestrovePage::rules}}) {
    // Starts over at step 1 even though the pass before completed the first launch.
    store->rerunOnboarding();
    EXPECT_TRUE(store->showOnboarding());
    EXPECT_EQ(store->onboardingStep(), 1);
    store->skipOnboarding(asked);
    EXPECT_FALSE(store->showOnboarding());
    EXPECT_EQ(store->page(), shown);
    EXPECT_TRUE(store->firstLaunchCompleted());
  }
}

// ---- Health report and protected-app list ----

TEST_F(StoreTest, HealthReloadRunsOneDoctorAtATimeOffTheMainThread) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  runner = [&](const std::vector<std::string>& argv) {
    EXPECT_EQ(argv, (std::vector<std::string>{"doctor", "--json"}));
    ++started;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
    CliOutcome outcome;
    // A run that ends well but prints nothing gives no report, and this is what leads to the "not
    // available yet" text below.
    outcome.finished = CliOutcome::Finished{0, "", ""};
    return outcome;
  };
  auto store = makeStore({}, false);
  // The first call starts the run and the other two find it in progress. The runner is held back
  // until `release`, so a second run would show up in `started`.
  for (int i = 0; i < 3; ++i) store->refreshDoctor(*store);  // returns at once
  ASSERT_TRUE(waitFor([&] { return started == 1; }));
  QThread::msleep(50);
  EXPECT_EQ(started, 1);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(waitFor([&] { return store->doctorError().has_value(); }));
  EXPECT_EQ(store->doctorError(), "Health is not available yet. Turn protection on first.");
  EXPECT_FALSE(store->doctor());
}

TEST_F(StoreTest, ProtectedAppListAndItsSwitch) {
  std::vector<std::vector<std::string>> calls;
  // An empty list from the program makes the store fall back to the built-in catalog, so the page
  // is not blank. A list with entries replaces the catalog completely.
  std::string listed = "[]";
  runner = [&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    CliOutcome outcome;
    outcome.finished = CliOutcome::Finished{0, listed, ""};
    return outcome;
  };
  auto store = makeStore({}, false);
  auto loaded = [&] { return waitFor([&] { return store->protectLoadsInFlight() == 0; }); };
  store->loadProtectApps();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(store->protectApps().size(), P::ProtectAppRow::catalog().size());

  listed =
      R"([{"id":"zed","display_name":"Zed","bundle_ids":[],"cli_names":["zed"],"script_markers":[],"protect":false}])";
  store->loadProtectApps();
  ASSERT_TRUE(loaded());
  ASSERT_EQ(store->protectApps().size(), 1u);
  calls.clear();
  store->setProtect("zed", true);
  // The switch shows its new position at once, before the program has run.
  EXPECT_TRUE(store->protectApps()[0].protect);
  store->setProtect("unknown", false);  // not listed: still asked of the program
  store->setProtect("--all", true);     // reads as an option: refused, nothing runs
  store->setProtect("", true);
  // The switches run on the chain, in order; a reload queued after them sees both.
  store->loadProtectApps();
  ASSERT_TRUE(loaded());
  ASSERT_FALSE(calls.empty());
  // Removes the reload's own call, which comes last because it was queued behind the switches.
  // What remains are the two that were allowed to run.
  calls.pop_back();
  const std::vector<std::vector<std::string>> expected = {{"protect", "set", "zed", "--on"},
                                                          {"protect", "set", "unknown", "--off"}};
  EXPECT_EQ(calls, expected);
}

// ---- Policy forms ----

TEST_F(StoreTest, AskSettingsAcceptFiniteDecimalsOnly) {
  const char* waiting = "Waiting time must be a whole number of seconds.";
  const char* notNumber = "The caution level must be a number between 0 and 1.";
  const char* range = "The caution level must be between 0 and 1.";
  struct Row {
    const char* timeout;
    const char* threshold;
    const char* error;  // none: saved
  };
  // The waiting time is checked first, so a row with both fields wrong reports that one. Spaces
  // around a number and a leading plus are accepted. Exponents and hexadecimal forms are refused
  // although many parsers read them, "nan" and "inf" are no numbers here, and the twenty-digit
  // time is too large to store.
  const Row rows[] = {
      {" 45 ", "0.5", nullptr},
      {"+7", "1", nullptr},
      {"0", "0", nullptr},
      {"4.5", "0.5", waiting},
      {"", "nan", waiting},
      {"1e3", "0.5", waiting},
      {"-1", "0.5", waiting},
      {"nan", "0.5", waiting},
      {"99999999999999999999", "0.5", waiting},
      {"30", "1.01", range},
      {"30", "-0.1", range},
      {"30", "nan", notNumber},
      {"30", "inf", notNumber},
      {"30", "-inf", notNumber},
      {"30", "abc", notNumber},
      {"30", "0x1p-1", notNumber},
      {"30", "1e-1", notNumber},
      {"30", "", notNumber},
      {"30", ".", notNumber},
  };
  // Saves are checked by the program: without one nothing would be written.
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}}, false);
  store->refreshDashboard = nullptr;
  for (const auto& row : rows) {
    store->setAskTexts(row.timeout, row.threshold);
    store->saveSettings();
    ASSERT_TRUE(policySaved(*store));
    if (row.error) {
      EXPECT_EQ(store->policyError(), row.error) << row.timeout << " / " << row.threshold;
    } else {
      EXPECT_FALSE(store->policyError()) << row.timeout << " / " << row.threshold;
      EXPECT_EQ(store->lastMessage(), "Safety rules saved.");
    }
  }
  // The last row that was saved is "0" with "0". The rows after it were all refused, so these
  // zeros show that a refused edit does not reach the policy.
  EXPECT_EQ(store->userPolicy().askTimeoutSeconds, 0u);
  EXPECT_EQ(store->userPolicy().askThreshold, 0.0);
}

TEST_F(StoreTest, RealProgramKeepsValidEditsAndRefusesBadOnes) {
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}}, false);
  store->refreshDashboard = nullptr;
  // Host names ignore case, and the site is stored in lower case, which is the form looked up in
  // the program's list below.
  store->addSite("Example.COM");
  store->editPolicy([](P::UserPolicyFile& policy) {
    policy.rules.push_back(P::UserRule::custom("my-rule", "No curl to pastebins", "high", "deny",
                                               P::UserRule::MatchKind::program, {"curl"}));
  });
  ASSERT_TRUE(policySaved(*store));
  // The text after `<<` is evaluated when the check fails, and this is exactly when
  // `policyError()` holds a value to read.
  ASSERT_FALSE(store->policyError()) << *store->policyError();
  const std::string policy = P::KestrovePaths::userPolicyURL(P::Env::fixed({{"HOME", home}}, home));
  int status = -1;
  runProgram(home, {"rules", "validate", policy, "--as", "user"}, &status);
  EXPECT_EQ(status, 0);
  const std::string listed = runProgram(home, {"rules", "list", "--json"}, &status);
  EXPECT_NE(listed.find("my-rule"), std::string::npos);
  EXPECT_NE(listed.find("example.com"), std::string::npos);

  // A rule the program refuses: the file stays byte for byte and the store rereads it.
  const std::string before = readFile(policy);
  // "apocalyptic" is no severity the program knows. The edit is tried, refused and undone on both
  // sides: the file keeps its bytes, and the store's copy does not keep the rule.
  store->editPolicy([](P::UserPolicyFile& policy) {
    policy.rules.push_back(P::UserRule::custom("bad-rule", "Bad", "apocalyptic", "deny",
                                               P::UserRule::MatchKind::program, {"rm"}));
  });
  ASSERT_TRUE(policySaved(*store));
  ASSERT_TRUE(store->policyError());
  EXPECT_EQ(readFile(policy), before);
  for (const auto& rule : store->userPolicy().rules) EXPECT_NE(rule.id, "bad-rule");
}

// The store's copy may be older than the file: an edit lands on the file as it is on disk, so
// a rule another writer added meanwhile stays; a site that cannot be one writes nothing.
TEST_F(StoreTest, EditsKeepRulesWrittenMeanwhileAndRefuseNonSites) {
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}}, false);
  store->refreshDashboard = nullptr;
  store->reloadUserPolicy();
  const std::string policy = P::KestrovePaths::userPolicyURL(P::Env::fixed({{"HOME", home}}, home));
  int status = -1;
  // Stands for another writer: the program adds a rule to the file while the store holds a copy
  // that was read before. The empty rule list checked next confirms that the copy really is
  // behind.
  runProgram(home, {"activity", "block", "git push origin"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(store->userPolicy().rules.empty());

  store->addSite("example.com");
  ASSERT_TRUE(policySaved(*store));
  ASSERT_FALSE(store->policyError()) << *store->policyError();
  std::vector<std::string> ids;
  for (const auto& rule : store->userPolicy().rules) ids.push_back(rule.id);
  EXPECT_EQ(ids.size(), 2u);
  // The rule found on disk stays first and the new site is added after it. `at` throws when an
  // entry is missing, which matters because the size check above does not end the test.
  EXPECT_TRUE(ids.at(0).starts_with("user.blocked.command.")) << ids.at(0);
  EXPECT_EQ(ids.at(1), "user.protected.site.example.com");
  EXPECT_EQ(P::UserPolicyFile::loadFromHome(P::Env::fixed({{"HOME", home}}, home)).rules.size(),
            2u);

  const std::string before = readFile(policy);
  store->setNewDomain("my site.com");
  store->addSite();
  // The text with a space is turned away before a save is queued. It stays in the input field, so
  // it can be corrected without typing it again.
  EXPECT_EQ(store->policySavesInFlight(), 0);
  ASSERT_TRUE(store->policyError());
  EXPECT_NE(store->policyError()->find("is not a site name"), std::string::npos);
  EXPECT_EQ(store->newDomain(), "my site.com");
  EXPECT_EQ(readFile(policy), before);
}

// ---- Health rows and fixes ----

std::vector<P::AgentInstallRow> installRows(bool claudeInstalled, bool codexInstalled) {
  using K = P::AgentInstallRow::Kind;
  auto row = [](std::string id, std::string title, bool detected, bool installed, K kind) {
    P::AgentInstallRow r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.detected = detected;
    r.installed = installed;
    r.kind = kind;
    return r;
  };
  // A fixed set for the repair tests: Cursor is not detected, Claude Code and Codex are detected
  // with a varying install state, and the plugins entry is detected but not installed.
  return {row("cursor", "Cursor", false, false, K::cursor),
          row("claude", "Claude Code", true, claudeInstalled, K::claude),
          row("codex", "Codex", true, codexInstalled, K::codex),
          row("mcp", "AI tools and plugins", true, false, K::mcp)};
}

TEST_F(StoreTest, FixAllRunsTheInstallsOfTheBrokenAppsInOrder) {
  struct Row {
    bool claude, codex;
    std::vector<std::vector<std::string>> calls;
  };
  // An app is broken when it is detected without its install. Cursor is not detected and the
  // plugins entry is not one of the apps repaired here, so neither gets a run. With nothing broken
  // the repair still runs once, with "--all".
  const Row rows[] = {
      {false, false, {{"install", "--claude"}, {"install", "--codex"}}},
      {true, false, {{"install", "--codex"}}},
      {true, true, {{"install", "--all"}}},
  };
  for (const auto& row : rows) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    runner = [&](const std::vector<std::string>& argv) {
      std::lock_guard lock(mutex);
      calls.push_back(argv);
      return CliOutcome{CliOutcome::Finished{}, ""};
    };
    auto store = makeStore({}, false);
    int refreshes = 0;
    store->refreshDashboard = [&](KestroveStore&) { ++refreshes; };
    store->setAgentRows(installRows(row.claude, row.codex));
    store->fixAll();
    EXPECT_TRUE(store->fixingAll());
    EXPECT_EQ(store->lastMessage(), "Repairing…");
    ASSERT_TRUE(waitFor([&] { return !store->fixingAll(); }));
    EXPECT_EQ(store->lastMessage(), "Repair finished.");
    // One refresh after the last install and not one for each app, so the page does not change
    // halfway through.
    EXPECT_EQ(refreshes, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, row.calls);
  }
}

TEST_F(StoreTest, HealthRowsHeadlineAndSingleRepairs) {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  runner = [&](const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex);
    calls.push_back(argv);
    return CliOutcome{CliOutcome::Finished{}, ""};
  };
  auto store = connectedStore({{"KESTROVE_NO_AUTOSTART", "1"}});
  store->refreshDashboard = nullptr;
  store->setAgentRows(installRows(true, false));
  // Cursor was missed by the install check but acted through the system; a self-test
  // session's entry does not count.
  P::AuditLogEntry acted, internal;
  acted.agent = P::AgentKind::cursor;
  acted.session = "s1";
  internal.agent = P::AgentKind::codex;
  internal.session = "SelfTest";
  store->setAuditEntries({acted, internal});
  std::vector<std::string> titles;
  for (const auto& r : store->detectedCodingAgents()) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Cursor", "Claude Code", "Codex"}));
  // The two are Cursor, which acted without being installed, and Codex, which is detected but not
  // installed. Codex is counted because of its row and not because of the self-test entry.
  EXPECT_EQ(store->appsNeedingFix().size(), 2u);
  EXPECT_EQ(store->healthHeadline(), "2 apps need a quick fix.");

  // Every app the status calls broken, also the one only its actions revealed.
  store->fixIt();
  EXPECT_EQ(store->lastMessage(), "Connecting…");
  EXPECT_EQ(store->fixMessage(), "Connecting…");
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
  EXPECT_EQ(store->fixMessage(), "Connected.");
  store->disconnectAgent(P::AgentInstallRow::Kind::mcp);
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
  std::lock_guard lock(mutex);
  // The start's health runs are not the repairs'.
  std::erase_if(calls,
                [](const auto& argv) { return argv[0] == "doctor" || argv[0] == "protect"; });
  // "Fix it" puts both apps into one command, unlike `fixAll`, which runs one install for each.
  const std::vector<std::vector<std::string>> expected = {{"install", "--cursor", "--codex"},
                                                          {"connect", "--disconnect", "mcp"}};
  EXPECT_EQ(calls, expected);
}

// "Fix it" for an app found only by what it did (its folder was not detected) runs the
// install for it, and a failed install says why where the button was.
TEST_F(StoreTest, FixItRepairsTheAppTheStatusNamesAndSaysWhatHappened) {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  runner = [&](const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex);
    calls.push_back(argv);
    // Just the install fails, so the text shown to the person can come from nothing but its error
    // output.
    if (argv[0] == "install") return CliOutcome{CliOutcome::Finished{1, "", "no home folder"}, ""};
    return CliOutcome{CliOutcome::Finished{}, ""};
  };
  auto store = connectedStore({{"KESTROVE_NO_AUTOSTART", "1"}});
  // The start-up reload reads the rows and the log of this empty home: it lands first, so it
  // cannot replace the rows and entries set below, and the repairs start no other reload.
  ASSERT_TRUE(waitFor([&] { return !store->refreshing(); }));
  store->refreshDashboard = nullptr;
  auto rows = installRows(false, true);
  // Not detected and not installed, so the row alone gives no reason for a repair. The log entry
  // set below does that.
  rows[1].detected = false;  // Claude Code's folder was missed
  store->setAgentRows(rows);
  P::AuditLogEntry acted;
  acted.agent = P::AgentKind::claude;
  acted.session = "s1";
  store->setAuditEntries({acted});
  ASSERT_EQ(store->homeStatusKind(), KestroveStore::HomeStatusKind::needsFix);
  store->fixIt();
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
  EXPECT_EQ(store->fixMessage(), "Could not fix it: no home folder");
  EXPECT_EQ(store->v3StatusSubtitle(), "Could not fix it: no home folder");
  {
    std::lock_guard lock(mutex);
    // Only the installs count: the store's own refreshes may run other commands meanwhile.
    std::erase_if(calls, [](const auto& argv) { return argv[0] != "install"; });
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"install", "--claude"}}));
  }
  // Nothing broken: the button says so instead of doing nothing.
  store->setAuditEntries({});
  // With the entries gone, Claude Code is neither detected nor seen acting, and Codex is
  // installed, so there is nothing to repair and no command is needed.
  store->fixIt();
  EXPECT_EQ(store->fixMessage(), "Nothing needs fixing: every AI app found is connected.");
  // Nothing watched and nothing found broken (the first run): it is still a thing to fix, and
  // the button connects every app the program finds.
  store->setAgentRows({});
  ASSERT_EQ(store->homeStatusKind(), KestroveStore::HomeStatusKind::needsFix);
  store->fixIt();
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
  {
    std::lock_guard lock(mutex);
    std::erase_if(calls, [](const auto& argv) { return argv[0] != "install"; });
    // The earlier run for Claude Code is still in the list, so the newest call is the one to look
    // at.
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"install", "--all"}));
  }
}

}  // namespace
}  // namespace KestroveBar
