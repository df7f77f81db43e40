#include "recorder/shadow.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recorder/log.hpp"
#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using testing::as_unprivileged;
using testing::TempDir;
using testing::write_file;
using undo::testing::exists;
using undo::testing::read_file;

TEST(Shadow, OneShadowPerFolderPath) {
  EXPECT_EQ(shadow_key("/Users/me/Projects"), shadow_key("/Users/me/Projects"));
  EXPECT_NE(shadow_key("/Users/me/Projects"), shadow_key("/Users/me/Projects/"));
  EXPECT_EQ(shadow_key("/Users/me/Projects").size(), 16u);
  EXPECT_EQ(shadow_path("/h", "/w"), "/h/.local/state/tessiva/kestrove/shadow/" + shadow_key("/w"));
  EXPECT_EQ(shadow_key("/x/\xff"), shadow_key("/x/\xef\xbf\xbd"));  // as text
}

TEST(Shadow, IsBuiltOnceAndRebuiltWhenItsMarkerOrFolderIsMissing) {
  TempDir home, work;
  write_file(work / "a.txt", "one");
  write_file(work / "node_modules/m.js", "x");
  auto shadow = ensure_shadow(home.path(), work.path());
  ASSERT_TRUE(shadow) << shadow.error().full();
  EXPECT_EQ(*shadow, shadow_path(home.path(), work.path()));
  EXPECT_EQ(read_file(*shadow + "/a.txt"), "one");
  EXPECT_TRUE(exists(*shadow + "/node_modules/m.js"));  // a whole copy keeps everything
  EXPECT_TRUE(exists(*shadow + ".ok"));

  // Ready: nothing is compared with the folder.
  write_file(work / "a.txt", "two");
  EXPECT_EQ(read_file(*ensure_shadow(home.path(), work.path()) + "/a.txt"), "one");

  // Without its marker the shadow is built again from scratch.
  write_file(*shadow + "/stale", "x");
  ::unlink((*shadow + ".ok").c_str());
  ASSERT_TRUE(ensure_shadow(home.path(), work.path()));
  EXPECT_EQ(read_file(*shadow + "/a.txt"), "two");
  EXPECT_FALSE(exists(*shadow + "/stale"));
  EXPECT_TRUE(exists(*shadow + ".ok"));

  // A marker alone is not enough.
  std::filesystem::remove_all(*shadow);
  ASSERT_TRUE(ensure_shadow(home.path(), work.path()));
  EXPECT_EQ(read_file(*shadow + "/a.txt"), "two");
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// A secret that only its folder protects must not be published by its copy.
TEST(Shadow, CopiesAndTheLogAreOutOfOtherUsersReach) {
  TempDir home, work;
  ::chmod(home.path().c_str(), 0755);
  ::chmod(work.path().c_str(), 0700);
  write_file(work / "project/.env", "TOKEN=secret");
  ::chmod((work / "project/.env").c_str(), 0644);
  // An older version left the log readable by all.
  const std::string state = home / ".local/state/tessiva/kestrove";
  write_file(state + "/recorder.jsonl", "");
  ::chmod((state + "/recorder.jsonl").c_str(), 0644);
  ::chmod(state.c_str(), 0755);

  auto shadow = ensure_shadow(home.path(), work / "project");
  ASSERT_TRUE(shadow) << shadow.error().full();
  Observed ran;
  ran.unix = 1;
  ran.app = "A";
  ran.kind = "ran";
  ran.summary = "cat .env";
  ASSERT_TRUE(append_log(home.path(), ran));

  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(state + "/shadow"), 0700u);
  EXPECT_EQ(mode_of(state + "/recorder.jsonl"), 0600u);
  EXPECT_EQ(mode_of(state + "/recorder.jsonl.lock"), 0600u);
  EXPECT_EQ(mode_of(*shadow + "/.env"), 0644u) << "copies keep their own modes";
  EXPECT_EQ(read_file(*shadow + "/.env"), "TOKEN=secret");

  if (::geteuid() != 0) GTEST_SKIP() << "not root: no other user to try the reading as";
  const std::string copy = *shadow + "/.env";
  const std::string log = state + "/recorder.jsonl";
  auto shut_out = as_unprivileged([&] {
    return ::open(copy.c_str(), O_RDONLY) < 0 && errno == EACCES &&
           ::open(log.c_str(), O_RDONLY) < 0 && errno == EACCES;
  });
  if (!shut_out) GTEST_SKIP() << "could not drop privileges";
  EXPECT_TRUE(*shut_out);
}

