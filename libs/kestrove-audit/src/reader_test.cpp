#include "kestrove_audit/reader.hpp"

#include <gtest/gtest.h>

#include "kestrove_audit/writer.hpp"
#include "testing.hpp"

namespace kestrove_audit::reader {
namespace {

namespace fs = std::filesystem;
using kestrove_core::time::TimePoint;
using testing::TempDir;

TimePoint t(std::string_view text) { return *kestrove_core::time::parse(text); }

// Writes a valid chain whose entries carry the given times.
std::vector<entry::AuditEntry> write_chain(const fs::path& dir,
                                           const std::vector<std::string>& times) {
  std::vector<entry::AuditEntry> out;
  std::string log;
  std::string prev(entry::kZeroHash);
  for (const auto& ts : times) {
    auto e = *entry::AuditEntry::at(t("2025-01-01T00:00:00Z"), testing::shell_action("ls"),
                                    testing::decision(), "policy", prev);
    e.ts = ts;  // also times that are no RFC 3339 text
    e.hash = *e.recompute_hash();
    prev = e.hash;
    log += *entry::to_line(e) + "\n";
    out.push_back(e);
  }
  fs::create_directories(dir);
  testing::write_file(dir / "audit.jsonl", log);
  EXPECT_TRUE(writer::write_head(dir, writer::AuditHead{out.size(), prev}));
  return out;
}

TEST(AuditSince, ParsesTimesAndDurations) {
  const TimePoint now = t("2025-03-04T12:00:00Z");
  struct Case {
    const char* text;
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
  for (const auto& c : cases) {
    auto r = parse_since(c.text, now);
    if (c.cutoff == nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), "invalid --since value \"" + std::string(c.text) +
                                         "\"; use RFC3339 or a duration such as 30m, 24h, or 7d");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, t(c.cutoff)) << c.text;
    }
  }
  EXPECT_EQ(parse_since("a\"b\\c\n", now).error().message(),
            "invalid --since value \"a\\\"b\\\\c\\n\"; use RFC3339 or a duration such as 30m, "
            "24h, or 7d");
}

TEST(AuditSince, KeepsEntriesAtOrAfterTheCutoffInChainOrder) {
  TempDir tmp;
  auto all = write_chain(tmp.path(), {"2025-03-04T10:00:00Z", "2025-03-04T11:30:00Z",
                                      "2025-03-04T13:29:59.5+02:00", "2025-03-04T11:45:00.25Z"});
  auto kept = read_entries_since(tmp.path(), "30m", t("2025-03-04T12:00:00Z"));
  ASSERT_TRUE(kept) << kept.error().message();
  // Exactly at the cut-off stays; offsets are honoured; the order is the chain's.
  EXPECT_EQ(*kept, (std::vector<entry::AuditEntry>{all[1], all[3]}));
  EXPECT_EQ(read_entries_since(tmp.path(), "0s", t("2025-03-04T12:00:00Z"))->size(), 0u);
  EXPECT_EQ(*read_entries(tmp.path()), all);

  // An invalid since text fails before the folder is touched.
  auto bad = read_entries_since(tmp / "missing", "5x", t("2025-03-04T12:00:00Z"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ReadError::Kind::InvalidSince);
}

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
  fs::path dir = tmp / "bad\xff";
  auto all = write_chain(dir, {"a", "b"});
  std::string log = testing::read_file(dir / "audit.jsonl");
  // A carriage return before the line feed and a last line without a line feed both read.
  log.insert(log.find('\n'), "\r");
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
  EXPECT_EQ(r->entries, all);
  EXPECT_EQ(r->skipped, 5u);

  auto strict = read_entries(tmp.path());
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().file, tmp / "audit.000001.jsonl");
  EXPECT_EQ(strict.error().line, 2u);
}

}  // namespace
}  // namespace kestrove_audit::reader
