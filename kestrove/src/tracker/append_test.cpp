#include "tracker/append.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tracker/status.hpp"
#include "undo/testing.hpp"

namespace kestrove::tracker {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;

std::vector<kestrove::recorder::Observed> one(const std::string& id) {
  kestrove::recorder::Observed r;
  r.unix = 1;
  r.app = "A";
  r.kind = "ran";
  r.summary = "s";
  r.id = id;
  return {r};
}

std::string state(const TempDir& home) { return home.path() + "/.local/state/tessiva/kestrove"; }

TEST(Append, RotatesOnlyPastTheLimit) {
  for (std::uint64_t size : {kActivityRotateBytes, kActivityRotateBytes + 1}) {
    TempDir home;
    fs::create_directories(state(home));
    std::string log = state(home) + "/activity.jsonl";
    { std::ofstream(log) << ""; }
    ASSERT_EQ(::truncate(log.c_str(), static_cast<off_t>(size)), 0);
    append(home.path(), ::getuid(), one("t1-1"));
    bool rotated = fs::exists(log + ".1");
    EXPECT_EQ(rotated, size > kActivityRotateBytes) << size;
    if (rotated) {
      EXPECT_EQ(read_activity(home.path(), 10).size(), 1u);
    } else {
      EXPECT_GT(fs::file_size(log), size);  // appended to
    }
  }
}

TEST(Append, NewLogIsTheUsersExistingKeepsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  const uid_t user = 65534;
  TempDir home;
  append(home.path(), user, one("t1-1"));
  struct stat st {};
  std::string log = state(home) + "/activity.jsonl";
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, group_of(user));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(state(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);  // the folders made on the way too

  ASSERT_EQ(::chown(log.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(log.c_str(), 0640), 0);
  append(home.path(), user, one("t1-2"));
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_activity(home.path(), 10).size(), 2u);
}

TEST(Append, NothingThroughLinks) {
  TempDir home, elsewhere;
  std::string target = elsewhere.path() + "/victim";
  { std::ofstream(target) << "keep\n"; }
  auto content = [&] {
    std::ifstream in(target);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The log itself a symbolic link, then a hard link, then a folder on the way a link.
  fs::create_directories(state(home));
  fs::create_symlink(target, state(home) + "/activity.jsonl");
  append(home.path(), ::getuid(), one("t1-1"));
  EXPECT_EQ(content(), "keep\n");
  fs::remove(state(home) + "/activity.jsonl");
  fs::create_hard_link(target, state(home) + "/activity.jsonl");
  append(home.path(), ::getuid(), one("t1-1"));
  EXPECT_EQ(content(), "keep\n");

  TempDir home2;
  fs::create_directories(elsewhere.path() + "/state/tessiva/kestrove");
  fs::create_directories(home2.path() + "/.local");
  fs::create_symlink(elsewhere.path() + "/state", home2.path() + "/.local/state");
  append(home2.path(), ::getuid(), one("t1-1"));
  EXPECT_FALSE(fs::exists(elsewhere.path() + "/state/tessiva/kestrove/activity.jsonl"));
}

TEST(Append, NoRecordsNoFile) {
  TempDir home;
  append(home.path(), ::getuid(), {});
  EXPECT_FALSE(fs::exists(state(home)));
}

}  // namespace
}  // namespace kestrove::tracker
