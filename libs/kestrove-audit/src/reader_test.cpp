/*
 * Tests the audit log readers against real files in a temporary folder. write_chain lays down a
 * linked chain with chosen times, and the tests then damage, split or rotate its lines by hand
 * before reading them back. Between them they pin the since syntax, the time filter, strict and
 * lenient reading, the newest-entries read and the exact text of error messages. Two of the tests
 * also compare or rely on reading backwards from the end of a file.
 */
#include "kestrove_audit/reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrove_audit/writer.hpp"
#include "testing.hpp"

namespace kestrove_audit::reader {
namespace {

namespace fs = std::filesystem;
using kestrove_core::time::TimePoint;
using testing::TempDir;

// Dereferences without a check, so it is meant for literals known to parse.
TimePoint t(std::string_view text) { return *kestrove_core::time::parse(text); }

// Writes a valid chain whose entries carry the given times.
std::vector<entry::AuditEntry> write_chain(const fs::path& dir,
                                           const std::vector<std::string>& times) {
  std::vector<entry::AuditEntry> out;
  std::string log;
  // Carries the previous entry's hash forward, which is what links the entries.
  std::string prev(entry::kZeroHash);
  for (const auto& ts : times) {
    auto e = *entry::AuditEntry::at(t("2025-01-01T00:00:00Z"), testing::shell_action("ls"),
                                    testing::decision(), "policy", prev);
    e.ts = ts;  // also times that are no RFC 3339 text
    // Must follow the change of ts, so that the stored hash matches the entry as written; the next
    // entry then links to this new hash.
    e.hash = *e.recompute_hash();
    prev = e.hash;
    log += *entry::to_line(e) + "\n";
    out.push_back(e);
  }
  fs::create_directories(dir);
  testing::write_file(dir / "audit.jsonl", log);
  // The head records the entry count and the last hash, matching the log just written.
  EXPECT_TRUE(writer::write_head(dir, writer::AuditHead{out.size(), prev}));
  return out;
}

TEST(AuditSince, ParsesTimesAndDurations) {
  // A fixed now makes the expected cut-offs exact: seven days before 4 March 2025 is 25 February,
  // as that February has 28 days.
  const TimePoint now = t("2025-03-04T12:00:00Z");
  struct Case {
    const char* text;
    // The valid rows cover each unit letter, both signs and an offset time. The invalid rows each
    // break one step of the parse: the length, the unit letter, the sign, the digits, the size of
    // the span or the year.
    const char* cutoff;  // nullptr: invalid
  };
  const Case cases[] = {
      {"30m", "2025-03-04T11:30:00Z"},
      {"24h", "2025-03-03T12:00:00Z"},
      {"7d", "2025-02-25T12:00:00Z"},
      {"2w", "2025-02-18T12:00:00Z"},
      {"0s", "2025-03-04T12:00:00Z"},
      {"+5m", "2025-03-04T11:55:00Z"},
      {"-0s", "2025-03-04T12:00:00Z"},
      {"2025-03-04T07:06:07+02:00", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
      {"-5m", nullptr},
      {"5", nullptr},
      {"m", nullptr},
      {"5M", nullptr},
      {"5 m", nullptr},
      {"5x", nullptr},
      {"+-5m", nullptr},
      {"", nullptr},
      {"week", nullptr},
      {"9223372036854775807s", nullptr},
      {"999999999999w", nullptr},
      {"1000-01-01T00:00:00Z", nullptr},
  };
  // The two huge numbers begin with 9999 and 9223, so the year check turns them away as times;
  // they then reach the duration code and overflow there. The year 1000 is also refused as a time,
  // and its final Z is no unit.
  for (const auto& c : cases) {
    auto r = parse_since(c.text, now);
    if (c.cutoff == nullptr) {
      ASSERT_FALSE(r) << c.text;
      // The message must quote the text as given, sign included, and not a trimmed form of it.
      EXPECT_EQ(r.error().message(), "invalid --since value \"" + std::string(c.text) +
                                         "\"; use RFC3339 or a duration such as 30m, 24h, or 7d");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, t(c.cutoff)) << c.text;
    }
  }
  // A quote, a backslash and a line feed each come back escaped, so the message stays on one line.
  EXPECT_EQ(parse_since("a\"b\\c\n", now).error().message(),
            "invalid --since value \"a\\\"b\\\\c\\n\"; use RFC3339 or a duration such as 30m, "
            "24h, or 7d");
}

// The cut-off is 11:30:00Z. The third entry, 13:29:59.5+02:00, is 11:29:59.5Z and falls half a
// second short, although its text sorts after the cut-off. It also sits later in the chain than an
// entry that is kept, so the filter cannot assume rising times.
TEST(AuditSince, KeepsEntriesAtOrAfterTheCutoffInChainOrder) {
  TempDir tmp;
  auto all = write_chain(tmp.path(), {"2025-03-04T10:00:00Z", "2025-03-04T11:30:00Z",
                                      "2025-03-04T13:29:59.5+02:00", "2025-03-04T11:45:00.25Z"});
  auto kept = read_entries_since(tmp.path(), "30m", t("2025-03-04T12:00:00Z"));
  ASSERT_TRUE(kept) << kept.error().message();
  // Exactly at the cut-off stays; offsets are honoured; the order is the chain's.
  EXPECT_EQ(*kept, (std::vector<entry::AuditEntry>{all[1], all[3]}));
  // "0s" puts the cut-off at noon, after all four entries, and an empty result is a success.
  EXPECT_EQ(read_entries_since(tmp.path(), "0s", t("2025-03-04T12:00:00Z"))->size(), 0u);
  EXPECT_EQ(*read_entries(tmp.path()), all);

  // An invalid since text fails before the folder is touched.
  auto bad = read_entries_since(tmp / "missing", "5x", t("2025-03-04T12:00:00Z"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ReadError::Kind::InvalidSince);
}

// The cut-off is 11:00, so the first entry is merely dropped while the second ends the read with
// its own line number. The plain read accepts both, because it leaves ts as text.
TEST(AuditSince, EntryTimeThatIsNotRfc3339FailsOnlyTheTimeFilter) {
  TempDir tmp;
  write_chain(tmp.path(), {"2025-03-04T10:00:00Z", "yesterday"});
  auto r = read_entries_since(tmp.path(), "1h", t("2025-03-04T12:00:00Z"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            (tmp / "audit.jsonl").string() + ": line 2: invalid RFC3339 audit timestamp \"yesterday\"");
  EXPECT_EQ(read_entries(tmp.path())->size(), 2u);
}

TEST(AuditReader, LinesAndPathsInMessages) {
  TempDir tmp;
  // The folder name holds a byte that is not UTF-8; the message is expected to show U+FFFD in its
  // place, while the files are still opened under the real name.
  fs::path dir = tmp / "bad\xff";
  auto all = write_chain(dir, {"a", "b"});
  std::string log = testing::read_file(dir / "audit.jsonl");
  // A carriage return before the line feed and a last line without a line feed both read.
  log.insert(log.find('\n'), "\r");
  // Drops the final line feed, so the last entry ends at the end of the file.
  log.pop_back();
  testing::write_file(dir / "audit.jsonl", log);
  EXPECT_EQ(*read_entries(dir), all);

  testing::write_file(dir / "audit.jsonl", log + "\n{}\n");
  auto r = read_entries(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReadError::Kind::InvalidJson);
  EXPECT_EQ(r.error().message(), (tmp / "bad\xEF\xBF\xBD/audit.jsonl").string() +
                                     ": line 3: invalid audit JSON: missing field `ts` at line 1 "
                                     "column 3");
}

TEST(AuditReader, ReadableEntriesSkipOnlyTheDamagedLines) {
  TempDir tmp;
  auto all = write_chain(tmp.path(), {"a", "b", "c"});
  auto lines = testing::read_file(tmp / "audit.jsonl");
  // Keeps the line feed, so the first entry can be written out again as a complete line.
  auto first = lines.substr(0, lines.find('\n') + 1);
  auto rest = lines.substr(first.size());
  // A rotated file with a torn line, then the current log with garbage, a byte that is not
  // UTF-8, an object of the wrong shape and a torn last line.
  testing::write_file(tmp / "audit.000001.jsonl", first + first.substr(0, 30) + "\n");
  testing::write_file(tmp / "audit.jsonl",
                      "garbage\n" + rest.substr(0, rest.find('\n') + 1) + "\xff\n{\"ts\":1}\n" +
                          rest.substr(rest.find('\n') + 1) + "{\"ts\":\"2025");
  auto r = read_readable_entries(tmp.path());
  ASSERT_TRUE(r) << r.error().message();
  // The first entry comes from the rotated file and the other two from the current log, which
  // shows that the files join in chain order.
  EXPECT_EQ(r->entries, all);
  // One torn line in the rotated file, and four bad lines in the current log.
  EXPECT_EQ(r->skipped, 5u);

  auto strict = read_entries(tmp.path());
  ASSERT_FALSE(strict);
  // The strict read meets the older file first, so it reports that file's second line and never
  // reaches the garbage after it.
  EXPECT_EQ(strict.error().file, tmp / "audit.000001.jsonl");
  EXPECT_EQ(strict.error().line, 2u);
}

// Reading back from the end gives the lines of a forward read in reverse, whatever the line
// ends and however lines fall across the read blocks.
TEST(AuditReader, BackwardLinesMirrorForwardLines) {
  TempDir tmp;
  // Lines are built around 65536 bytes: one case has a line longer than two such blocks, another
  // puts a line feed in the very last byte of the first one.
  const std::string block(65536, 'x');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one unterminated", "a"},
      {"one terminated", "a\n"},
      {"blank lines", "\n\n"},
      {"carriage returns", "a\r\nb\r\n\r\nc\r"},
      {"lone line feed first", "\na\nb"},
      {"line across blocks", "a\n" + block + block + "b\nc\n"},
      {"line feed at a block edge", block.substr(1) + "\n" + block + "\nz"},
      {"whole blocks, no line feed", block + block},
  };
  for (const auto& c : cases) {
    testing::write_file(tmp / "f", c.text);
    std::vector<std::string> forward, backward;
    auto fd = file_io::open_file(tmp / "f", O_RDONLY);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(file_io::for_each_line(fd->get(), [&](std::string_view line, std::uint64_t) {
      forward.emplace_back(line);
      return true;
    }));
    // Both reads use the same descriptor, so the backward one starts wherever the forward one left
    // the file offset.
    ASSERT_TRUE(file_io::for_each_line_backwards(fd->get(), [&](std::string_view line) {
      backward.emplace_back(line);
      return true;
    }));
    std::reverse(backward.begin(), backward.end());
    // The two readers are checked against each other, so a change to how line ends are treated has
    // to be made in both.
    EXPECT_EQ(backward, forward) << c.name;
  }
}

// The newest entries come from the end of the chain, stop at the limit, count the damaged
// lines they pass and name an older file that fails.
TEST(AuditReader, NewestEntries) {
  TempDir tmp;
  auto all = write_chain(tmp.path(), {"a", "b", "c", "d", "e"});
  auto lines = testing::read_file(tmp / "audit.jsonl");
  std::vector<std::string> split;
  // Relies on the log ending in a line feed. Without one, find would give npos, adding 1 would
  // wrap to 0 and the loop would start over for ever.
  for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1)
    split.push_back(lines.substr(at, lines.find('\n', at) + 1 - at));
  // The five entries are spread as one, two and two over three files, oldest first, with one
  // damaged line in the oldest and one in the current log.
  testing::write_file(tmp / "audit.1.jsonl", split[0] + "garbage\n");
  testing::write_file(tmp / "audit.2.jsonl", split[1] + split[2]);
  testing::write_file(tmp / "audit.jsonl", split[3] + "\xff\n" + split[4]);
  using Entries = std::vector<entry::AuditEntry>;
  // A limit of 1 stops on the last line, before the bad byte, so nothing is skipped. A limit of 2
  // has to pass that line and counts 1. A limit of 3 takes one entry from audit.2.jsonl and never
  // sees the garbage in audit.1.jsonl.
  struct Case {
    const char* name;
    std::size_t limit;
    Entries want;
    std::uint64_t skipped;
  } cases[] = {
      {"none", 0, {}, 0},
      {"inside the current log", 1, {all[4]}, 0},
      {"the whole current log", 2, {all[3], all[4]}, 1},
      {"into a rotated file", 3, {all[2], all[3], all[4]}, 1},
      {"everything", 100, all, 2},
  };
  for (const auto& c : cases) {
    auto r = read_newest_entries(tmp.path(), c.limit);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->entries, c.want) << c.name;
    EXPECT_EQ(r->skipped, c.skipped) << c.name;
    EXPECT_TRUE(r->unread.empty()) << c.name;
  }
  fs::remove(tmp / "audit.2.jsonl");
  // A folder under a log's name cannot be read as a file, even by root, for whom removed
  // permissions would make no difference.
  fs::create_directory(tmp / "audit.2.jsonl");
  auto r = read_newest_entries(tmp.path(), 100);
  ASSERT_TRUE(r) << r.error().message();
  // The second and third entries are lost with the unreadable file, but the read goes on to the
  // older one and still finds the first.
  EXPECT_EQ(r->entries, (Entries{all[0], all[3], all[4]}));
  EXPECT_EQ(r->unread, std::vector<fs::path>{tmp / "audit.2.jsonl"});
}

}  // namespace
}  // namespace kestrove_audit::reader
