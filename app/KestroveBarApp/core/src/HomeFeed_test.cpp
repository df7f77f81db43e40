// The home feed: which entries count, the day boundary, hiding with its undo, the counts, the
// status kinds and the blocked-action entry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include "BarTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/UserDefaults.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
using Kind = KestroveStore::HomeStatusKind;

// 2026-03-10 12:00:00 UTC.
const P::TimePoint kFeedNoon = P::fromUnixSeconds(1773144000);

// Single-shot timers on a clock the test moves.
struct FakeTimers {
  // A pending callback, with its due time as a point on the fake clock rather than as a delay.
  struct Due {
    std::chrono::milliseconds at;
    std::function<void()> fn;
  };
  // Fake time since the test began. It moves only in advance() and is separate from the fixture's
  // `clock`, so moving one leaves the other where it was.
  std::chrono::milliseconds now{0};
  // Kept in the order the timers were set, not in the order they fall due; tests also read it to
  // see whether a timer was set at all.
  std::vector<Due> queue;

  // The returned function holds a pointer to this object, so the FakeTimers must outlive whatever
  // still sets timers through it.
  auto seam() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      queue.push_back({now + delay, std::move(fn)});
    };
  }
  // Moves the time in one jump and then runs what is due, in the order it was set. A callback that
  // sets a new timer has its delay counted from the end of the jump, not from the moment the
  // callback was due.
  void advance(std::chrono::milliseconds by) {
    now += by;
    // Walks by index and reads the size anew on each pass, because a callback may add to the queue
    // while it runs; an iterator could be left dangling by that.
    for (std::size_t i = 0; i < queue.size();) {
      if (queue[i].at <= now) {
        // The callback is moved out and its slot erased before it runs, so it sees a queue without
        // itself and cannot fire twice. `i` stays put after the erase, since the next element has
        // slid into that slot.
        auto fn = std::move(queue[i].fn);
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
        fn();
      } else {
        ++i;
      }
    }
  }
};

// Builds a log line from the parts the feed looks at. An empty `hash` makes the store name the
// entry by its time, session and summary joined together; with a hash given, the hash is the id,
// as the tests on hiding rely on.
P::AuditLogEntry entry(std::string ts, P::Outcome decision, std::string summary,
                       std::string session = "s1", std::string hash = "",
                       P::AgentKind agent = P::AgentKind::claude) {
  P::AuditLogEntry e;
  e.ts = std::move(ts);
  e.agent = agent;
  e.session = std::move(session);
  e.actionSummary = std::move(summary);
  e.decision = decision;
  e.hash = std::move(hash);
  return e;
}

// An AI app's row as the store holds it. `installed` is what the status tests vary: a row with
// false makes a connected store report needsFix.
P::AgentInstallRow row(std::string id, std::string title, P::AgentInstallRow::Kind kind,
                       bool installed) {
  return {std::move(id), std::move(title), true, installed, "", kind};
}

