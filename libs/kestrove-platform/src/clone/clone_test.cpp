/*
 * Runs clone_path against a real scratch directory that the fixture makes for each test and
 * removes afterwards. A symbolic link must be copied as a link, and a taken destination, a path
 * with an embedded NUL and a FIFO must be refused. The tree test accepts two outcomes, because
 * some file systems cannot clone: it checks either the full copy or that no partial one remains.
 */
#include "kestrove_platform/clone.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrove_platform {
namespace {

namespace fs = std::filesystem;

class CloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable picks the file system under test, which decides whether the tree test clones or
    // skips. An empty value counts as unset.
    const char* base = std::getenv("KESTROVE_TEST_TMP");
    fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(parent);
    // mkdtemp replaces the X's in place, so the string must be writable, and dir_ is taken from it
    // only after the call.
    std::string pattern = (parent / "clone-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(CloneTest, LinkIsMadeAgainAsALinkNeverFollowed) {
  // The target does not exist, so a clone that followed the link would have nothing to open.
  fs::create_symlink("does/not/exist", at("link"));
  ASSERT_TRUE(clone_path(at("link"), at("copy")));
  EXPECT_TRUE(fs::is_symlink(at("copy")));
  EXPECT_EQ(fs::read_symlink(at("copy")), "does/not/exist");
}

TEST_F(CloneTest, RefusesExistingDestinationAndNulBytes) {
  fs::create_symlink("x", at("link"));
  fs::create_directory(at("taken"));
  auto taken = clone_path(at("link"), at("taken"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  // The part before the NUL names a real link, so a call that cut the path there would succeed
  // instead of failing.
  auto nul = clone_path(at("link") + std::string(1, '\0') + "x", at("other"));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), std::errc::invalid_argument);
}

TEST_F(CloneTest, FileTreeIsClonedWhereSupportedAndLeavesNothingWhereNot) {
  fs::create_directories(at("tree/sub"));
  std::ofstream(at("tree/sub/a.txt")) << "hello";
  fs::create_symlink("sub/a.txt", at("tree/link"));
  ::chmod(at("tree/sub").c_str(), 0750);
  auto cloned = clone_path(at("tree"), at("copy"));
  if (!cloned) {
    // ext4 and tmpfs share no extents: the attempt must not leave half a tree behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("copy"))));
    GTEST_SKIP() << "this file system cannot clone: " << cloned.error().message();
  }
  std::ifstream in(at("copy/sub/a.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "hello");
  EXPECT_TRUE(fs::is_symlink(at("copy/link")));
  struct stat st {};
  ASSERT_EQ(::stat(at("copy/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(CloneTest, FifoIsNotCloned) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(clone_path(at("pipe"), at("copy")));
  // symlink_status does not follow links, so even a dangling link left at the destination would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("copy"))));
}

}  // namespace
}  // namespace kestrove_platform
