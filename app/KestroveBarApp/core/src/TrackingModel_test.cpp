/*
 * Drives the tracking model against a fake program with set answers, through status reads, a
 * command that works, one that is refused and a missing program. The results come from the worker
 * pool, so the checks wait for a condition before they look.
 */
#include "KestroveBar/TrackingModel.hpp"

#include <gtest/gtest.h>

#include <QTimer>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/ModelRuns.hpp"

namespace KestroveBar {
namespace {

using testing::FakeProgram;
using testing::waitFor;

TEST(TrackingModel, StatusAndCommands) {
  FakeProgram program;
  TrackingModel model(program.runner());
  const char* running = R"({"installed":true,"state":"running","detail":"ok"})";
  program.answer("tracking status --json", running);
  model.refresh();
  ASSERT_TRUE(waitFor([&] { return model.status().has_value(); }));
  EXPECT_EQ(model.status()->state, "running");

  // A command that exits 0: no message, not busy, the status read again.
  program.answer("tracking fda", "");
  model.run("fda");
  // `run` sets the busy flag before it hands the work to the pool, so it shows at once.
  EXPECT_TRUE(model.busy());
  // Three runs: the first status read, `tracking fda`, and the status read that follows each
  // command. The command is therefore at index 1.
  ASSERT_TRUE(waitFor([&] { return program.count() == 3u; }));
  ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
  EXPECT_FALSE(model.message());
  EXPECT_EQ(program.runs[1], (std::vector<std::string>{"tracking", "fda"}));

  CliOutcome refused;
  refused.finished = CliOutcome::Finished{1, "", " needs an administrator \n"};
  program.answers["tracking on"] = refused;
  model.run("on");
  ASSERT_TRUE(waitFor([&] { return model.message().has_value(); }));
  EXPECT_EQ(model.message(), "needs an administrator");

  // Missing program: the status stays; output that is no status clears it.
  program.answers.erase("tracking status --json");
  model.refresh();
  // A failed status run changes nothing that could be waited for, so the pool is drained and its
  // results delivered before the check.
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(model.status().has_value());
  program.answer("tracking status --json", "garbage");
  model.refresh();
  ASSERT_TRUE(waitFor([&] { return !model.status().has_value(); }));

  model.startLive();
  model.startLive();
  // The second start returns early, leaving one timer.
  EXPECT_EQ(model.findChildren<QTimer*>().size(), 1u);
}

}  // namespace
}  // namespace KestroveBar
