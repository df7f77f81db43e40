/*
 * Drives the insights model with a fake program, a clock moved by hand and no timers, so run
 * counts and delays can be checked exactly. A test scripts answers under the argument line joined
 * by spaces, calls the model, then waits for its runs to drain before it looks at state. Holding
 * the fake program keeps started runs from ending, which gives time to try an overlapping load or
 * to destroy the model. Where nothing more should happen, the pending Qt events are processed
 * first, so a late result would show up.
 */
#include "KestroveBar/InsightsModel.hpp"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <map>
#include <mutex>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::FakeProgram;
using testing::MovableClock;
using testing::waitFor;
using namespace std::chrono_literals;

struct InsightsFixture {
  MovableClock clock{P::fromUnixSeconds(1773144000)};
  FakeProgram program;
  std::vector<std::chrono::milliseconds> delays;
  // Declared last so that it is destroyed first: the seams point into the clock, the program and
  // the delay list above.
  std::unique_ptr<InsightsModel> model;

  InsightsFixture() {
    InsightsSeams seams;
    seams.runner = program.runner();
    seams.clock = &clock;
    seams.timers = false;
    // Notes the wait that was asked for, then queues the callback for the next pass of the event
    // loop, so a 1600 ms wait costs no real time. The lambda holds the fixture's address, so the
    // fixture must stay where it was built.
    seams.after = [this](QObject* context, std::chrono::milliseconds d, std::function<void()> fn) {
      delays.push_back(d);
      QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    };
    model = std::make_unique<InsightsModel>(std::move(seams));
  }
  void settle() {
    ASSERT_TRUE(waitFor([&] { return model->inFlight() == 0; }));
  }
};

TEST(InsightsModel, LoadsAreSpacedAndNeverOverlap) {
  InsightsFixture f;
  f.model->load(false);
  f.settle();
  // One batch is three program runs, so the counts below go up in steps of three.
  EXPECT_EQ(f.program.count(), 3u);
  f.clock.advance(2000ms);
  f.model->load(false);
  f.clock.advance(2000ms);  // exactly 4.0 s after the batch started
  f.model->load(false);
  EXPECT_EQ(f.program.count(), 3u);
  f.clock.advance(10ms);
  // At 4.01 s the load goes through, which also shows that the two refused calls did not start the
  // interval anew.
  f.model->load(false);
  f.settle();
  EXPECT_EQ(f.program.count(), 6u);

  // A forced load while a batch runs is dropped, and nothing follows when the batch ends.
  f.program.hold = true;
  // The clock has not moved since the last batch, so this also shows that a forced load skips the
  // spacing.
  f.model->load(true);
  ASSERT_TRUE(waitFor([&] { return f.program.count() == 9u; }));
  f.model->load(true);
  f.program.hold = false;
  f.settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(f.program.count(), 9u);
}

TEST(InsightsModel, PublishesWhatLoadsReadOnlyWhenChanged) {
  InsightsFixture f;
  f.program.answer("insights summary --json", R"({"daily_summary":false})");
  P::RecorderTimeline timeline;
  P::RecorderSession session;
  session.session = "s1";
  session.agent = "Claude";
  for (int i = 0; i < 12; ++i) {
    P::RecorderEvent e;
    e.ts = "t";
    e.unix = 1000 - i;  // document order is newest first
    e.kind = "command";
    e.decision = "allow";
    e.summary = "step " + std::to_string(i);
    // Steps 0 to 8 are background, step 9 says it is not, and steps 10 and 11 leave the field
    // unset.
    if (i < 9) {
      e.background = true;
      // Even steps are routine actions (counted though hidden), odd ones an app's own doing.
      e.counted = i % 2 == 0;
    } else if (i == 9) {
      e.background = false;
    }
    session.events.push_back(e);
  }
  timeline.sessions.push_back(session);
  f.program.answer("dashboard --json", timeline.toJson().dump());
  int changes = 0;
  QObject::connect(f.model.get(), &InsightsModel::changed, [&] { ++changes; });
  f.model->load(true);
  f.settle();
  EXPECT_FALSE(f.model->summaryOn());
  // Steps 9, 10 and 11 remain: an event that does not say whether it is background is listed like
  // a foreground one.
  ASSERT_EQ(f.model->recent().size(), 3u);
  EXPECT_EQ(f.model->recent()[0].event.summary, "step 9");
  // The tray's rows are only what its count counts.
  ASSERT_EQ(f.model->latest().size(), 3u);
  // Among the background steps the even ones count, so the rows run 0, 2, 4 and the list is full
  // before step 6.
  EXPECT_EQ(f.model->latest()[1].event.summary, "step 2");
  EXPECT_EQ(f.model->latest()[2].event.summary, "step 4");
  EXPECT_FALSE(f.model->data());  // week report missing: nothing published
  int after = changes;
  EXPECT_GT(after, 0);

  // The same output again changes nothing; {} leaves the switch as it is.
  f.program.answer("insights summary --json", "{}");
  f.model->load(true);
  f.settle();
  EXPECT_EQ(changes, after);
  EXPECT_FALSE(f.model->summaryOn());
}

