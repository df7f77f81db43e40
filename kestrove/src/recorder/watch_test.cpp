#include "recorder/watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "kestrove_core/paths/components.hpp"
#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Paths = std::vector<std::string>;

TEST(FolderWatching, ExcludesClutterByWholeComponents) {
  struct Case {
    std::string path;
    bool excluded;
  };
  const Case cases[] = {
      {"src/node_modules/x/index.js", true},
      {"a/.git", true},
      {".DS_Store", true},
      {"deep/target/debug", true},
      {"Node_Modules/x", false},
      {"my.git/x", false},
      {"targets", false},
      {"", false},
      {"./src/main.c", false},
      {"/abs/__pycache__/m.pyc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(excluded(c.path), c.excluded) << c.path;
}

TEST(FolderWatching, PollIntervalFromTheEnvironment) {
  struct Case {
    const char* value;
    long ms;
  };
  const Case cases[] = {{"500", 500},  {"+250", 250}, {"0", 0},     {nullptr, 3000},
                        {"", 3000},    {"-5", 3000},  {"+", 3000},  {"-", 3000},
                        {"1.5", 3000}, {"abc", 3000}, {" 5", 3000}, {"99999999999999999999", 3000},
                        {"\xff", 3000}};
  for (const Case& c : cases) {
    EXPECT_EQ(poll::interval(c.value).count(), c.ms) << (c.value ? c.value : "(unset)");
  }
}

TEST(FolderWatching, SnapshotOrderIsComponentOrder) {
  const Paths paths = {"/a",    "/a/b",   "/a-b",  "/a/b/c", "/ab",   "/a.b",    "/a//b",
                       "/a/b/", "/a/./b", "/a/..", "/a/.",   "a",     "./a",     "/",
                       "/a/bc", "/a/b-c", "/a/b0", "/A",     "/\xff", "/a/\x01", ""};
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      EXPECT_EQ(poll::PathOrder()(a, b), kestrove_core::paths::compare_paths(a, b) < 0)
          << a << " vs " << b;
    }
  }
}

class Polling : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "w";
    for (const char* name : {"keep.txt", "gone/a", "gone/b/c", "same.txt", "node_modules/m.js",
                             ".git/HEAD", "sub/.DS_Store"}) {
      write_file(root + "/" + name, "x");
    }
  }
  void set_time(const std::string& path, std::int64_t seconds) {
    timespec times[2] = {{seconds, 5}, {seconds, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  TempDir dir;
  std::string root;
};

TEST_F(Polling, ReportsNewAndChangedPathsInOrderThenTheGoneOnes) {
  set_time(root + "/same.txt", 1000);
  poll::Snapshot before = poll::snapshot({root});
  Paths walked;
  for (const auto& [path, stamp] : before) walked.push_back(path);
  EXPECT_EQ(walked,
            (Paths{root + "/gone/a", root + "/gone/b/c", root + "/keep.txt", root + "/same.txt"}));

  write_file(root + "/keep.txt", "longer");                  // changed
  write_file(root + "/same.txt", "y");                       // same size ...
  set_time(root + "/same.txt", 1000);                        // ... and the same time
  write_file(root + "/new/deeper/file", "x");                // in a new folder
  std::filesystem::create_directories(root + "/empty-new");  // an empty folder is no entry
  std::filesystem::remove_all(root + "/gone");
  write_file(root + "/node_modules/new.js", "x");
  poll::Snapshot after = poll::snapshot({root});
  EXPECT_EQ(poll::changes(before, after), (Paths{root + "/keep.txt", root + "/new/deeper/file",
                                                 root + "/gone/a", root + "/gone/b/c"}));
  EXPECT_TRUE(poll::changes(after, after).empty());
}

TEST_F(Polling, NeverEntersLinksOrOpensSpecialFiles) {
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink(root, root + "/loop");
  std::filesystem::create_directory_symlink(dir / "missing", root + "/dangling");
  poll::Snapshot walked = poll::snapshot({root, dir / "not-there"});
  EXPECT_TRUE(walked.count(root + "/pipe"));
  ASSERT_TRUE(walked.count(root + "/loop"));
  struct stat st {};
  ASSERT_EQ(::lstat((root + "/loop").c_str(), &st), 0);
  EXPECT_EQ(walked[root + "/loop"].size, static_cast<std::uint64_t>(st.st_size));
  EXPECT_TRUE(walked.count(root + "/dangling"));
  EXPECT_FALSE(walked.count(root + "/loop/keep.txt"));
}

// Collects what a watcher sends until `want` is among it or time runs out.
Paths collect(ChangeReceiver& receiver, const std::string& want,
              std::chrono::milliseconds limit = 30s) {
  Paths got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto path = receiver.receive(50ms)) {
      got.push_back(*path);
      if (*path == want) break;
    }
  }
  return got;
}

bool has(const Paths& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Writes fresh probe files into `folder` until the watcher reports one: from then on its
// watches (or its first walk) are in place, however slow the machine is.
void wait_until_watching(ChangeReceiver& receiver, const std::string& folder) {
  static int probes = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    write_file(folder + "/probe-" + std::to_string(++probes), "x");
    for (int i = 0; i < 4; ++i) {
      auto path = receiver.receive(50ms);
      if (path && path->find("/probe-") != std::string::npos) {
        while (receiver.receive(0ms)) {
        }
        return;
      }
    }
  }
  ADD_FAILURE() << "the watcher never reported a change in " << folder;
}

