// The probe's timeline and strings commands, run as a developer runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveProtocol {
namespace {

// Puts the probe's path before the arguments and runs it with a 60 second limit. If the run itself
// fails, the test is marked failed and an empty result is returned, so the caller's checks can
// still go on.
kestrove_platform::RunResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), KESTROVE_PROTOCOL_PROBE);
  kestrove_platform::RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto run = kestrove_platform::run_capture(args, options);
  EXPECT_TRUE(run) << run.error();
  return run.value_or(kestrove_platform::RunResult{});
}

TEST(ProbeTextsTest, TimelineCountsRowsAndNamesTheNewest) {
  const std::string fixture =
      std::string(KESTROVE_SOURCE_DIR) + "/app/KestroveProtocol/testdata/timeline.json";
  auto ok = probe({"timeline", fixture});
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  // The id has the form RecorderRow::id builds: session, index and Unix time joined by "#".
  EXPECT_EQ(ok.out, "rows 5\nfirst s-claude-1#0#1765799800\n");

  const auto dir = std::filesystem::path(
      std::getenv("KESTROVE_TEST_TMP") ? std::getenv("KESTROVE_TEST_TMP") : "/tmp");
  std::filesystem::create_directories(dir);
  const auto bad = dir / "probe-timeline-bad.json";
  // The stream is a temporary, so the file is closed at the end of this statement, before the
  // probe opens it. Its "deleted" is a string where a number is expected.
  std::ofstream(bad) << R"({"generated_unix":1,"allowed":0,"asked":0,"blocked":0,"suspicious":0,)"
                        R"("added":0,"modified":0,"deleted":"0","sessions":[]})";
  auto refused = probe({"timeline", bad.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("deleted"), std::string::npos) << refused.err;
  std::filesystem::remove(bad);

  EXPECT_EQ(probe({"timeline", (dir / "missing.json").string()}).exit_status, 1);
  // A missing argument exits with 2, unlike an unreadable or refused file, which exits with 1.
  EXPECT_EQ(probe({"timeline"}).exit_status, 2);
}

TEST(ProbeTextsTest, StringsPrintsTheReviewDocument) {
  auto run = probe({"strings", "--markdown"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, UIStrings::markdownDocument());
  EXPECT_EQ(probe({"strings"}).exit_status, 2);
}

}  // namespace
}  // namespace KestroveProtocol