// Gives each test a home folder, a clock, a calendar and timers of its own, and builds stores on
// top of them. The stores keep pointers to these members, so a store must not outlive its test.
class HomeFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so the preferences one test writes are not read
    // by another.
    home = freshDir(std::string("feed-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Several stores made in one test share the home folder, which is how a test plays the app being
  // started again. Without `withChannel` no channel is supplied, and the status tests use such a
  // store as the disconnected one.
  std::unique_ptr<KestroveStore> makeStore(
      std::map<std::string, std::string, std::less<>> vars = {}, bool withChannel = false) {
    // emplace keeps a HOME the caller has already put in `vars`; the fixture's folder only fills
    // the gap.
    vars.emplace("HOME", home);
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    // The pointer is read here, once, so a test that wants another calendar has to set `calendar`
    // before it makes the store.
    seams.calendar = calendar;
    seams.timers = false;
    seams.after = timers.seam();
    if (withChannel) seams.channels = [] { return std::make_shared<FakeChannel>(); };
    // Whether there is a runner is settled when the store is made: a test has to fill `runner_`
    // first, or the store gets none from here. The call itself goes through the member.
    if (runner_) seams.runner = [this](const std::vector<std::string>& argv) {
      return runner_(argv);
    };
    return std::make_unique<KestroveStore>(std::move(seams));
  }
  // A store whose feed starts at `since`.
  std::unique_ptr<KestroveStore> storeSince(
      const std::string& since, std::map<std::string, std::string, std::less<>> vars = {},
      bool withChannel = false) {
    vars.emplace("HOME", home);
    // The start is written to the preferences before the store exists, so the store finds it as if
    // left by an earlier run. The path comes from the same `vars`, so a suite named there is
    // written and read in one file.
    UserDefaults(UserDefaults::suitePath(P::Env::fixed(vars, home))).setText("v3FirstRunAt", since);
    return makeStore(std::move(vars), withChannel);
  }
  // Keeps order and duplicates, so comparing the result with a list also checks the order of the
  // entries.
  std::vector<std::string> summaries(const std::vector<P::AuditLogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.actionSummary);
    return out;
  }

  std::string home;
  // Stores hold its address, so moving it changes the time for those already made.
  MovableClock clock{kFeedNoon};
  P::FixedOffsetCalendar utc{0};
  // Points at `utc` unless a test replaces it, which makes the local day equal to the date in the
  // stamps.
  const P::Calendar* calendar = &utc;
  FakeTimers timers;
  CliRunner runner_;  // the program's answers, when a test gives them
};

TEST_F(HomeFeedTest, EmptyLogGivesEmptyListsZeroCountsAndTheQuietSubtitle) {
  auto store = makeStore({}, true);
  store->start();
  // Connecting finishes after start() has returned, so the test polls for it; the status below
  // depends on it.
  ASSERT_TRUE(waitFor([&] { return store->connected(); }));
  EXPECT_TRUE(store->filteredAuditEntries().empty());
  EXPECT_TRUE(store->v3TodayEntries().empty());
  EXPECT_EQ(store->todayStoppedCount(), 0);
  EXPECT_EQ(store->todayAskedCount(), 0);
  EXPECT_EQ(store->todayCheckedCount(), 0);
  // Protected only once an AI app is watched, as the icon says.
  store->setAgents({{"Claude Code", P::AgentKind::claude, true}});
  EXPECT_EQ(store->homeStatusKind(), Kind::protected_);
  EXPECT_EQ(store->v3StatusSubtitle(), "Nothing needed stopping today.");
}

// The first run is at 10:00 and the clock at 12:00. The bound is inclusive: an entry stamped
// exactly 10:00:00 is in the feed, one a millisecond earlier is not. A time that cannot be read
// keeps even a denied entry out of the feed.
TEST_F(HomeFeedTest, WhichEntriesReachTheFeedAndTheLog) {
  auto store = storeSince("2026-03-10T10:00:00Z");
  store->setAuditEntries({
      entry("2026-03-10T11:59:00Z", P::Outcome::deny, "kept"),
      entry("2026-03-10T11:58:00Z", P::Outcome::deny, "demo exact", "demo"),
      entry("2026-03-10T11:57:00Z", P::Outcome::deny, "demo capital", "Demo"),
      entry("2026-03-10T11:56:00Z", P::Outcome::allow, "selftest", "SelfTest"),
      entry("2026-03-10T10:00:00Z", P::Outcome::allow, "at first run"),
      entry("2026-03-10T09:59:59.999Z", P::Outcome::allow, "before first run"),
      entry("yesterday-ish", P::Outcome::deny, "unreadable time"),
      entry("2026-03-09T23:00:00Z", P::Outcome::deny, "yesterday"),
  });
  // "demo" is dropped by the log; "Demo" only by the home feed.
  auto log = summaries(store->filteredAuditEntries());
  EXPECT_EQ(std::count(log.begin(), log.end(), "demo exact"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "demo capital"), 1);
  EXPECT_EQ(summaries(store->v3TodayEntries()), (std::vector<std::string>{"kept", "at first run"}));
  // Of the denied entries only "kept" is left: the demo ones belong to the system's sessions, and
  // the other two have an unreadable time or yesterday's date.
  EXPECT_EQ(store->todayStoppedCount(), 1);
  // Checked counts every line that starts with the day, but not the system's own sessions.
  EXPECT_EQ(store->todayCheckedCount(), 3);
}