TEST(InsightsModel, RewindArgumentsAndLines) {
  using V = std::vector<std::string>;
  // The upper limit is 43200 minutes, which is 30 days, so 100000 is cut down to it.
  EXPECT_EQ(InsightsModel::rewindArguments(100000, std::nullopt),
            (V{"insights", "rewind", "--minutes", "43200", "--json"}));
  EXPECT_EQ(InsightsModel::rewindArguments(30, "Cursor"),
            (V{"insights", "rewind", "--minutes", "30", "--json", "--agent", "Cursor"}));
  // A negative time is passed on as it is. A name that starts with a dash is joined to its option
  // with an equals sign, so it cannot be read as an option of its own.
  EXPECT_EQ(InsightsModel::rewindArguments(-5, "-rf"),
            (V{"insights", "rewind", "--minutes", "-5", "--json", "--agent=-rf"}));

  struct Case {
    RewindResult result;
    std::string line;
  };
  // The braces fill undone, trashed, restored, failed and notes in that order. The first case has
  // two notes, but the line carries just the first, and the failures are counted and joined with
  // semicolons.
  for (const auto& c : std::vector<Case>{
           {{3, {}, {}, {"a: in use", "b: gone"}, {"First.", "Second."}},
            "Put back 3 changes. First. 2 could not be put back: a: in use; b: gone."},
           {{1, {}, {}, {}, {}}, "Put back 1 change."},
           {{0, {}, {}, {}, {}}, "Nothing to put back in that time."},
       }) {
    EXPECT_EQ(InsightsModel::rewindLine(c.result), c.line);
  }
}

TEST(InsightsModel, RewindShowsOutcomeAndReloads) {
  InsightsFixture f;
  f.program.answer("insights rewind --minutes 30 --json --agent Cursor",
                   R"({"undone":2,"trashed":[],"restored":["a"],"failed":[],"notes":[]})");
  f.model->rewind(30, "Cursor");
  EXPECT_TRUE(f.model->rewinding());
  ASSERT_TRUE(waitFor([&] { return !f.model->rewinding(); }));
  EXPECT_EQ(f.model->rewindMessage(), "Put back 2 changes.");
  f.settle();
  EXPECT_EQ(f.program.count(), 4u);  // the rewind and a forced batch

  // A run without a record shows the program's error text, else the generic line.
  f.program.answer("insights rewind --minutes 5 --json", "oops", "  No undo copies.\n");
  f.model->rewind(5, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return !f.model->rewinding(); }));
  EXPECT_EQ(f.model->rewindMessage(), "No undo copies.");
  f.model->rewind(6, std::nullopt);  // program missing
  ASSERT_TRUE(waitFor([&] { return !f.model->rewinding() && f.model->rewindMessage(); }));
  EXPECT_EQ(f.model->rewindMessage(), std::string(P::UIStrings::binaryMissing));
}

TEST(InsightsModel, SelfTestHoldsAtLeastTheMinimum) {
  InsightsFixture f;
  f.model->runTest();  // fails at once: program missing
  // True even though the run fails at once, because the outcome arrives later through the event
  // loop.
  EXPECT_TRUE(f.model->testing());
  ASSERT_TRUE(waitFor([&] { return !f.model->testing(); }));
  ASSERT_EQ(f.delays.size(), 1u);
  EXPECT_EQ(f.delays[0], 1600ms);
  EXPECT_EQ(f.model->test(), SelfTestResult{});

  f.program.answer("insights test --json", R"({"passed":1,"total":1,"trials":[]})");
  f.program.during = [&] { f.clock.advance(1000ms); };
  f.model->runTest();
  ASSERT_TRUE(waitFor([&] { return !f.model->testing(); }));
  // The wait is what is left of the minimum: 1600 - 1000 = 600 ms. The 3000 ms run below would
  // give -1400, which is held to 0.
  EXPECT_EQ(f.delays.at(1), 600ms);
  EXPECT_EQ(f.model->test()->passed, 1);

  f.program.during = [&] { f.clock.advance(3000ms); };
  f.model->runTest();
  ASSERT_TRUE(waitFor([&] { return !f.model->testing(); }));
  EXPECT_EQ(f.delays.at(2), 0ms);
}

