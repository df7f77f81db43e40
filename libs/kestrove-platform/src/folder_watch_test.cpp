/*
 * Drives FolderWatch with real changes in a temporary directory and compares the paths it reports.
 * The first three tests cover a flat list of folders, and the last one a tree whose folders are
 * created, skipped and removed while it is watched. Changes are made first and collected
 * afterwards, which works because the kernel queues events until they are read. Each test skips
 * itself on systems other than Linux.
 */
#include "kestrove_platform/folder_watch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kestrove_platform {
namespace {

using namespace std::chrono_literals;

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrove-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
    std::filesystem::create_directories(base + "/a/deeper");
    std::filesystem::create_directories(base + "/b");
  }
  // Tests may already have removed part of the tree, so errors are ignored rather than thrown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  // Every path reported within a short while.
  std::vector<std::string> drain(FolderWatch& watch) {
    // Collects until 100 ms pass without an event. An error also ends it, quietly, so a test that
    // cares about the end of the watch calls next() itself. An overflowed batch without paths does
    // not stop the loop.
    std::vector<std::string> all;
    for (;;) {
      auto batch = watch.next(100ms);
      if (!batch || (batch->paths.empty() && !batch->overflowed)) return all;
      all.insert(all.end(), batch->paths.begin(), batch->paths.end());
    }
  }
  std::string base;
};

TEST_F(FolderWatchTest, ReportsEntriesOfTheWatchedFoldersOnly) {
#if !defined(__linux__)
  GTEST_SKIP() << "no folder events on this system";
#endif
  // The trailing slash on the second folder checks that reported paths still contain a single
  // separator.
  auto watch = FolderWatch::open({base + "/a", base + "/b/"});
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_TRUE(drain(*watch).empty());

  std::ofstream(base + "/a/x") << "1";         // created and written
  std::ofstream(base + "/a/deeper/y") << "1";  // a sub-folder: not watched
  std::ofstream(base + "/b/z") << "1";
  auto paths = drain(*watch);
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/a/x"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/b/z"), paths.end());
  // Creating, writing and closing a file each raise an event, so a path may occur several times;
  // the loop checks membership, not the count.
  for (const auto& p : paths) EXPECT_TRUE(p == base + "/a/x" || p == base + "/b/z") << p;

  // A touch (times only) and a removal are events too.
  std::filesystem::last_write_time(base + "/a/x", std::filesystem::file_time_type::clock::now());
  // Changing only the times raises a single event, which is why an exact list can be expected
  // here.
  EXPECT_EQ(drain(*watch), std::vector<std::string>{base + "/a/x"});
  std::filesystem::remove(base + "/b/z");
  EXPECT_EQ(drain(*watch), std::vector<std::string>{base + "/b/z"});
}

TEST_F(FolderWatchTest, AFolderThatGoesAwayEndsTheWatch) {
#if !defined(__linux__)
  GTEST_SKIP() << "no folder events on this system";
#endif
  auto watch = FolderWatch::open({base + "/b"});
  ASSERT_TRUE(watch) << watch.error();
  std::ofstream(base + "/b/z") << "1";
  std::filesystem::remove_all(base + "/b");
  // The removal of the entry comes first, then the end.
  bool saw_entry = false;
  // Bounds the wait to ten rounds of at most one second, so a watch that does not end fails the
  // test instead of hanging it.
  for (int i = 0; i < 10; ++i) {
    auto batch = watch->next(1s);
    if (!batch) {
      EXPECT_EQ(batch.error(), "watched folder " + base + "/b is gone");
      EXPECT_TRUE(saw_entry);
      return;
    }
    saw_entry |=
        std::find(batch->paths.begin(), batch->paths.end(), base + "/b/z") != batch->paths.end();
  }
  ADD_FAILURE() << "the watch did not end";
}

TEST_F(FolderWatchTest, AMissingFolderCannotBeWatched) {
#if !defined(__linux__)
  GTEST_SKIP() << "no folder events on this system";
#endif
  // One folder that cannot be watched fails the whole call, even though the other exists.
  auto watch = FolderWatch::open({base + "/a", base + "/nope"});
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error(), "cannot watch " + base + "/nope: No such file or directory");
  std::ofstream(base + "/file") << "x";
  auto file = FolderWatch::open({base + "/file"});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "cannot watch " + base + "/file: Not a directory");
}

TEST_F(FolderWatchTest, TreesFollowNewFoldersAndSkipWhatTheyAreTold) {
#if !defined(__linux__)
  GTEST_SKIP() << "no folder events on this system";
#endif
  std::filesystem::create_directories(base + "/a/skip/inner");
  // The callback gets the path relative to the root along with the full one. It runs during
  // open_tree and again inside next() when folders appear, so what it captures must outlive the
  // watch.
  auto watch = FolderWatch::open_tree({base + "/a"},
                                      [&](const std::string& relative, const std::string& path) {
                                        EXPECT_EQ(path, base + "/a/" + relative);
                                        // "skip/inner" need not be matched: the walk does not
                                        // descend into a skipped folder, so it is not asked about.
                                        return relative == "skip";
                                      });
  ASSERT_TRUE(watch) << watch.error();
  std::ofstream(base + "/a/deeper/y") << "1";      // an existing sub-folder is watched
  std::ofstream(base + "/a/skip/inner/n") << "1";  // below a skipped one: nothing
  auto paths = drain(*watch);
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/a/deeper/y"), paths.end());
  for (const auto& p : paths) EXPECT_EQ(p.find("/skip/"), std::string::npos) << p;

  // A new folder and a file in it; then a file made once the new folder is watched.
  std::filesystem::create_directories(base + "/a/new/sub");
  // At this point the watch has not yet learned of "new". The file is found when next() handles
  // that folder's creation and lists what it already holds.
  std::ofstream(base + "/a/new/sub/f") << "1";
  paths = drain(*watch);
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/a/new/sub/f"), paths.end());
  // This file is made after the listing, so only a watch on the new folder itself can report it.
  std::ofstream(base + "/a/new/sub/g") << "1";
  paths = drain(*watch);
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/a/new/sub/g"), paths.end());

  // A folder of the tree going away is an event, not the end; the root going away ends it.
  std::filesystem::remove_all(base + "/a/new");
  // Uses up the removal events, so that the next drain shows whether the watch still works.
  drain(*watch);
  std::ofstream(base + "/a/still") << "1";
  paths = drain(*watch);
  EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/a/still"), paths.end());
  std::filesystem::remove_all(base + "/a");
  bool ended = false;
  // The batches before the end may still carry removals, hence several rounds; each waits at most
  // 200 ms, two seconds in all.
  for (int i = 0; i < 10 && !ended; ++i) ended = !watch->next(std::chrono::milliseconds(200));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace kestrove_platform