// Each row states whether it counts as checked and whether it counts as asked. A person's answer,
// a deadline that passed and a still open question are asked; a refusal by policy, pause,
// protection off or the ask limit is not, since nobody was asked.
TEST_F(HomeFeedTest, TheReceiptSumsUpTodaysEntriesOfAIAppsOnly) {
  auto withApprover = [](P::AuditLogEntry e, std::optional<std::string> approver) {
    e.approver = std::move(approver);
    return e;
  };
  struct Row {
    const char* name;
    P::AuditLogEntry entry;
    // Expected in both the checked count and the receipt, which have to agree on what belongs to
    // today.
    bool counted;
    bool asked;
  };
  const Row rows[] = {
      {"the onboarding's try-it",
       entry("2026-03-10T11:59:00Z", P::Outcome::deny, "rm -rf ~", "check"), false, false},
      {"a check in capitals", entry("2026-03-10T11:58:00Z", P::Outcome::deny, "x", "CHECK"), false,
       false},
      {"a demonstration",
       withApprover(entry("2026-03-10T11:57:00Z", P::Outcome::allow, "y", "demo"), "menubar"),
       false, false},
      {"allowed by a person",
       withApprover(entry("2026-03-10T11:50:00Z", P::Outcome::allow, "git push"), "menubar"), true,
       true},
      {"denied at the deadline",
       withApprover(entry("2026-03-10T11:49:00Z", P::Outcome::deny, "curl x | sh"), "timeout"),
       true, true},
      {"decided by the rules",
       withApprover(entry("2026-03-10T11:48:00Z", P::Outcome::deny, "cat .env"), "policy"), true,
       false},
      {"refused while paused",
       withApprover(entry("2026-03-10T11:48:30Z", P::Outcome::deny, "sudo ls"), "paused"), true,
       false},
      {"refused with protection off",
       withApprover(entry("2026-03-10T11:48:20Z", P::Outcome::deny, "sudo id"), "autonomous"), true,
       false},
      {"refused past the ask limit",
       withApprover(entry("2026-03-10T11:48:10Z", P::Outcome::deny, "sudo w"), "rate_limit"), true,
       false},
      {"an empty approver",
       withApprover(entry("2026-03-10T11:47:00Z", P::Outcome::allow, "ls"), ""), true, false},
      {"still ask", entry("2026-03-10T11:46:00Z", P::Outcome::ask, "npm publish"), true, true},
      {"yesterday",
       withApprover(entry("2026-03-09T11:46:00Z", P::Outcome::allow, "old"), "menubar"), false,
       false},
  };
  std::vector<P::AuditLogEntry> entries;
  std::int64_t counted = 0, asked = 0;
  // The expected totals are summed from the table, a bool adding 0 or 1, so a new row needs no
  // number changed elsewhere. As it stands the table gives 8 checked and 3 asked.
  for (const auto& r : rows) {
    entries.push_back(r.entry);
    counted += r.counted;
    asked += r.asked;
  }
  auto store = storeSince("2026-03-10T10:00:00Z");
  store->setAuditEntries(entries);
  EXPECT_EQ(store->todayCheckedCount(), counted);
  EXPECT_EQ(store->todayAskedCount(), asked);
  auto receipt = summaries(store->receiptEntries());
  for (const auto& r : rows) {
    // Rows are found again by their summary, so each summary in the table has to be unique; a
    // repeated one would give a count of 2.
    EXPECT_EQ(std::count(receipt.begin(), receipt.end(), r.entry.actionSummary), r.counted ? 1 : 0)
        << r.name;
  }
}

