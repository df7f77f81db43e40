/*
 * Checks the notes file and its fingerprints against real files in temporary folders, with the
 * clock passed in as plain numbers so that no test has to wait. The first test covers the line
 * format alone, the second the states of paths and copied trees, and the third the life of notes
 * across adding, reading and forgetting. The steps of the third build on each other, so their
 * order matters.
 */
#include "undo/own_writes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "undo/testing.hpp"

namespace kestrove::undo {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(OwnWrites, LinesReadBackAndDamagedOnesArePassedOver) {
  // The path has a byte that is not valid UTF-8, a space and a line end, any of which could spoil
  // a line if written plainly. The explicit length of 10 covers all its bytes.
  OwnWrite odd{1750000000, "file:00ff", std::string("/p/\xff name\n", 10)};
  OwnWrite gone{1750000001, "absent", "/p/b"};
  std::string text = own_write_line(odd) + own_write_line(gone);
  EXPECT_EQ(parse_own_writes(text), (std::vector<OwnWrite>{odd, gone}));
  for (const char* damaged : {
           "x absent 2f70\n",    // no time
           "1 absent\n",         // no path
           "1 deleted 2f70\n",   // unknown state
           "1 absent 2f7\n",     // odd hex
           "1 absent 2f0070\n",  // a NUL inside the path
           "1 absent \n",        // empty path
           "1 absent 2f70",      // cut short by a kill
       }) {
    EXPECT_EQ(parse_own_writes(damaged), std::vector<OwnWrite>{}) << damaged;
    // Without its line end the cut-short text would run into the note appended after it and spoil
    // that one too, so the check of a good line following is left out for it.
    if (!std::string_view(damaged).ends_with('\n')) continue;  // only ever the last line
    EXPECT_EQ(parse_own_writes(std::string(damaged) + own_write_line(gone)),
              std::vector<OwnWrite>{gone})
        << damaged;
  }
}

TEST(OwnWrites, FingerprintsAndNotesForACopiedTree) {
  TempDir dir;
  write_file(dir / "copy/one.txt", "1");
  write_file(dir / "copy/deep/two.txt", "2");
  ASSERT_EQ(::symlink("one.txt", (dir / "copy/link").c_str()), 0);
  // No one writes to this pipe, so a fingerprint that opened it for reading in the blocking way
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_file(dir / "same.txt", "1");

  EXPECT_EQ(fingerprint(dir / "missing"), "absent");
  EXPECT_EQ(fingerprint(dir / "copy"), "dir");
  // The hexadecimal is the link's own text, "one.txt", not the content of the file it leads to.
  EXPECT_EQ(fingerprint(dir / "copy/link"), "link:6f6e652e747874");
  // Two files with different names and the same content must match, since a copy in the store is
  // compared with a file elsewhere.
  EXPECT_EQ(fingerprint(dir / "copy/one.txt"), fingerprint(dir / "same.txt"));
  EXPECT_NE(fingerprint(dir / "copy/one.txt"), fingerprint(dir / "copy/deep/two.txt"));
  EXPECT_EQ(fingerprint(dir / "fifo"), std::nullopt) << "never opened, never a match";

  auto notes = notes_for_copy(dir / "copy", "/w/lib", 7);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& n : notes) {
    EXPECT_EQ(n.unix, 7);
    // Keeps the kind and drops the hash or target: "file:..." becomes "file", and "dir", having no
    // colon, stays whole.
    got.emplace_back(n.path, n.state.substr(0, n.state.find(':')));
  }
  // The order in which folder members are listed is not part of what is tested.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/w/lib", "dir"},
                                                                   {"/w/lib/deep", "dir"},
                                                                   {"/w/lib/deep/two.txt", "file"},
                                                                   {"/w/lib/link", "link"},
                                                                   {"/w/lib/one.txt", "file"}}));
}

TEST(OwnWrites, NotesLastAnHourAndServeOnce) {
  TempDir dir;
  const std::string store = dir / "undo";
  std::filesystem::create_directories(store);
  EXPECT_EQ(read_own_writes(store, 100), std::vector<OwnWrite>{}) << "no file yet";

  OwnWrite early{100, "absent", "/w/a"};
  OwnWrite later{200, "absent", "/w/b"};
  note_own_writes(store, {early}, 100);
  note_own_writes(store, {later}, 200);
  // Adding the second note must keep the first, although the whole file is rewritten.
  EXPECT_EQ(read_own_writes(store, 200), (std::vector<OwnWrite>{early, later}));
  // At 3701 the first note is 3601 seconds old and is dropped, while the second is 3501 old and
  // stays. This read leaves the file unchanged, which is why the first note can be found again
  // below at time 200.
  EXPECT_EQ(read_own_writes(store, 100 + kOwnWriteSeconds + 1), std::vector<OwnWrite>{later});
  forget_own_writes(store, {later}, 200);
  EXPECT_EQ(read_own_writes(store, 200), std::vector<OwnWrite>{early});

  // A note from the far future (a clock set wrong, or a forged line) is no note.
  note_own_writes(store, {{100 + 2 * kOwnWriteSeconds, "absent", "/w/c"}}, 100);
  // The note is stamped 7300. It does get written, because old notes are filtered before new ones
  // are added; the read then drops it, as 7300 lies beyond 100 + 3600.
  EXPECT_EQ(read_own_writes(store, 100), std::vector<OwnWrite>{early});

  // A link in place of the notes file is never followed, read or written.
  const std::string victim = dir / "victim";
  write_file(victim, "precious\n");
  std::filesystem::remove(store + "/" + kOwnWritesName);
  std::filesystem::create_symlink(victim, store + "/" + kOwnWritesName);
  // The open fails on the link and the note is lost without an error, as note_own_writes reports
  // none.
  note_own_writes(store, {later}, 200);
  EXPECT_EQ(testing::read_file(victim), "precious\n");
  EXPECT_EQ(read_own_writes(store, 200), std::vector<OwnWrite>{});
}

}  // namespace
}  // namespace kestrove::undo
