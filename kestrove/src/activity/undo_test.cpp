/*
 * Runs undo against real files in a temporary folder, with the tracker's log replaced by a list in
 * memory. Before each test the fixture sets the environment variables for the home, store, tool
 * and desktop choice and installs a reader that serves `records_`. Tests fill that list, call
 * undo, and compare the report or error text with what is left on disk, including undone.json. The
 * last test checks trashable by itself, without the fixture.
 */
#include "activity/undo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrove_core/json/write.hpp"
#include "kestrove_platform/fake_file_flags.hpp"
#include "undo/save.hpp"
#include "undo/testing.hpp"

namespace kestrove::activity {
namespace {

namespace fs = std::filesystem;
using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// Undo looks only at the id and the items; the other fields are fixed filler.
recorder::Observed record(std::string id, std::vector<recorder::Touched> items) {
  recorder::Observed r;
  r.unix = 1700000000;
  r.app = "Claude";
  r.kind = "changed";
  r.summary = "changed files";
  r.id = std::move(id);
  r.items = std::move(items);
  return r;
}

// A home folder, an undo store, and tracker records served by the reader seam.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    env_.set("HOME", home());
    env_.set("KESTROVE_UNDO_DIR", store());
    // The tools folder comes first, so an osascript there is run instead of the system's.
    env_.set("PATH", std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin");
    // The expected Trash paths are the macOS ones, so the desktop is fixed whatever system runs
    // the tests.
    env_.set("KESTROVE_DESKTOP", "macos");
    // The reader also checks its arguments: undo must pass on its own home and ask for 20,000
    // records.
    set_activity_reader([this](const std::string& h, std::size_t limit) {
      EXPECT_EQ(h, home());
      EXPECT_EQ(limit, 20000u);
      return records_;
    });
  }
  // The slot outlives the fixture while the lambda holds its `this`, so it must be emptied before
  // the fixture is destroyed.
  void TearDown() override { set_activity_reader(nullptr); }
  std::string home() const { return dir_ / "home"; }
  std::string store() const { return dir_ / "store"; }
  std::string work(const std::string& name) const { return dir_ / ("w/" + name); }
  std::string trash(const std::string& name) const { return home() + "/.Trash/" + name; }

  TempDir dir_;
  ScopedEnv env_;
  std::vector<recorder::Observed> records_;
};

TEST_F(UndoTest, StoreEntryIsRestoredByTheStoreEvenWhenATrackerRecordHasItsId) {
  write_file(work("a.txt"), "before");
  // new.txt does not exist yet when the snapshot is taken, so undoing the edit means removing it,
  // while a.txt gets its old text back.
  auto entry = undo::snapshot(store(), {work("a.txt"), work("new.txt")}, "claude", "s", dir_ / "w",
                              "edit", std::nullopt);
  ASSERT_TRUE(entry);
  entry = undo::testing::vouch_for(store(), *entry);
  write_file(work("a.txt"), "after");
  write_file(work("new.txt"), "made");
  // The tracker record claims that a.txt was added. Were it used, the file would land in the Trash
  // instead of being restored.
  records_ = {record(entry->id, {{work("a.txt"), "added"}})};

  auto report = undo(home(), entry->id);
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(*report, (UndoReport{{work("a.txt")}, {work("new.txt")}, {}, std::nullopt}));
  EXPECT_EQ(read_file(work("a.txt")), "before");
  EXPECT_FALSE(exists(work("new.txt")));
  // No undone.json shows that the tracker branch was not taken.
  EXPECT_FALSE(exists(undone_path(home())));
  // `skipped` and `cut_short` are left out when empty, while `note` stays as null.
  EXPECT_EQ(kestrove_core::json::to_compact(to_json(*report)),
            "{\"restored\":[\"" + work("a.txt") + "\"],\"removed\":[\"" + work("new.txt") +
                "\"],\"trashed\":[],\"note\":null}");
}

TEST_F(UndoTest, NothingPutBackIsAFailureNamingEverySkippedItem) {
  write_file(work("sub/f.txt"), "before");
  auto entry =
      undo::snapshot(store(), {work("sub/f.txt")}, "claude", "s", dir_ / "w", "edit", std::nullopt);
  ASSERT_TRUE(entry);
  entry = undo::testing::vouch_for(store(), *entry);
  // The working folder became a link to someone else's folder.
  write_file(dir_ / "victim/sub/f.txt", "victim's own");
  // The linked folder holds the same sub/f.txt, so a restore that simply followed the path would
  // write "before" over the other file.
  std::filesystem::remove_all(dir_ / "w");
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "w");

  auto report = undo(home(), entry->id);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full(),
            "nothing was put back: " + work("sub/f.txt") +
                ": the folder it was changed in is no longer the same folder (it was moved, "
                "replaced or turned into a link)");
  // The error alone is not enough: the file behind the link must also be untouched.
  EXPECT_EQ(read_file(dir_ / "victim/sub/f.txt"), "victim's own");
}

