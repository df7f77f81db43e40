#include "recorder/shadow.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // A file that may not be read fails the whole build (checked as a user the mode binds).
  ::chmod(home.path().c_str(), 0777);
  ::chmod(work.path().c_str(), 0755);
  write_file(work / "ok.txt", "x");
  write_file(work / "sub/secret", "x");
  ::chmod((work / "sub").c_str(), 0755);
  ::chmod((work / "ok.txt").c_str(), 0644);
  ::chmod((work / "sub/secret").c_str(), 0000);
  auto clean_failure = as_unprivileged([&] {
    std::string shadow = shadow_path(home.path(), work.path());
    auto built = ensure_shadow(home.path(), work.path());
    return !built && built.error().message() == "Permission denied" && !exists(shadow) &&
           !exists(shadow + ".ok");
  });
  ASSERT_TRUE(clean_failure) << "could not run the build as an unprivileged user";
  EXPECT_TRUE(*clean_failure);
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