// The state folder keeps copies of the person's files: one that another user owns or may write
// in is refused with its name and why, and nothing is made or written in it.
TEST(Shadow, AStateFolderOfAnotherUserOrOpenToOthersIsRefused) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string why;
  };
  std::vector<Case> cases = {{"open", ::geteuid(), 0777, "has mode 0777: others may write in it"}};
  if (::geteuid() == 0) {
    cases.push_back({"theirs", 65534, 0700, "belongs to "});
  } else {
    std::printf("[ SKIPPED ] a state folder of another user: needs root to make one\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home, work;
    write_file(work / "project/a.txt", "a");
    const std::string state = home / ".local/state/tessiva/kestrove";
    std::filesystem::create_directories(state);
    ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(state.c_str(), c.owner, c.owner), 0);

    auto shadow = ensure_shadow(home.path(), work / "project");
    ASSERT_FALSE(shadow);
    EXPECT_EQ(shadow.error().full().rfind(state + " " + c.why, 0), 0u) << shadow.error().full();
    Observed ran;
    ran.unix = 1;
    ran.app = "A";
    ran.kind = "ran";
    ran.summary = "ls";
    auto logged = append_log(home.path(), ran);
    ASSERT_FALSE(logged);
    EXPECT_EQ(logged.error().full().rfind(state + " " + c.why, 0), 0u) << logged.error().full();
    EXPECT_TRUE(std::filesystem::is_empty(state));
    EXPECT_EQ(mode_of(state), c.mode);
  }
}

