#include "kestrove_platform/own_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kestrove_platform {
namespace {

namespace fs = std::filesystem;

class OwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrove-own-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string base;
};

TEST_F(OwnFolder, MakesAMissingFolderPrivateAndAnswersNothingWhenAskedNotTo) {
  auto none = open_own_folder(base + "/a/b", IfMissing::kNone);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->valid());
  EXPECT_FALSE(fs::exists(base + "/a"));

  mode_t old = ::umask(0);
  auto made = open_own_folder(base + "/a/b/", IfMissing::kCreate);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->valid());
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  auto sub = open_own_subfolder(made->get(), "c", base + "/a/b/c", IfMissing::kCreate);
  ASSERT_TRUE(sub) << sub.error().message;
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
}

// Whatever is refused is left exactly as it was: nothing made inside, no mode changed.
TEST_F(OwnFolder, RefusesLinksFilesAndFoldersOthersMayWrite) {
  fs::create_directory(base + "/victim");
  ::chmod((base + "/victim").c_str(), 0700);
  fs::create_directory_symlink(base + "/victim", base + "/link");
  std::ofstream(base + "/file") << "x";
  fs::create_directory(base + "/open");
  ::chmod((base + "/open").c_str(), 0777);
  fs::create_directory(base + "/group");
  ::chmod((base + "/group").c_str(), 0770);
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"link", base + "/link is a symbolic link; Kestrove will not follow it"},
      {"file", base + "/file is not a folder"},
      {"open", base + "/open has mode 0777: others may write in it; Kestrove will not use it"},
      {"group", base + "/group has mode 0770: others may write in it; Kestrove will not use it"},
  };
  auto parent = open_own_folder(base, IfMissing::kNone);
  ASSERT_TRUE(parent) << parent.error().message;
  for (const Case& c : cases) {
    for (IfMissing mode : {IfMissing::kNone, IfMissing::kCreate}) {
      auto got = open_own_folder(base + "/" + c.name, mode);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.error);
      auto inner = open_own_subfolder(parent->get(), c.name, base + "/" + c.name, mode);
      ASSERT_FALSE(inner) << c.name;
      EXPECT_EQ(inner.error().message, c.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(base + "/victim"));
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST_F(OwnFolder, RefusesAFolderOfAnotherUserNamingItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string theirs = base + "/theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto got = open_own_folder(theirs, IfMissing::kCreate);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find(theirs + " belongs to "), std::string::npos)
      << got.error().message;
  EXPECT_NE(got.error().message.find("uid 65534"), std::string::npos) << got.error().message;
}

TEST_F(OwnFolder, NarrowsAReadableFolder) {
  fs::create_directory(base + "/wide");
  ::chmod((base + "/wide").c_str(), 0755);
  auto fd = open_own_folder(base + "/wide", IfMissing::kNone);
  ASSERT_TRUE(fd) << fd.error().message;
  ASSERT_TRUE(narrow_own_folder(fd->get(), base + "/wide"));
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/wide").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(OwnFolder, FilesInsideAreNeverReachedThroughALink) {
  auto dir = open_own_folder(base, IfMissing::kNone);
  ASSERT_TRUE(dir) << dir.error().message;
  std::ofstream(base + "/victim.txt") << "secret";
  fs::create_symlink(base + "/victim.txt", base + "/state.json");

  auto read = read_file_at(dir->get(), "state.json", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "state.json is a symbolic link");
  auto missing = read_file_at(dir->get(), "absent.json", 1024);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  // Replacing the name replaces the link itself; the file it pointed at keeps its bytes.
  ASSERT_TRUE(replace_file_at(dir->get(), "state.json", "{}"));
  EXPECT_FALSE(fs::is_symlink(base + "/state.json"));
  auto now = read_file_at(dir->get(), "state.json", 1024);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ(**now, "{}");
  std::ifstream victim(base + "/victim.txt");
  std::string text((std::istreambuf_iterator<char>(victim)), {});
  EXPECT_EQ(text, "secret");
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_FALSE(read_file_at(dir->get(), "state.json", 1));
  ::mkfifo((base + "/pipe").c_str(), 0600);
  auto pipe = read_file_at(dir->get(), "pipe", 1024);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "pipe is not a regular file");
}

}  // namespace
}  // namespace kestrove_platform