TEST(InsightsModel, SummarySwitchAndSendNow) {
  InsightsFixture f;
  f.model->setSummary(false);
  EXPECT_FALSE(f.model->summaryOn());
  ASSERT_TRUE(waitFor([&] { return f.program.count() == 1u; }));
  EXPECT_EQ(f.program.runs[0], (std::vector<std::string>{"insights", "summary", "off", "--json"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.model->summaryOn());  // a failed switch is not set back

  struct Case {
    std::string out, err, shown;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"sent":"Sent to your phone."})", "", "Sent to your phone."},
           {"{}", "  no phone paired \n", "no phone paired"},
           {"{}", "", std::string(P::UIStrings::v3SetupFailed)},
       }) {
    f.program.answer("insights summary send --json", c.out, c.err);
    f.model->sendSummaryNow();
    // Sending clears the old message at once. Without that, the wait below would end on the text
    // of the case before.
    EXPECT_FALSE(f.model->summaryMessage());
    ASSERT_TRUE(waitFor([&] { return f.model->summaryMessage().has_value(); }));
    EXPECT_EQ(f.model->summaryMessage(), c.shown);
  }
}

TEST(InsightsModel, ResultsForAGoneModelAreDropped) {
  InsightsFixture f;
  f.program.hold = true;
  f.model->load(true);
  ASSERT_TRUE(waitFor([&] { return f.program.count() == 3u; }));
  f.model.reset();
  f.program.hold = false;
  // The workers must finish before the events are processed, or a result posted late would go
  // unnoticed.
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();  // nothing runs against the freed model
}

// On a machine with few cores Qt's global pool has as few threads; the models must not depend
// on it, and must finish their loads even when their own pool runs one job at a time.
TEST(InsightsModel, LoadsCompleteOnAPoolOfOneThreadWhileTheGlobalPoolIsBusy) {
  std::atomic<bool> release{false};
  const int globalThreads = QThreadPool::globalInstance()->maxThreadCount();
  const int workerThreads = KestroveBar::workerPool().maxThreadCount();
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  QThreadPool::globalInstance()->start([&release] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // Lets jobs from earlier tests end before the pool is cut to one thread.
  KestroveBar::workerPool().waitForDone();
  KestroveBar::workerPool().setMaxThreadCount(1);
  // Puts both pools back even when an assertion leaves the test early. It is declared before the
  // fixtures, so they are gone by the time it runs.
  struct Restore {
    std::atomic<bool>& release;
    int global, worker;
    ~Restore() {
      // Must come before the wait below: the job that blocks the global pool loops until this flag
      // is set, and the wait would never return.
      release = true;
      QThreadPool::globalInstance()->waitForDone();
      QThreadPool::globalInstance()->setMaxThreadCount(global);
      KestroveBar::workerPool().waitForDone();
      KestroveBar::workerPool().setMaxThreadCount(worker);
    }
  } restore{release, globalThreads, workerThreads};

  {
    InsightsFixture f;
    f.program.answer("insights summary --json", R"({"daily_summary":true})");
    f.model->load(true);
    f.settle();
    EXPECT_EQ(f.program.count(), 3u);
    EXPECT_TRUE(f.model->summaryOn());
  }

  // A model destroyed while its runs wait in line receives nothing from them.
  InsightsFixture f;
  f.program.hold = true;
  f.model->load(true);
  // With a single worker thread one run is held and the other two are still in the queue.
  ASSERT_TRUE(waitFor([&] { return f.program.count() == 1u; }));
  f.model.reset();
  f.program.hold = false;
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();
  // Destroying the model does not cancel queued runs: all three still start, and just their
  // results are dropped.
  EXPECT_EQ(f.program.count(), 3u);
}

}  // namespace
}  // namespace KestroveBar