TEST(Shadow, ATreeTooBigToCopyWhole) {
  TempDir home, work;
  write_file(work / "src/main.c", "int main;");
  write_file(work / ".git/HEAD", "ref");
  std::filesystem::create_symlink("src/main.c", work / "link");
  std::filesystem::create_directories(work / "node_modules");
  for (int i = 0; i <= 100'000; ++i) {
    std::string path = work / ("node_modules/f" + std::to_string(i));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto shadow = ensure_shadow(home.path(), work.path());
  ASSERT_TRUE(shadow) << shadow.error().full();
  EXPECT_EQ(read_file(*shadow + "/src/main.c"), "int main;");
  EXPECT_FALSE(exists(*shadow + "/node_modules"));
  EXPECT_FALSE(exists(*shadow + "/.git"));
  EXPECT_FALSE(exists(*shadow + "/link"));
  EXPECT_TRUE(exists(*shadow + ".ok"));
}

TEST(Shadow, AFailedBuildLeavesNothingBehind) {
  TempDir home, work;
  // Missing: it can be neither cloned nor listed.
  auto missing = ensure_shadow(home.path(), work / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  EXPECT_FALSE(exists(shadow_path(home.path(), work / "missing")));
  EXPECT_FALSE(exists(shadow_path(home.path(), work / "missing") + ".ok"));
}

TEST(Shadow, AnUnreadableEntryIsLeftOutAndSaidInTheStatus) {
  TempDir home, work;
  ::chmod(home.path().c_str(), 0777);
  ::chmod(work.path().c_str(), 0755);
  write_file(work / "ok.txt", "x");
  write_file(work / "sub/secret", "x");
  write_file(work / "closed/inner", "x");
  ::chmod((work / "sub").c_str(), 0755);
  ::chmod((work / "ok.txt").c_str(), 0644);
  ::chmod((work / "sub/secret").c_str(), 0000);
  ::chmod((work / "closed").c_str(), 0000);
  auto built = as_unprivileged([&] {
    std::string shadow = shadow_path(home.path(), work.path());
    auto made = ensure_shadow(home.path(), work.path());
    auto status = shadow_status(home.path(), work.path());
    return made && read_file(shadow + "/ok.txt") == "x" && exists(shadow + "/sub") &&
           !exists(shadow + "/sub/secret") && !exists(shadow + "/closed") &&
           exists(shadow + ".ok") && status &&
           status->starts_with("left out 2 unreadable entries (first: ");
  });
  ::chmod((work / "closed").c_str(), 0755);
  if (!built) GTEST_SKIP() << "cannot run the build as an unprivileged user here";
  EXPECT_TRUE(*built);
}

TEST(Shadow, AFolderTooBigEvenFilteredIsNotRecordingAndSaysWhy) {
  TempDir home, work;
  for (int i = 0; i <= 100'000; ++i) {
    std::string path = work / ("f" + std::to_string(i));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto built = ensure_shadow(home.path(), work.path());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "too big to copy (100001 files, 0 MB)");
  EXPECT_FALSE(exists(shadow_path(home.path(), work.path())));
  EXPECT_EQ(shadow_status(home.path(), work.path()),
            "not recording: too big to copy (100001 files, 0 MB)");
}

TEST(Shadow, TheProgramsOwnAndNestedWatchedFoldersAreLeftOut) {
  TempDir dir;
  undo::testing::ScopedEnv env;
  std::string home = dir / "home";
  env.set("HOME", home);
  env.set("KESTROVE_UNDO_DIR", std::nullopt);
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  write_file(home + "/notes.txt", "n");
  write_file(home + "/proj/a.txt", "a");
  write_file(home + "/.local/state/tessiva/kestrove/undo/1-000000/0", "saved");
  write_file(home + "/Library/Logs/Tessiva/kestrove/audit.jsonl", "{}");
  auto shadow = ensure_shadow(home, home, {home + "/proj"});
  ASSERT_TRUE(shadow) << shadow.error().full();
  EXPECT_EQ(read_file(*shadow + "/notes.txt"), "n");
  EXPECT_FALSE(exists(*shadow + "/proj")) << "shadowed on its own";
  EXPECT_TRUE(exists(*shadow + "/.local/state/tessiva"));
  EXPECT_FALSE(exists(*shadow + "/.local/state/tessiva/kestrove"));
  EXPECT_FALSE(exists(*shadow + "/Library/Logs/Tessiva/kestrove"));
}

TEST(Shadow, FilteredCopyKeepsFilesAndFoldersOnly) {
  TempDir work, out;
  write_file(work / "a/b.txt", "b");
  ::chmod((work / "a/b.txt").c_str(), 0640);
  write_file(work / "a/target/x", "x");  // excluded below the top too
  write_file(work / "keep/target.txt", "t");
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("a", work / "to-a");
  ASSERT_TRUE(copy_filtered(work.path(), out / "copy", ""));
  EXPECT_EQ(read_file(out / "copy/a/b.txt"), "b");
  struct stat st {};
  ASSERT_EQ(::stat((out / "copy/a/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(exists(out / "copy/a/target"));
  EXPECT_TRUE(exists(out / "copy/keep/target.txt"));
  EXPECT_FALSE(exists(out / "copy/pipe"));
  EXPECT_FALSE(exists(out / "copy/to-a"));
  // The relative path decides: below "target" everything is excluded.
  ASSERT_TRUE(copy_filtered(work / "a", out / "rel", "target"));
  EXPECT_FALSE(exists(out / "rel/b.txt"));
}

}  // namespace
}  // namespace kestrove::recorder
