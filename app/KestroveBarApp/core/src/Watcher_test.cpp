/*
 * Tests the local helper's built-in answer and the watcher that notes in `driving.json` which
 * process was seen acting. The environment, clock and pid-to-path lookup are all supplied by the
 * test, so times and processes are exact and no real input is needed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "BarTestSupport.hpp"
#include "KestroveBar/ComputerUseWatcher.hpp"
#include "KestroveBar/LocalHelper.hpp"

namespace KestroveBar {
namespace {

namespace P = KestroveProtocol;
using testing::freshDir;
using testing::MovableClock;
using testing::readFile;

TEST(LocalHelper, ShowsTheFallback) {
  // The stored switch makes no difference here: with it on or off, no model is available and the
  // given fallback text is the answer, ready at once.
  for (bool off : {false, true}) {
    P::FixedSettingsStore settings({{"localHelperOff", off}});
    LocalHelper helper(&settings);
    EXPECT_FALSE(helper.modelAvailable());
    helper.explain("What is rm -rf?", "It deletes files for good.");
    EXPECT_EQ(helper.answer(), "It deletes files for good.");
    EXPECT_EQ(helper.source(), "built-in");
    EXPECT_FALSE(helper.busy());
  }
}

TEST(ComputerUseWatcher, StartEndsAtTheRefusedTap) {
  auto home = freshDir("watcher-start");
  // Three environments set a variable and the last sets none; `start` returns false in all four,
  // and no driving file is left behind.
  for (auto vars : std::vector<P::Env::Variables>{{{"KESTROVE_NO_COMPUTER_USE", "1"}},
                                                  {{"KESTROVE_NO_COMPUTER_USE", "true"}},
                                                  {{"KESTROVE_SKIP_LAUNCHCTL", "1"}},
                                                  {}}) {
    vars["HOME"] = home;
    WatcherSeams seams;
    seams.env = P::Env::fixed(vars, home);
    ComputerUseWatcher watcher(seams);
    EXPECT_FALSE(watcher.start());
    EXPECT_FALSE(watcher.tapInstalled());
  }
  EXPECT_FALSE(std::filesystem::exists(home + "/.local/state/tessiva/kestrove/driving.json"));
}

TEST(ComputerUseWatcher, SawRecordsSightingsWithAThrottle) {
  auto home = freshDir("watcher-saw");
  MovableClock clock(P::fromUnixSeconds(1773144000));
  // Pid 13 is left out on purpose, so its lookup gives an empty path.
  std::map<int, std::string> paths{{10, "/usr/bin/agent"},
                                   {11, "/usr/libexec/WindowServer"},
                                   {12, "/usr/bin/other"},
                                   {14, "/System/loginwindow"}};
  WatcherSeams seams{P::Env::fixed({{"HOME", home}}, home), &clock, 99,
                     [&](int pid) { return paths.count(pid) ? paths[pid] : std::string(); }};
  ComputerUseWatcher watcher(seams);
  auto file = watcher.drivingFile();
  auto read = [&] { return P::Json::parse(readFile(file)); };

  // None of these may create the file: 0 and -3 are not valid pids, 99 is the number given to the
  // seams, 11 and 14 have system paths, and 13 has no path.
  for (int ignored : {0, -3, 99, 11, 13, 14}) watcher.saw(ignored);
  EXPECT_FALSE(std::filesystem::exists(file));

  watcher.saw(10);
  // The clock stands at 1773144000 seconds, so the file holds that times 1000.
  EXPECT_EQ(
      read(),
      (P::Json{
          {"pid", 10}, {"path", "/usr/bin/agent"}, {"bundle_id", ""}, {"unix_ms", 1773144000000}}));
  clock.advance(std::chrono::milliseconds(200));
  watcher.saw(10);  // the same process within half a second: not written
  EXPECT_EQ(read()["unix_ms"], 1773144000000);
  watcher.saw(12);  // another process: at once
  EXPECT_EQ(read()["pid"], 12);
  clock.advance(std::chrono::milliseconds(100));
  // Only 100 ms after the write for pid 12, so the time stays at the +200 ms of that write.
  watcher.saw(12);
  EXPECT_EQ(read()["unix_ms"], 1773144000200);
  clock.advance(std::chrono::milliseconds(500));
  watcher.saw(12);
  // The clock is now at +800 ms, 600 ms after the last write and past the half second, so the same
  // process is written again.
  EXPECT_EQ(read()["unix_ms"], 1773144000800);

  // The real lookup, tried on the test's own process, must agree with the link the system keeps
  // for it.
  EXPECT_EQ(ComputerUseWatcher::processPath(::getpid()),
            std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace KestroveBar
