/*
 * Runs snapshots, copies, removals and entry folder creation on real files, then checks the
 * results on disk. Each test builds its own TempDir, so no files are shared between tests.
 * Snapshot checks rely on the store's layout: the copy of the path at index i lies at
 * `<store>/<id>/<i>`, with the id taken from the returned entry. Some tests also touch the process
 * itself, through an alarm or forked children, so the order of their steps matters.
 */
#include "undo/save.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "undo/store.hpp"
#include "undo/testing.hpp"

namespace kestrove::undo {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Uses lstat so that a link would report its own bits. The call's result is ignored: a path that
// cannot be examined leaves the zeroed struct, and 0 equals none of the modes expected here.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Snapshot, SavesFilesFoldersLinksAndMarksMissingPaths) {
  TempDir dir;
  std::string store = dir / "state/undo";
  write_file(dir / "w/a.txt", "alpha");
  ::chmod((dir / "w/a.txt").c_str(), 0640);
  write_file(dir / "w/tree/deep/b.txt", "beta");
  // The target does not exist, so the link itself is all a snapshot can save.
  fs::create_symlink("nowhere/at/all", dir / "w/link");

  auto e = snapshot(store, {dir / "w/a.txt", dir / "w/missing", dir / "w/link", dir / "w/tree"},
                    "claude", "s1", dir / "w", "edit", std::nullopt);
  ASSERT_TRUE(e) << e.error().full();
  std::string folder = store + "/" + e->id;
  ASSERT_EQ(e->items.size(), 4u);
  EXPECT_EQ(e->items[0].state, State::File);
  EXPECT_EQ(read_file(folder + "/0"), "alpha");
  EXPECT_EQ(mode_of(folder + "/0"), 0640u);
  EXPECT_EQ(e->items[1].state, State::Absent);
  // A missing path still uses up its index: nothing is stored as 1, and the link and the tree keep
  // 2 and 3.
  EXPECT_FALSE(exists(folder + "/1"));
  EXPECT_EQ(e->items[2].state, State::Symlink);
  EXPECT_EQ(fs::read_symlink(folder + "/2"), "nowhere/at/all");
  EXPECT_EQ(e->items[3].state, State::Dir);
  EXPECT_EQ(read_file(folder + "/3/deep/b.txt"), "beta");
  for (const Item& item : e->items) EXPECT_FALSE(item.change);
  EXPECT_EQ(mode_of(store), 0700u);
  EXPECT_EQ(load(store, e->id), *e);

  // With no paths the entry folder and its record are still written, so the entry can be loaded.
  auto empty = snapshot(store, {}, "you", "s", "/", "nothing", "1-000000");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(load(store, empty->id)->items.empty());
}