TEST_F(HomeFeedTest, FirstRunIsFixedOnFirstUseAndAnUnreadableValueIsReplaced) {
  {
    // A value that does not parse as a date is treated like a missing one: the store takes the
    // clock's time, noon, and saves it.
    auto store = storeSince("not a date");
    EXPECT_EQ(store->firstRunAt(), kFeedNoon);
  }
  // With the clock at 13:00, a store that took the time afresh would answer 13:00. Noon shows that
  // the second store read the saved value.
  clock.advance(std::chrono::hours(1));
  auto again = makeStore();
  EXPECT_EQ(again->firstRunAt(), kFeedNoon);
  // Example data and the example switch show the feed from the start of the log.
  EXPECT_TRUE(again->v3Since());
  // Only the exact value "1" turns the example switch on. "true" on the next line leaves the start
  // of the feed in place.
  EXPECT_FALSE(makeStore({{"KESTROVE_V2_EXAMPLE", "1"}})->v3Since());
  EXPECT_TRUE(makeStore({{"KESTROVE_V2_EXAMPLE", "true"}})->v3Since());
}

// A plain name becomes the file's name. A name with a slash in it, or "..", falls back to the
// default file, so the variable cannot point the preferences at another folder.
TEST_F(HomeFeedTest, SuiteNamesAFileOfItsOwnUnlessTheNameLeavesTheFolder) {
  const struct {
    const char* suite;
    std::string file;
  } cases[] = {
      {"com.example.feed", "/Library/Preferences/com.example.feed.ini"},
      {"../escape", "/Library/Preferences/com.tessiva.kestrove.ini"},
      {"..", "/Library/Preferences/com.tessiva.kestrove.ini"},
      {"a/b", "/Library/Preferences/com.tessiva.kestrove.ini"},
  };
  for (const auto& c : cases) {
    auto env = P::Env::fixed({{"HOME", home}, {"KESTROVE_DEFAULTS_SUITE", c.suite}}, home);
    EXPECT_EQ(UserDefaults::suitePath(env), home + c.file) << c.suite;
  }
  // The same through a store: what it hides must land in the named suite, so the list is read back
  // with a separate UserDefaults on that file.
  auto store = makeStore({{"KESTROVE_DEFAULTS_SUITE", "com.example.feed"}});
  store->v3Delete({"x"});
  UserDefaults suite(home + "/Library/Preferences/com.example.feed.ini");
  EXPECT_EQ(suite.stringArray("v3HiddenEntries"), (std::vector<std::string>{"x"}));
}

// The first two entries are alike in time, session and summary and have no hash, so they share one
// id and a single removal hides both. Only "ls", which has a hash, stays.
TEST_F(HomeFeedTest, HidingUsesTheJoinedIdAndSurvivesANewStore) {
  auto store = storeSince("2026-03-10T00:00:00Z");
  const std::vector<P::AuditLogEntry> entries{
      entry("2026-03-10T11:00:00Z", P::Outcome::deny, "cat, .env", "s1"),
      entry("2026-03-10T11:00:00Z", P::Outcome::deny, "cat, .env", "s1"),
      entry("2026-03-10T11:01:00Z", P::Outcome::allow, "ls", "s1", "h-ls"),
  };
  store->setAuditEntries(entries);
  // Time, session and summary run together with nothing between them. The comma and the space in
  // the summary also check that such an id comes back from the saved list as one item, not split
  // in two.
  const std::string joined = "2026-03-10T11:00:00Zs1cat, .env";
  // Opens the entry's page first, so that hiding the entry has a page to close.
  store->setBlockedDetailId(joined);
  ASSERT_TRUE(store->blockedDetailEntry());
  store->v3Delete({joined});
  EXPECT_EQ(summaries(store->v3TodayEntries()), std::vector<std::string>{"ls"});
  EXPECT_FALSE(store->blockedDetailId()) << "hiding the shown entry closes its page";

  // Nothing is handed over between the stores except the preferences file, so finding the id here
  // proves that the removal was saved.
  auto again = makeStore();
  again->setAuditEntries(entries);
  EXPECT_TRUE(again->hiddenEntryIds().contains(joined));
  EXPECT_EQ(summaries(again->v3TodayEntries()), std::vector<std::string>{"ls"});
  // Undo works however long ago the removal was, within the store that made it.
  store->v3Undo();
  EXPECT_EQ(store->v3TodayEntries().size(), 3u);
  // A third store is needed: `again` loaded its list before the undo, while a new one shows that
  // the undo was saved too.
  EXPECT_TRUE(makeStore()->hiddenEntryIds().empty());
}