TEST_F(Polling, TheEventWatcherFollowsNewFoldersButNotExcludedOnes) {
  auto [sender, receiver] = change_channel();
  std::jthread watcher(
      [&, s = sender](std::stop_token stop) { EXPECT_TRUE(fsevents::run({root}, s, stop)); });
  wait_until_watching(receiver, root);
  std::filesystem::create_directories(root + "/node_modules/pkg");
  write_file(root + "/node_modules/pkg/i.js", "x");
  write_file(root + "/fresh/one/two/file.txt", "x");
  Paths got = collect(receiver, root + "/fresh/one/two/file.txt");
  EXPECT_TRUE(has(got, root + "/fresh/one/two/file.txt"));
  // Written again once the new folders are watched: the event comes from the watch itself.
  write_file(root + "/fresh/one/two/later.txt", "x");
  EXPECT_TRUE(
      has(collect(receiver, root + "/fresh/one/two/later.txt"), root + "/fresh/one/two/later.txt"));
  write_file(root + "/node_modules/pkg/j.js", "x");
  write_file(root + "/marker", "x");
  got = collect(receiver, root + "/marker");
  for (const std::string& path : got) {
    EXPECT_EQ(path.find("/node_modules/pkg/"), std::string::npos) << path;
  }
}

TEST_F(Polling, WatcherFallsBackToPollingWhenItCannotWatch) {
  EXPECT_EQ(fsevents::run({}, change_channel().first).error(), "no folders");
  EXPECT_FALSE(fsevents::run({root, std::string("bad\0path", 8)}, change_channel().first));
  EXPECT_FALSE(fsevents::run({dir / "missing"}, change_channel().first));

  ScopedEnv env;
  env.set("KESTROVE_RECORDER_POLL_MS", "50");
  for (const Paths& folders :
       {Paths{root, std::string("bad\0path", 8)}, Paths{root, dir / "missing"}}) {
    auto [sender, receiver] = change_channel();
    std::jthread watcher([&, s = sender](std::stop_token stop) { watch_until(folders, s, stop); });
    wait_until_watching(receiver, root);
    std::string file =
        root + "/polled-" + std::to_string(folders.size()) + std::to_string(folders[1].size());
    write_file(file, "x");
    EXPECT_TRUE(has(collect(receiver, file), file));
  }

  // No folders: the watcher only sleeps, reporting nothing, until it is stopped.
  {
    auto [sender, receiver] = change_channel();
    std::jthread idle([s = sender](std::stop_token stop) { watch_until({}, s, stop); });
    EXPECT_FALSE(receiver.receive(300ms));
  }

  // A watched folder that goes away ends the events; polling carries on for the set.
  auto [sender, receiver] = change_channel();
  std::jthread watcher([&, s = sender](std::stop_token stop) {
    watch_until({root + "/sub", root + "/gone"}, s, stop);
  });
  wait_until_watching(receiver, root + "/sub");
  std::filesystem::remove_all(root + "/gone");
  // Falling back to polling starts with a first look of its own, and a write made before it
  // goes unseen: the file is written again, longer each time, until it is reported.
  bool seen = false;
  for (int round = 1; round <= 30 && !seen; ++round) {
    write_file(root + "/sub/after", std::string(static_cast<std::size_t>(round), 'x'));
    seen = has(collect(receiver, root + "/sub/after", 1s), root + "/sub/after");
  }
  EXPECT_TRUE(seen);
}

// Polling with no pause asked for still rests between walks in proportion to what a walk
// costs: measured on the poller's own processor time over a window, so a loaded machine only
// lowers the share.
TEST_F(Polling, PollingBacksOffToASmallShareOfACore) {
  for (int i = 0; i < 3000; ++i) {
    write_file(root + "/many/" + std::to_string(i % 30) + "/" + std::to_string(i), "x");
  }
  ScopedEnv env;
  env.set("KESTROVE_RECORDER_POLL_MS", "0");
  auto [sender, receiver] = change_channel();
  std::jthread poller([&, s = sender](std::stop_token stop) { poll::run({root}, s, stop); });
  clockid_t clock{};
  ASSERT_EQ(::pthread_getcpuclockid(poller.native_handle(), &clock), 0);
  auto cpu = [&] {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  // The window opens once the first walk is done (the poller has used some time).
  ASSERT_TRUE(testing::wait_for([&] { return cpu() > 1ms; }, 30s));
  const auto cpu_start = cpu();
  const auto wall_start = std::chrono::steady_clock::now();
  // Several of its rests long at this size; the bound is four times what the rest allows.
  EXPECT_FALSE(receiver.receive(2s));
  const auto used = cpu() - cpu_start;
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  EXPECT_LT(used * 5, wall) << std::chrono::duration<double>(used).count() << " s of "
                            << std::chrono::duration<double>(wall).count() << " s";
}

}  // namespace
}  // namespace kestrove::recorder
