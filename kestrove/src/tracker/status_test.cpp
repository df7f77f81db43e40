/*
 * Checks the status record and the activity log against real files: reading order and damaged
 * lines, the record's text both ways, the freshness limit, and links or foreign folders standing
 * where the tracker would write. Cases that differ only in their values run through tables, and a
 * failing row prints its input. Handing files to another user needs root, so those tests are
 * skipped or shortened without it. Each test that touches files makes its own TempDir, so they can
 * run in any order.
 */
#include "tracker/status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tracker/append.hpp"
#include "undo/testing.hpp"

namespace kestrove::tracker {
namespace {

using undo::testing::TempDir;
using undo::testing::write_file;

// A complete record without a line end. Only the id varies, so a test can tell records apart by
// it; it is inserted unescaped and must not contain quotes or backslashes.
std::string line(const std::string& id) {
  return R"({"unix":1,"app":"Cursor","kind":"changed","summary":"s","id":")" + id + "\"}";
}

std::vector<std::string> ids(const std::vector<kestrove::recorder::Observed>& records) {
  std::vector<std::string> out;
  // A record without an id shows up as "-" and so keeps its place in the comparison.
  for (const auto& r : records) out.push_back(r.id.value_or("-"));
  return out;
}

TEST(ReadActivity, NewestRecordsOldestFirstSkippingLinesThatDoNotRead) {
  TempDir dir;
  std::string home = dir / "home";
  std::string file = home + "/.local/state/tessiva/kestrove/activity.jsonl";
  EXPECT_TRUE(read_activity(home, 500).empty());  // no file

  // Seven lines, four of them records: b ends in carriage return and line feed, then come a blank
  // line, a record cut short and one without a summary, and d has no line end.
  write_file(file, line("a") + "\n" + line("b") + "\r\n\n{\"unix\":1,\"app\":\"Cur\n" +
                       R"({"unix":1,"app":"Cursor","kind":"changed"})"
                       "\n" +
                       line("c") + "\n" + line("d"));
  struct Case {
    std::size_t n;
    // `n` counts records, not lines: 4 still reaches a, although three unreadable lines lie
    // between b and c.
    std::vector<std::string> want;
  } cases[] = {{500, {"a", "b", "c", "d"}}, {4, {"a", "b", "c", "d"}}, {2, {"c", "d"}}, {0, {}}};
  for (const auto& c : cases) EXPECT_EQ(ids(read_activity(home, c.n)), c.want) << c.n;

  // A line that is not UTF-8 costs that line only.
  write_file(file, line("a") + "\n\xff\n" + line("b") + "\n");
  EXPECT_EQ(ids(read_activity(home, 500)), (std::vector<std::string>{"a", "b"}));
}

TEST(Status, RecordReadsOnlyWithAllThreeKeysOnce) {
  // Compared as exact text, which fixes the order of the keys and the missing line end.
  EXPECT_EQ(status_json({"running", "12 events", 5}),
            R"({"state":"running","detail":"12 events","unix":5})");
  struct Case {
    const char* text;
    bool reads;
  } cases[] = {
      {R"({"state":"running","detail":"","unix":5})", true},
      {R"({"state":"running","detail":"","unix":5,"other":[1]})", true},
      {R"({"state":"running","unix":5})", false},
      {R"({"state":"running","detail":"","unix":5,"unix":6})", false},
      {R"({"state":"running","detail":"","unix":"5"})", false},
      {R"({"state":"running","detail":"","unix":1.5})", false},
      {R"({"state":"running","detail":"","unix":18446744073709551615})", false},
      {R"({"state":"runn)", false},
      {"", false},
  };
  // The largest value, 18446744073709551615, is a valid unsigned number but does not fit the
  // signed field, so it must be refused rather than wrap to -1.
  for (const auto& c : cases) EXPECT_EQ(parse_status(c.text).has_value(), c.reads) << c.text;
}

TEST(Status, RunningOnlyWhileFresh) {
  TempDir dir;
  std::string home = dir / "home";
  EXPECT_FALSE(is_running(home, 1000));  // no file
  struct Case {
    const char* state;
    std::int64_t stamp;
    std::int64_t now;
    // The limit itself is stale: 1119 - 1000 = 119 is running, 1120 - 1000 = 120 is not. A stamp
    // of 5000 read at 1000 has age -4000 and is fresh. From INT64_MIN to INT64_MAX the difference
    // wraps to -1, which also counts as fresh.
    bool running;
  } cases[] = {
      {"running", 1000, 1119, true}, {"running", 1000, 1120, false},
      {"running", 5000, 1000, true}, {"error", 1000, 1001, false},
      {"running", 0, 119, true},     {"running", INT64_MIN, INT64_MAX, true},
  };
  for (const auto& c : cases) {
    write_file(status_path(home), status_json({c.state, "", c.stamp}));
    EXPECT_EQ(is_running(home, c.now), c.running) << c.state << " " << c.stamp << " " << c.now;
  }
}

// The tracker runs as root in the user's home: what it makes belongs to the user, and a link
// planted at the file or at a folder on the way leads nowhere.
TEST(Status, WriteAsRootMakesUserOwnedFoldersAndFollowsNoLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  // This id need not exist in the user database; the group is therefore compared with group_of,
  // which has a fallback, and not with a fixed number.
  const uid_t uid = 4242;
  TempDir dir;
  std::string home = dir / "home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);

  write_status(home, uid, "running", "ok");
  for (std::string sub :
       {"/.local", "/.local/state", "/.local/state/tessiva", "/.local/state/tessiva/kestrove",
        "/.local/state/tessiva/kestrove/tracker.json"}) {
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place could not pass with its target's
    // owner.
    ASSERT_EQ(::lstat((home + sub).c_str(), &st), 0) << sub;
    EXPECT_EQ(st.st_uid, uid) << sub;
    EXPECT_EQ(st.st_gid, group_of(uid)) << sub;
  }
  auto status = read_status(home);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "running");
  EXPECT_EQ(status->detail, "ok");
  struct stat st {};
  ASSERT_EQ(::stat(status_path(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link at the file itself.
  std::string victim = dir / "victim";
  // Written by root, so an owner other than 0 later on would show that the link was followed.
  write_file(victim, "keep");
  std::filesystem::remove(status_path(home));
  std::filesystem::create_symlink(victim, status_path(home));
  write_status(home, uid, "running", "again");
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep");
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // A hard link at the file: not emptied, not handed over.
  std::filesystem::remove(status_path(home));
  // Refusing symbolic links does not catch this one: write_status must notice the link count of 2,
  // and do so before it truncates.
  std::filesystem::create_hard_link(victim, status_path(home));
  write_status(home, uid, "running", "again");
  std::ifstream in2(victim);
  std::string kept2((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(kept2, "keep");
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // A link at a folder on the way.
  std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::remove_all(home + "/.local/state");
  std::filesystem::create_directory_symlink(elsewhere, home + "/.local/state");
  write_status(home, uid, "running", "again");
  // The walk has to stop at the link: not even the next folder may be made behind it.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// The state folder the root helper writes into must be the user's own: one that others may
// write (or that belongs to someone else) could have been planted for root to write through.
// Readers reach its files without following a link at the folder either.
TEST(Status, AStateFolderNotTheUsersAloneIsNeitherWrittenNorReadThrough) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string state = home + "/.local/state/tessiva/kestrove";
  std::filesystem::create_directories(state);
  ::chmod(state.c_str(), 0777);
  // The caller's own id is used, so the open mode 0777 is the one reason to refuse, and this part
  // runs without root too.
  write_status(home, ::geteuid(), "running", "ok");
  // The list holds one record, so an empty folder means that the write was refused and not that
  // there was nothing to write.
  append(home, ::geteuid(), {kestrove::recorder::Observed{}});
  EXPECT_TRUE(std::filesystem::is_empty(state));
  if (::geteuid() == 0) {
    ::chmod(state.c_str(), 0700);
    // The mode is back to 0700, so now the owner alone is the reason: 65534 is neither the user
    // 4242 nor root.
    ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
    write_status(home, 4242, "running", "ok");
    EXPECT_TRUE(std::filesystem::is_empty(state));
  }

  // A link at the state folder: the victim's record is neither read nor removed.
  const std::string victim = dir / "victim";
  // Both files are valid, so empty results below come from the refused link and not from their
  // content.
  write_file(victim + "/tracker.json", status_json(Status{"running", "theirs", 1}));
  write_file(victim + "/activity.jsonl", line("theirs") + "\n");
  std::filesystem::remove_all(state);
  std::filesystem::create_directory_symlink(victim, state);
  EXPECT_FALSE(read_status(home));
  EXPECT_TRUE(read_activity(home, 10).empty());
  // The folder fails to open with an error other than "no such file", so the record is not
  // reported as gone.
  EXPECT_FALSE(remove_status(home));
  EXPECT_TRUE(std::filesystem::exists(victim + "/tracker.json"));
}

TEST(Status, GiveToLeavesLinkTargetsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  TempDir dir;
  std::string target = dir / "target";
  write_file(target, "x");
  ::chmod(target.c_str(), 0644);
  std::string link = dir / "link";
  std::filesystem::create_symlink(target, link);
  give_to(link, 4242);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The same call on the file itself changes owner and mode, which shows that the link was what
  // stopped the first one.
  give_to(target, 4242);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace kestrove::tracker