// Counted from the first removal: a and b go at 0 s and their timer is due at 6 s; c goes at 3 s
// and is due at 9 s. When the first timer fires at 6 s the offer already belongs to c and must
// stay.
TEST_F(HomeFeedTest, TwoRemovalsThreeSecondsApartKeepTheSecondOfferForSixSeconds) {
  auto store = makeStore();
  store->v3Delete({});
  EXPECT_TRUE(timers.queue.empty()) << "an empty removal does nothing";
  store->v3Delete({"a", "b"});
  timers.advance(std::chrono::seconds(3));
  store->v3Delete({"c"});
  timers.advance(std::chrono::seconds(3));
  EXPECT_EQ(store->v3UndoIds(), std::vector<std::string>{"c"}) << "the first expiry keeps it";
  // This brings the time to 8.999 s, one millisecond before c's own expiry.
  timers.advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(store->v3UndoIds(), std::vector<std::string>{"c"});
  // Undo brings back only the latest removal: c returns, while a and b stay hidden because their
  // offer was replaced.
  store->v3Undo();
  EXPECT_EQ(store->hiddenEntryIds(), (std::set<std::string, std::less<>>{"a", "b"}));
  EXPECT_TRUE(store->v3UndoIds().empty());

  // Removed at 8.999 s, so it is due at 14.999 s, exactly where the next jump ends. The timer left
  // over from c, due at 9 s, fires in the same jump.
  store->v3Delete({"d"});
  timers.advance(std::chrono::seconds(6));
  EXPECT_TRUE(store->v3UndoIds().empty());
  // An expiry that outlives its store does nothing.
  store->v3Delete({"e"});
  // The queue still holds the timer for "e" after the store is gone. Firing it must not touch the
  // destroyed store.
  store.reset();
  timers.advance(std::chrono::seconds(6));
}

// The search ignores case and surrounding white space and looks at the app's name and the decision
// as well as the summary: "  CODEX \n" finds "ls" by its app, "allow" by its decision. The filters
// narrow the list together, so claude with ask leaves one entry of claude's two.
TEST_F(HomeFeedTest, SearchAndFilters) {
  auto store = makeStore();
  store->setAuditEntries({
      entry("2026-03-10T11:00:00Z", P::Outcome::deny, "cat .env", "s1", "1"),
      entry("2026-03-10T11:00:00Z", P::Outcome::allow, "ls", "s1", "2", P::AgentKind::codex),
      entry("2026-03-10T11:00:00Z", P::Outcome::ask, "npm publish", "s1", "3"),
  });
  const struct {
    // An empty optional means no filter on that field.
    std::optional<P::AgentKind> agent;
    std::optional<P::Outcome> decision;
    const char* search;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {}, "  CODEX \n", {"ls"}},
      {{}, {}, "allow", {"ls"}},
      {{}, {}, "ENV", {"cat .env"}},
      {P::AgentKind::claude, {}, "", {"cat .env", "npm publish"}},
      {P::AgentKind::claude, P::Outcome::ask, "", {"npm publish"}},
      {{}, P::Outcome::deny, "nothing like it", {}},
  };
  for (const auto& c : cases) {
    // All three are set for each case, so no filter from the case before stays in force.
    store->setLogAgentFilter(c.agent);
    store->setLogDecisionFilter(c.decision);
    store->setLogSearch(c.search);
    EXPECT_EQ(summaries(store->filteredAuditEntries()), c.expected) << c.search;
  }
}

