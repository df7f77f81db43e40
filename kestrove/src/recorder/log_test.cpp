/*
 * Checks the recorder log from both ends: records are appended through the real file code into a
 * temporary folder, then read back or compared byte for byte with what the serializer gives.
 * Records are told apart by their `unix` number, so a result is usually compared as a list of
 * numbers. Damaged files, sizes at the rotation limit and a FIFO are set up by hand, while locking
 * is tested with forked processes that append to one path.
 */
#include "recorder/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "undo/testing.hpp"

namespace kestrove::recorder {
namespace {

using undo::testing::exists;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::write_file;

Observed record(std::int64_t unix, std::string summary = "s") {
  Observed r;
  r.unix = unix;
  r.app = "A";
  r.kind = "ran";
  r.summary = std::move(summary);
  return r;
}

std::vector<std::int64_t> times(const std::vector<Observed>& records) {
  std::vector<std::int64_t> out;
  for (const Observed& r : records) out.push_back(r.unix);
  return out;
}

// The serializer's result is dereferenced unchecked, so this suits only records that can be
// written. The newline matches the one `append_record` adds.
std::string line(std::int64_t unix) { return *to_json_line(record(unix)) + "\n"; }

TEST(RecorderLog, AppendCreatesTheStateFolderAndReadsBack) {
  TempDir home;
  ASSERT_TRUE(append_log(home.path(), record(1)));
  ASSERT_TRUE(append_log(home.path(), record(2)));
  EXPECT_EQ(log_path(home.path()), home.path() + "/.local/state/tessiva/kestrove/recorder.jsonl");
  EXPECT_EQ(read_file(log_path(home.path())), line(1) + line(2));
  EXPECT_EQ(times(read_log(home.path(), 10)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(read_log(home.path(), 0).empty());

  // The record is turned into text before a file is opened, so the lone 0xff byte fails the append
  // and the log keeps its two lines.
  Observed bad = record(3);
  bad.folder = "/x/\xff";
  auto failed = append_log(home.path(), bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(log_path(home.path())), line(1) + line(2));
}

TEST(RecorderLog, ReaderSkipsBadLinesAndKeepsTheirNeighbours) {
  TempDir home;
  std::string path = log_path(home.path());
  EXPECT_TRUE(read_log(home.path(), 10).empty());  // no file
  write_file(path, line(1) +                       //
                       R"({"unix":2,"unix":2,"app":"A","kind":"ran","summary":"s"})"
                       "\n" +
                       line(3) +  //
                       R"({"unix":4,"app":"A","kind":"ran"})"
                       "\n" +  // no summary
                       "\n" +
                       "plain text\n" +  //
                       R"({"unix":5,"app":"A)"
                       "\xff"
                       R"(","kind":"ran","summary":"s"})"
                       "\n" +
                       line(6).substr(0, line(6).size() - 1) + "\r\n" +  //
                       line(7).substr(0, line(7).size() - 1));           // no line end
  write_file(path + ".1", line(100));
  // Record 2 repeats a key, 4 has no summary and 5 is not UTF-8, so all three are passed over.
  // Record 6 loses its '\r' before parsing, and 7 is read though no newline ends it. Record 100
  // stays out because the reader never opens the previous generation.
  EXPECT_EQ(times(read_log(home.path(), 100)), (std::vector<std::int64_t>{1, 3, 6, 7}));
  // The limit counts readable records, not lines: going back from 7, the bad lines before 6 use up
  // none of the three.
  EXPECT_EQ(times(read_log(home.path(), 3)), (std::vector<std::int64_t>{3, 6, 7}));
  EXPECT_EQ(times(read_log(home.path(), 1)), (std::vector<std::int64_t>{7}));
}

TEST(RecorderLog, ReaderReachesBackPastLongStretchesAndLongLines) {
  TempDir home;
  std::string junk;
  for (int i = 0; i < 40000; ++i) junk += "not a record, just noise\n";  // about 1 MiB
  std::string long_summary(700 * 1024, 's');
  write_file(log_path(home.path()),
             line(1) + line(2) + junk + *to_json_line(record(3, long_summary)) + "\n" + junk);
  auto records = read_log(home.path(), 10);
  EXPECT_EQ(times(records), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(records.back().summary.size(), long_summary.size());
  // The last 1,000,000 bytes are noise, so the 512 KiB window finds nothing. At 1 MiB it starts
  // inside the long line, which is cut and not read; at 2 MiB it holds that line whole.
  EXPECT_EQ(times(read_log(home.path(), 1)), (std::vector<std::int64_t>{3}));
}

TEST(RecorderLog, RotatesOnlyPastTwentyMebibytes) {
  TempDir home;
  std::string path = log_path(home.path());
  ASSERT_TRUE(append_log(home.path(), record(1)));  // makes the folders
  // Growing the file this way fills it with zero bytes, which is enough because rotation looks
  // only at the size.
  auto grow_to = [&](off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); };

  // Exactly at the limit: the comparison is strict, so record 2 still goes into the same file.
  grow_to(20'971'520);
  ASSERT_TRUE(append_log(home.path(), record(2)));
  EXPECT_FALSE(exists(path + ".1"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(20'971'520 + line(2).size()));

  write_file(path + ".1", "old generation\n");
  // One byte past the limit, so the next append moves the file aside, replacing the older `.1`,
  // and record 3 starts a new log.
  grow_to(20'971'521);
  ASSERT_TRUE(append_log(home.path(), record(3)));
  EXPECT_EQ(read_file(path), line(3));
  ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20'971'521);
  EXPECT_EQ(times(read_log(home.path(), 10)), (std::vector<std::int64_t>{3}));
}

// Appends from several processes at once, each `per_child` records, through `append`.
void append_from_children(int children, int per_child,
                          const std::function<bool(const Observed&)>& append) {
  std::vector<pid_t> pids;
  for (int c = 0; c < children; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < per_child; ++i) {
        // Numbers stay distinct across children while `per_child` is at most 100000: child 2
        // starts at 200000. Summaries run from 100 to 400 bytes, so writes differ in length.
        ok &= append(record(c * 100000 + i, std::string(100 + (i % 7) * 50, 'x')));
      }
      ::_exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(RecorderLog, ConcurrentProcessesWriteWholeRecords) {
  TempDir home;
  append_from_children(8, 500, [&](const Observed& r) { return bool(append_log(home.path(), r)); });
  auto all = read_log(home.path(), 10000);
  EXPECT_EQ(all.size(), 4000u);
  std::set<std::int64_t> distinct;
  for (const Observed& r : all) distinct.insert(r.unix);
  // The total alone would miss a record written twice in place of a lost one.
  EXPECT_EQ(distinct.size(), 4000u);
}

TEST(RecorderLog, RotationUnderManyWritersLosesNoLineToAHalfMovedFile) {
  TempDir dir;
  std::string path = dir / "log.jsonl";
  append_from_children(8, 500,
                       [&](const Observed& r) { return bool(append_record(path, r, 64 * 1024)); });
  // Every line of both generations is a whole record, and the current file never holds more
  // than one rotation's worth plus the lines of the writers that found it just under the size.
  std::size_t lines = 0;
  for (const std::string& file : {path, path + ".1"}) {
    std::string text = read_file(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      ++lines;
      EXPECT_TRUE(parse_line(std::string_view(text).substr(start, end - start))) << file;
    }
  }
  // Earlier generations are overwritten, so 4000 lines cannot be expected. The `.1` file alone
  // holds over 65,536 bytes in lines shorter than 500, which makes more than 130.
  EXPECT_GT(lines, 100u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The size check and the append share one lock, so a file at 65,536 bytes or less gains a single
  // line before the next writer sees it as too big.
  EXPECT_LE(st.st_size, 64 * 1024 + 500);
  ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 64 * 1024);
  EXPECT_LE(st.st_size, 64 * 1024 + 500);
}

TEST(RecorderLog, RefusesAFifoInPlaceOfTheLog) {
  TempDir dir;
  std::string path = dir / "log.jsonl";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // With no reader on the FIFO, a blocking open would hang here; the non-blocking one returns an
  // error. The reader's open succeeds, but its regular-file check then gives no records.
  EXPECT_FALSE(append_record(path, record(1), kLogRotateBytes));
  EXPECT_TRUE(read_records(path, 10).empty());
}

}  // namespace
}  // namespace kestrove::recorder