TEST_F(UndoTest, TrackerRecordMovesAddedFilesToTheTrashOnce) {
  write_file(work("notes.txt"), "new");
  write_file(work("other.txt"), "new");
  // Both the plain name and the first numbered one are taken, so the search has to go on to 3.
  write_file(trash("notes.txt"), "older");
  write_file(trash("notes.txt 2"), "older");
  // r0 comes first to show that the record is found by id and not by position. changed.txt and
  // gone.txt are never created: the 2 in the note comes from the record, not from the disk.
  records_ = {record("r0", {}), record("r1", {{work("notes.txt"), "added"},
                                              {work("changed.txt"), "modified"},
                                              {work("other.txt"), "added"},
                                              {work("gone.txt"), "deleted"}})};
  auto report = undo(home(), "r1");
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->trashed, (std::vector<std::string>{work("notes.txt"), work("other.txt")}));
  EXPECT_TRUE(report->restored.empty());
  EXPECT_EQ(report->note,
            "2 changed or deleted file(s) could not be put back: Tessiva Kestrove had no copy "
            "(only watched folders are backed up).");
  EXPECT_EQ(read_file(trash("notes.txt 3")), "new");
  EXPECT_EQ(read_file(trash("other.txt")), "new");
  EXPECT_FALSE(exists(work("notes.txt")));
  EXPECT_EQ(read_file(undone_path(home())), "[\"r1\"]");
  EXPECT_EQ(undone(home()), std::set<std::string>{"r1"});

  // The record is still served and would yield the note again, so only the id in undone.json can
  // stop this call.
  auto again = undo(home(), "r1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().full(), "this was already undone");
}

TEST_F(UndoTest, RecordsWithNothingToUndoAndUnknownIds) {
  // Lets the test mark a file as locked without setting a real flag on it.
  kestrove_platform::FakeImmutableFlags flags;
  write_file(work("locked.txt"), "x");
  ASSERT_TRUE(flags.set(work("locked.txt"), true));
  records_ = {record("gone", {{work("gone.txt"), "added"}}),
              record("locked", {{work("locked.txt"), "added"}}),
              record("changes", {{work("a"), "modified"}, {work("b"), "deleted"}})};
  // gone.txt was never created and locked.txt carries the flag. Neither record has a modified or
  // deleted item, so there is no note to report either.
  for (const char* id : {"gone", "locked"}) {
    auto nothing = undo(home(), id);
    ASSERT_FALSE(nothing) << id;
    EXPECT_EQ(nothing.error().full(), "nothing left to undo");
  }
  EXPECT_TRUE(exists(work("locked.txt")));
  // A failed undo must not record its id, or the locked file could not be undone after unlocking.
  EXPECT_FALSE(exists(undone_path(home())));

  // Nothing is moved here, yet the call succeeds because the note has something to tell, and the
  // id is recorded.
  auto note = undo(home(), "changes");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->trashed.empty());
  EXPECT_EQ(note->note->substr(0, 2), "2 ");
  EXPECT_EQ(undone(home()), std::set<std::string>{"changes"});

  auto unknown = undo(home(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().full(), "that activity is no longer in the log");

  // Without a store folder, undo goes straight to the tracker's records.
  env_.set("KESTROVE_UNDO_DIR", std::nullopt);
  // home() is built from the temporary folder, not from HOME, so the reader still gets the path it
  // expects.
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(undo(home(), "nope").error().full(), "that activity is no longer in the log");
}

TEST_F(UndoTest, TrashFallsBackToFinderAndReportsItsFailure) {
  write_file(work("a.txt"), "x");
  // A file where the Trash folder should be: the rename cannot work, and Finder is not there.
  write_file(home() + "/.Trash", "");
  records_ = {record("r", {{work("a.txt"), "added"}})};
  env_.set("KESTROVE_STUB_LOG", dir_ / "osascript.log");
  auto failed = undo(home(), "r");
  // The log puts each argument in brackets, which shows that the script went over as a single
  // argument after -e.
  EXPECT_EQ(read_file(dir_ / "osascript.log"),
            "osascript [-e] [tell application \"Finder\" to delete POSIX file \"" + work("a.txt") +
                "\"]\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "could not move " + work("a.txt") + " to the Trash");
  // After both ways have failed, the file is still in its place and the record can be tried again.
  EXPECT_TRUE(exists(work("a.txt")));
  EXPECT_FALSE(exists(undone_path(home())));

  // The qualifier is needed because the fixture's own trash() hides the function under test.
  auto no_name = activity::trash(home(), "/");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().full(), "/ has no name");
  EXPECT_EQ(activity::trash(home(), "/tmp/..").error().full(), "/tmp/.. has no name");
}

TEST_F(UndoTest, UndoneFileThatIsNotAListOfStringsIsEmpty) {
  for (const char* text : {"", "[1]", "{\"a\":1}", "[\"a\",", "[\"a\",\"a\",\"b\"]"}) {
    write_file(undone_path(home()), text);
    // Only the last text is a valid list of strings, and its repeated "a" counts once, which gives
    // 2.
    EXPECT_EQ(undone(home()).size(), std::string(text) == "[\"a\",\"a\",\"b\"]" ? 2u : 0u) << text;
  }
}

TEST(Trashable, AddedExistingAndNotLocked) {
  TempDir dir;
  kestrove_platform::FakeImmutableFlags flags;
  write_file(dir / "file", "x");
  write_file(dir / "locked", "x");
  ASSERT_TRUE(flags.set(dir / "locked", true));
  // This link exists but its target does not. Links are followed, so it counts as missing, while
  // the link to a real file passes.
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(trashable({dir / "file", "added"}));
  EXPECT_TRUE(trashable({dir / "link", "added"}));
  EXPECT_FALSE(trashable({dir / "file", "modified"}));
  // The change word is compared exactly, capitals included.
  EXPECT_FALSE(trashable({dir / "file", "Added"}));
  EXPECT_FALSE(trashable({dir / "dangling", "added"}));
  EXPECT_FALSE(trashable({dir / "missing", "added"}));
  EXPECT_FALSE(trashable({dir / "locked", "added"}));
}

}  // namespace
}  // namespace kestrove::activity
