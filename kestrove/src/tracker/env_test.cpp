/*
 * Runs the functions of system_env() and read_small_file() on real files in a temporary folder,
 * with links and a pipe placed where a plain file is expected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tracker/engine.hpp"
#include "tracker/engine_testing.hpp"
#include "tracker/small_file.hpp"
#include "undo/testing.hpp"

namespace kestrove::tracker {
namespace {

namespace fs = std::filesystem;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;

// The root helper reads these from folders the user controls: a link, a pipe or a huge file
// there gives nothing rather than a hang, a redirected read or a memory blow-up.
TEST(TrackerEnv, SmallFileReadsRefuseLinksPipesAndBigFiles) {
  TempDir dir;
  std::ofstream(dir / "ok") << "{}";
  fs::create_symlink(dir / "ok", dir / "link");
  // Nothing writes to this pipe, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // One byte over: a file of exactly the limit is still read.
  std::ofstream(dir / "big") << std::string(kSmallFileLimit + 1, 'x');
  EXPECT_EQ(read_small_file(dir / "ok", kSmallFileLimit), "{}");
  EXPECT_FALSE(read_small_file(dir / "link", kSmallFileLimit));
  EXPECT_FALSE(read_small_file(dir / "fifo", kSmallFileLimit));
  EXPECT_FALSE(read_small_file(dir / "big", kSmallFileLimit));
  // A folder can be opened read-only, so it is the regular-file check that turns it down.
  EXPECT_FALSE(read_small_file(dir.path(), kSmallFileLimit));
}

TEST(TrackerEnv, DebugFileIsPrivateAndNeverALink) {
  TempDir dir;
  ScopedEnv env;
  env.set("KESTROVE_TRACKER_DEBUG", dir / "debug.log");
  // Unset, so a value from the caller's own environment does not reach debug_only.
  env.set("KESTROVE_TRACKER_DEBUG_ONLY", std::nullopt);
  // With no mask the mode seen below is the one passed to open(); under a mask of 077 even 0666
  // would come out as 0600.
  mode_t old_mask = ::umask(0);
  {
    Tracker t("/Users/ann", 501, system_env("/Users/ann", {}));
    t.debug("one");
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "debug.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::ofstream(dir / "victim") << "keep\n";
  fs::remove(dir / "debug.log");
  // The log's path now leads to an existing file; opening it must fail and the line be dropped,
  // which leaves the target's text as it was.
  fs::create_symlink(dir / "victim", dir / "debug.log");
  Tracker t("/Users/ann", 501, system_env("/Users/ann", {}));
  t.debug("two");
  std::ifstream in(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}

}  // namespace
}  // namespace kestrove::tracker