// The checked and asked counts follow the UTC date of the stamp, the stopped count the local
// day.
TEST_F(HomeFeedTest, CountsNearLocalMidnight) {
  const char* oldTz = std::getenv("TZ");
  // Copied at once, because the setenv below may overwrite or free the text that getenv returned.
  // `oldTz` is afterwards only tested for null, to tell an unset variable from an empty one.
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // Has to come before the store is made, which takes the pointer over at that moment.
  calendar = &P::Calendar::local();
  // 2026-03-11 23:50 in a zone nine hours east of UTC.
  clock.set(P::fromUnixSeconds(1773240600));  // 2026-03-11T14:50:00Z
  auto store = storeSince("2026-03-01T00:00:00Z");
  store->setAuditEntries({
      entry("2026-03-11T14:40:00Z", P::Outcome::deny, "local 23:40, UTC same day"),
      entry("2026-03-10T15:05:00Z", P::Outcome::ask, "local 00:05, UTC day before"),
      entry("2026-03-11T14:30:00Z", P::Outcome::ask, "local 23:30"),
      entry("2026-03-10T14:55:00Z", P::Outcome::deny, "local yesterday"),
  });
  EXPECT_EQ(P::NoticePolicy::dayStamp(store->now(), *calendar), "2026-03-11");
  // The local day is 2026-03-11. 15:05Z on the 10th is 00:05 local on the 11th, so it is in the
  // feed; 14:55Z on the 10th is 23:55 local on the 10th, so it is not.
  EXPECT_EQ(store->v3TodayEntries().size(), 3u);
  EXPECT_EQ(store->todayStoppedCount(), 1);
  // Two stamps start with 2026-03-11, those of 14:40Z and 14:30Z. The question at 15:05Z on the
  // 10th is in today's feed, yet it is missing from this count and from the asked count, which is
  // why that one is 1.
  EXPECT_EQ(store->todayCheckedCount(), 2);
  EXPECT_EQ(store->todayAskedCount(), 1);
  // The zone belongs to the whole process and would carry over into later tests. The checks above
  // are EXPECT, not ASSERT, so a failing one does not return before the zone is put back.
  if (oldTz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Every hook in place, yet an AI app runs with the hooks alone, outside the sandbox: home and
// the icon say partly protected, with the program's own sentence of which app and how to start
// it inside; once it runs inside, protected.
TEST_F(HomeFeedTest, AnAppOutsideTheSandboxIsPartlyProtected) {
  using Row = P::AgentInstallRow;
  const std::string outside =
      "codex (process 41) has hooks-only protection (Partly protected); start it with "
      "`kestrove run codex`";
  // The sentence is put into the JSON as it is, which works because it has no quotes or
  // backslashes to escape.
  std::string sandbox = R"({"status":"warning","message":")" + outside + R"("},"agents_outside_sandbox":1)";
  std::mutex sandboxMutex;  // the program runs on the store's worker
  auto doctorJson = [&] {
    std::lock_guard lock(sandboxMutex);
    return R"({"schema_version":1,"status":"warning","binary":{"status":"ok","message":"b"},)"
           R"("hooks":[],"policy":{"status":"ok","message":"p"},)"
           R"("audit_log":{"status":"ok","message":"a"},"daemon":{"status":"ok","message":"d"},)"
           R"("sandbox":)" +
           sandbox + "}";
  };
  runner_ = [&](const std::vector<std::string>& argv) {
    CliOutcome out;
    // Only "doctor" gets an answer. For other commands `finished` stays empty, which is how a run
    // that gave no result looks.
    if (!argv.empty() && argv[0] == "doctor") out.finished = CliOutcome::Finished{0, doctorJson(), ""};
    return out;
  };
  auto store = storeSince("2026-03-10T00:00:00Z", {}, true);
  // The rows are the test's own: no full refresh replaces them with what this computer has.
  store->refreshDashboard = nullptr;
  store->start();
  ASSERT_TRUE(waitFor([&] { return store->connected(); }));
  store->refreshDoctor(*store);
  ASSERT_TRUE(waitFor([&] { return store->doctor().has_value(); }));
  // The only row has its hooks, so needsFix below can come only from the app outside the sandbox.
  store->setAgentRows({row("claude", "Claude Code", Row::Kind::claude, true)});
  EXPECT_EQ(store->homeStatusKind(), Kind::needsFix);
  EXPECT_EQ(store->iconState(), KestroveIconState::partlyProtected);
  EXPECT_EQ(store->v3StatusSubtitle(), outside);

  {
    std::lock_guard lock(sandboxMutex);
    sandbox = R"({"status":"ok","message":"codex (process 41) runs in the sandbox"},"agents_outside_sandbox":0)";
  }
  store->refreshDoctor(*store);
  // The first report is still there, so waiting for has_value() would pass at once; the test waits
  // for the new sandbox status instead.
  ASSERT_TRUE(waitFor([&] { return store->doctor() && store->doctor()->sandbox &&
                                   store->doctor()->sandbox->status == P::DoctorStatus::ok; }));
  EXPECT_EQ(store->homeStatusKind(), Kind::protected_);
  EXPECT_EQ(store->iconState(), KestroveIconState::protected_);
}

// A health check asked for while one runs is not dropped: it runs once that one ends, so what
// changed after the running one read its answer (a switch just turned, a sandbox just left)
// shows without waiting for the next periodic check.
TEST_F(HomeFeedTest, AHealthCheckAskedForWhileOneRunsRunsAfterIt) {
  std::mutex mutex;
  std::condition_variable wake;
  bool release = false;
  int runs = 0;
  std::string daemon = "warning";
  runner_ = [&](const std::vector<std::string>& argv) {
    CliOutcome out;
    if (argv.empty() || argv[0] != "doctor") return out;
    // Guards `runs`, `release` and `daemon`, which the worker and the test both use. The wait
    // below gives the lock up, so the test can take it while the first run is held.
    std::unique_lock lock(mutex);
    // The answer is read before the first run waits: it is the state before the change.
    const std::string json =
        R"({"schema_version":1,"status":")" + daemon +
        R"(","binary":{"status":"ok","message":"b"},"hooks":[],)"
        R"("policy":{"status":"ok","message":"p"},"audit_log":{"status":"ok","message":"a"},)"
        R"("daemon":{"status":")" + daemon + R"(","message":"d"}})";
    // Only the first run waits. The predicate makes it safe for the release to come before the
    // wait begins, and a later run passes straight through.
    if (++runs == 1) wake.wait(lock, [&] { return release; });
    out.finished = CliOutcome::Finished{0, json, ""};
    return out;
  };
  auto store = storeSince("2026-03-10T00:00:00Z", {}, true);
  store->refreshDashboard = nullptr;
  store->refreshDoctor(*store);
  // `runs` goes to 1 under the same lock under which the answer was read, so seeing 1 means the
  // first run already holds "warning" and the change below comes too late for it.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return runs == 1;
  }));
  {
    std::lock_guard lock(mutex);
    daemon = "ok";
  }
  store->refreshDoctor(*store);  // while the first still runs
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  wake.notify_all();
  // The first run can only report "warning", so an "ok" here must come from the second.
  ASSERT_TRUE(waitFor([&] {
    return store->doctor() && store->doctor()->daemon.status == P::DoctorStatus::ok;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(runs, 2) << "one run after the one that was running, not one per request";
}

TEST_F(HomeFeedTest, StatusKindsAndSubtitles) {
  using Row = P::AgentInstallRow;
  auto store = storeSince("2026-03-10T00:00:00Z", {}, true);
  store->start();
  ASSERT_TRUE(waitFor([&] { return store->connected(); }));
  store->setAgentRows({row("claude", "Claude Code", Row::Kind::claude, false),
                       row("cursor", "Cursor", Row::Kind::cursor, true)});
  // A row without hooks is enough for needsFix although the other app is in place, and the
  // subtitle names the app that lacks them.
  EXPECT_EQ(store->homeStatusKind(), Kind::needsFix);
  EXPECT_EQ(store->v3StatusSubtitle(), "Claude Code is not connected yet.");

  // Replaces the whole list, so the row that caused needsFix is gone.
  store->setAgentRows({row("cursor", "Cursor", Row::Kind::cursor, true)});
  store->setAuditEntries({entry("2026-03-10T11:00:00Z", P::Outcome::deny, "a", "s1", "1"),
                          entry("2026-03-10T11:01:00Z", P::Outcome::deny, "b", "s1", "2")});
  EXPECT_EQ(store->homeStatusKind(), Kind::protected_);
  EXPECT_EQ(store->v3StatusSubtitle(), "We stopped 2 things today.");

  store->confirmPauseForOneHour();
  EXPECT_EQ(store->homeStatusKind(), Kind::paused);
  EXPECT_EQ(store->v3StatusSubtitle(),
            "Actions are still checked. Anything that would ask you is refused until you resume.");
  // Stopping while paused: the stop wins, and the subtitle changes from the pause's sentence to
  // the stop's.
  store->v3StopNow();
  ASSERT_TRUE(store->agentsStopped());
  EXPECT_EQ(store->v3StatusSubtitle(), "Every new action is blocked until you resume.");
  // One call ends both the stop and the pause; had the pause stayed, the kind would be paused
  // here.
  store->resumeProtection();
  EXPECT_EQ(store->homeStatusKind(), Kind::protected_);

  // Disconnected with an app lacking its hooks: off, not needsFix.
  auto off = makeStore();
  off->setAgentRows({row("claude", "Claude Code", Row::Kind::claude, false)});
  EXPECT_EQ(off->homeStatusKind(), Kind::off);
  EXPECT_EQ(off->v3StatusSubtitle(),
            "Actions are still checked, but anything that would ask you is refused. Tap Turn on.");
}

TEST_F(HomeFeedTest, HarnessRemovesTheFirstGroupOrAllOfToday) {
  auto store = storeSince("2026-03-10T00:00:00Z");
  store->setAuditEntries({
      entry("2026-03-10T11:02:00Z", P::Outcome::deny, "cat .env", "s1", "1"),
      entry("2026-03-10T11:01:00Z", P::Outcome::allow, "ls", "s1", "2"),
      entry("2026-03-10T11:00:00Z", P::Outcome::deny, "cat .env", "s1", "3"),
  });
  // The first group is that of the newest entry. It takes in 1 and 3, which have the same summary
  // and decision, although "ls" lies between them in time.
  store->handleHarnessCommand("v3-delete-first");
  EXPECT_EQ(store->v3UndoIds(), (std::vector<std::string>{"1", "3"}));
  store->handleHarnessCommand("v3-delete-today");
  // Only what was still showing is removed, so the new offer holds 2 alone and replaces the one
  // for 1 and 3.
  EXPECT_EQ(store->v3UndoIds(), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(store->v3TodayEntries().empty());
}

}  // namespace
}  // namespace KestroveBar