TEST(Snapshot, TooBigToCopyIsSkippedWithTheSizes) {
  TempDir dir;
  // Sparse: the size counts, no data is written. (Cloning is not possible here: tmpfs and
  // ext4 have no shared extents, so the size check applies.)
  ASSERT_EQ(::truncate((write_file(dir / "big", ""), (dir / "big").c_str()), 1'073'741'825), 0);
  auto e = snapshot(dir / "store", {dir / "big"}, "claude", "s", "/", "x", std::nullopt);
  ASSERT_TRUE(e);
  if (e->items[0].state != State::Skipped) GTEST_SKIP() << "this file system clones";
  // The file is one byte over kMaxCopyBytes, and 1'073'741'825 / 1'000'000 is cut down to 1073.
  EXPECT_EQ(e->items[0].note, "too big to copy (1 files, 1073 MB)");
  EXPECT_FALSE(exists(dir / ("store/" + e->id + "/0")));
}

TEST(CopyTree, ReadOnlyFolderIsFilledThenGivenItsMode) {
  TempDir dir;
  write_file(dir / "src/a", "1");
  write_file(dir / "src/sub/b", "2");
  ::chmod((dir / "src").c_str(), 0500);
  auto copied = copy_tree(dir / "src", dir / "dst");
  ::chmod((dir / "src").c_str(), 0700);
  ASSERT_TRUE(copied);
  // The copy is created as 0700 and gets 0500 only once its members are in; setting the mode
  // earlier would make creating `a` fail for an ordinary user.
  EXPECT_EQ(mode_of(dir / "dst"), 0500u);
  EXPECT_EQ(read_file(dir / "dst/a"), "1");
  EXPECT_EQ(read_file(dir / "dst/sub/b"), "2");
  ::chmod((dir / "dst").c_str(), 0700);
}

TEST(CopyTree, NeverWritesThroughALinkAtTheDestination) {
  TempDir dir;
  write_file(dir / "src", "new");
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "dst");
  // The destination is opened with O_EXCL, so an existing link there makes the copy fail even
  // though it leads to a writable file.
  EXPECT_FALSE(copy_tree(dir / "src", dir / "dst"));
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST(Snapshot, PipesAreLeftOutInsteadOfBlocking) {
  TempDir dir;
  write_file(dir / "w/keep.txt", "k");
  ASSERT_EQ(::mkfifo((dir / "w/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "lone-pipe").c_str(), 0600), 0);
  ::alarm(10);  // a copy that opens the pipe for reading would wait here for a writer
  auto e = snapshot(dir / "store", {dir / "w", dir / "lone-pipe"}, "claude", "s", "/", "x",
                    std::nullopt);
  ::alarm(0);
  // Checked only after the alarm is cancelled: a failed ASSERT leaves the test at once, and an
  // alarm still pending could kill a later one.
  ASSERT_TRUE(e);
  std::string folder = dir / ("store/" + e->id);
  EXPECT_EQ(e->items[0].state, State::Dir);
  EXPECT_EQ(
      e->items[0].note,
      "left out 1 item that is not a regular file, folder or symbolic link: " + (dir / "w/pipe"));
  EXPECT_EQ(read_file(folder + "/0/keep.txt"), "k");
  EXPECT_FALSE(exists(folder + "/0/pipe"));
  // The same kind of file is treated by position: inside a folder it is listed in the note, but as
  // the requested path it makes the whole item Skipped.
  EXPECT_EQ(e->items[1].state, State::Skipped);
  EXPECT_EQ(e->items[1].note, "not a regular file, folder or symbolic link");
}

TEST(RemoveAny, LinksFoldersAndNothing) {
  TempDir dir;
  write_file(dir / "target/inside", "x");
  fs::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(remove_any(dir / "link"));
  EXPECT_FALSE(exists(dir / "link"));
  EXPECT_EQ(read_file(dir / "target/inside"), "x");
  ASSERT_TRUE(remove_any(dir / "target"));
  EXPECT_FALSE(exists(dir / "target"));
  EXPECT_TRUE(remove_any(dir / "never-was"));
  write_file(dir / "file", "");
  // Only "no such file" counts as already removed. A path below a regular file fails with ENOTDIR
  // instead, which is reported.
  auto under_file = remove_any(dir / "file/x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "Not a directory");
}

TEST(EntryFolder, TakenIdsAreNeverReused) {
  TempDir dir;
  ASSERT_EQ(create_entry_folder(dir.path(), "7-000001").value(), "7-000001");
  write_file(dir / "7-000001/0", "first");
  // The folder exists, so the requested id is given up for a fresh one.
  auto second = create_entry_folder(dir.path(), "7-000001");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, "7-000001");
  EXPECT_EQ(read_file(dir / "7-000001/0"), "first");
}

TEST(Snapshot, ProcessesSavingAtOnceEachGetTheirEntries) {
  TempDir dir;
  write_file(dir / "f", "data");
  constexpr int kProcesses = 6, kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, which holds 8 bits; at most 15 failures fit. It
      // leaves by _exit, so no destructor runs on its copy of `dir`, which the parent still uses.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        failures += !snapshot(dir / "store", {dir / "f"}, "shim", fmt::format("p{}", p), "/", "x",
                              std::nullopt);
      }
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = entries(dir / "store");
  // 6 processes with 15 snapshots each must leave 90 entries; two sharing an id would lower the
  // count.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kEach));
  for (const Entry& e : all) EXPECT_EQ(read_file(dir / ("store/" + e.id + "/0")), "data");
}

}  // namespace
}  // namespace kestrove::undo
