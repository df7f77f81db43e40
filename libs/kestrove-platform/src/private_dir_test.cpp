#include "kestrove_platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kestrove_platform {
namespace {

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrove-private-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  std::string base;
};

TEST_F(PrivateDir, CreatesAMissingFolderWithMode0700WhateverTheUmask) {
  std::string path = base + "/fresh";
  mode_t old = ::umask(0277);
  auto made = ensure_private_dir(path);
  ::umask(old);
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Ours already: accepted again.
  EXPECT_TRUE(ensure_private_dir(path));
}

TEST_F(PrivateDir, RefusesWhatSomebodyElseCouldHavePlantedThere) {
  std::filesystem::create_directory(base + "/target");
  ::chmod((base + "/target").c_str(), 0700);
  std::filesystem::create_directory_symlink(base + "/target", base + "/link");
  std::ofstream(base + "/file") << "x";
  std::filesystem::create_directory(base + "/open");
  ::chmod((base + "/open").c_str(), 0755);
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"link", base + "/link is a symbolic link"},
      {"file", base + "/file is not a folder"},
      {"open", base + "/open has mode 0755; it must be 0700"},
  };
  for (const Case& c : cases) {
    auto got = ensure_private_dir(base + "/" + c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error);
  }
  // Nothing was changed on the way.
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::string path = base + "/theirs";
  std::filesystem::create_directory(path);
  ::chmod(path.c_str(), 0700);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto got = ensure_private_dir(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), path + " belongs to another user");
}

}  // namespace
}  // namespace kestrove_platform
