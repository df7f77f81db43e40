/*
 * Exercises verification against real logs: entries are appended through AuditWriter, then the log
 * or head files are rewritten by hand and the folder is verified again. The expected results pin
 * down the error kind, the file and the line, since each edit must be reported where it first
 * shows. Unedited logs are verified as well, so that a failure can be put down to the edit.
 */
#include "kestrove_audit/verify.hpp"

#include <gtest/gtest.h>

#include "kestrove_audit/reader.hpp"
#include "testing.hpp"

namespace kestrove_audit::verify {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using writer::AuditWriter;

// Puts a line feed after every line, so joining the result gives the file back byte for byte only
// if the file ended in one, as the writer's logs do.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(line + "\n");
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

TEST(AuditVerify, MissingFolderAndEmptyLogAreValid) {
  TempDir tmp;
  auto none = verify_directory(tmp / "missing");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (VerifySummary{0, 0, std::string(entry::kZeroHash)}));
  EXPECT_TRUE(reader::read_entries(tmp / "missing")->empty());
  // Verifying must not create the folder it was asked about.
  EXPECT_FALSE(fs::exists(tmp / "missing"));

  // An empty log counts as a file but holds no entries, so files is 1, the hash stays the zero
  // hash and no head is required.
  write_file(tmp / "audit.jsonl", "");
  auto empty = verify_directory(tmp.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (VerifySummary{0, 1, std::string(entry::kZeroHash)}));
}

// Each way of tampering with a five-line log is reported at the file and line where it shows.
TEST(AuditVerify, TamperingIsReportedWithFileAndLine) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  std::vector<entry::AuditEntry> written;
  for (int i = 0; i < 5; ++i) {
    written.push_back(*w.append(testing::shell_action("cmd " + std::to_string(i)),
                                testing::decision(), "policy"));
  }
  const fs::path log = tmp / "audit.jsonl";
  const std::string where = log.string() + ": line ";
  const auto original = lines_of(log);
  const std::string head = read_file(tmp / "audit.head");
  auto h = [&](int i) { return written[static_cast<std::size_t>(i)].hash; };

  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit_log;
    // The text to put in audit.head; an empty string means that there is no head file at all.
    std::string head;
    VerifyError::Kind kind;
    // Compared as a prefix, so a case can stop before a recomputed hash or a parser's wording.
    std::string message;
  };
  // `from` must occur in the string: otherwise find returns npos and the replace throws.
  auto replace = [](std::string& s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
  };
  const Case cases[] = {
      {"a changed byte in the action", [&](auto& l) { replace(l[1], "cmd 1", "cmd 9"); }, head,
       VerifyError::Kind::HashMismatch, where + "2: hash mismatch (expected "},
      {"a deleted middle line", [](auto& l) { l.erase(l.begin() + 2); }, head,
       VerifyError::Kind::BrokenChain,
       where + "3: broken chain (expected prev_hash " + h(1) + ", found " + h(2) + ")"},
      {"two swapped lines", [](auto& l) { std::swap(l[1], l[2]); }, head,
       VerifyError::Kind::BrokenChain,
       where + "2: broken chain (expected prev_hash " + h(0) + ", found " + h(1) + ")"},
      {"a deleted last line", [](auto& l) { l.pop_back(); }, head,
       VerifyError::Kind::EntryDeleted,
       where + "5: audit entry was deleted (head records 5 entries, found 4)"},
      {"a line the head does not count", [](auto&) {},
       R"({"entries":4,"hash":")" + h(3) + R"("})", VerifyError::Kind::EntryDeleted,
       where + "5: audit entry was deleted (head records 4 entries, found 5)"},
      {"an edited head hash", [](auto&) {},
       R"({"entries":5,"hash":")" + std::string(64, 'f') + R"("})", VerifyError::Kind::HeadMismatch,
       where + "5: audit head hash does not match the log"},
      {"a deleted head", [](auto&) {}, "", VerifyError::Kind::MissingHead,
       where + "5: audit head is missing"},
      {"an unreadable head", [](auto&) {}, "{", VerifyError::Kind::Head,
       "cannot read audit head: the audit head is invalid JSON: "},
      {"a blank middle line", [](auto& l) { l.insert(l.begin() + 1, "\n"); }, head,
       VerifyError::Kind::InvalidJson, where + "2: invalid audit JSON: "},
      {"a line that is not UTF-8", [](auto& l) { l[3] = "\xff\n"; }, head,
       VerifyError::Kind::InvalidJson, where + "4: invalid audit JSON: the line is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto lines = original;
    c.edit_log(lines);
    write_file(log, joined(lines));
    // Removed first, so that a case with an empty head runs without the file left by the case
    // before.
    fs::remove(tmp / "audit.head");
    if (!c.head.empty()) write_file(tmp / "audit.head", c.head);
    auto r = verify_directory(tmp.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
  }

  // With the original bytes back in place the same folder verifies, so the failures above came
  // from the edits alone.
  write_file(log, joined(original));
  write_file(tmp / "audit.head", head);
  auto ok = verify_directory(tmp.path());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (VerifySummary{5, 1, h(4)}));
}

// A log that holds lines from before the matched part was kept and lines with it verifies
// as one chain; a changed matched part is a changed line.
TEST(AuditVerify, LinesWithAndWithoutTheMatchedPartVerifyAsOneChain) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  auto stop = testing::decision(kestrove_core::model::decision::Outcome::Deny, "files.delete");
  // Offset 14, length 8: "echo word000; " takes up bytes 0 to 13, and "rm -rf /" is the eight
  // bytes after it.
  stop.matched_part = kestrove_core::text::ByteSpan{14, 8};
  ASSERT_TRUE(w.append(testing::shell_action("ls"), testing::decision(), "policy"));
  ASSERT_TRUE(w.append(testing::shell_action("echo word000; rm -rf /"), stop, "policy"));
  ASSERT_TRUE(w.append(testing::shell_action("pwd"), testing::decision(), "policy"));
  const fs::path log = tmp / "audit.jsonl";
  auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u);
  // An entry without a matched part leaves the key out altogether, which gives this one log both
  // forms of line.
  EXPECT_EQ(lines[0].find("matched_part"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("matched_part":"rm -rf /")"), std::string::npos);
  auto ok = verify_directory(tmp.path());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->entries, 3u);
  auto read = reader::read_entries(tmp.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[1].matched_part, "rm -rf /");

  // The search includes the opening quote, which skips the command, where a space stands before
  // "rm". The length 10 is the eight characters and both quotes.
  lines[1].replace(lines[1].find(R"("rm -rf /")"), 10, R"("rm -rf ~")");
  write_file(log, joined(lines));
  auto changed = verify_directory(tmp.path());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, VerifyError::Kind::HashMismatch) << changed.error().message();
}

TEST(AuditVerify, LineNumbersRestartInEachRotatedFile) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.append(testing::shell_action("a"), testing::decision(), "policy"));
  // Move the first three lines into a rotated file; the chain runs on into audit.jsonl.
  auto lines = lines_of(tmp / "audit.jsonl");
  // Index 1 in the name puts this file before audit.jsonl in the walk. The head is left alone,
  // since it counts entries over the whole chain and still says 4.
  write_file(tmp / "audit.000001.jsonl", lines[0] + lines[1] + lines[2]);
  write_file(tmp / "audit.jsonl", lines[3]);
  auto ok = verify_directory(tmp.path());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->entries, 4u);
  EXPECT_EQ(ok->files, 2u);

  std::string tampered = lines[3];
  // Both texts are 11 characters long, so only the value changes and the line remains valid JSON.
  // Its prev_hash is untouched, which makes this a hash mismatch.
  tampered.replace(tampered.find("\"risk\":0.25"), 11, "\"risk\":0.75");
  write_file(tmp / "audit.jsonl", tampered);
  auto bad = verify_directory(tmp.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().file, tmp / "audit.jsonl");
  // The fourth entry of the chain, but the first line of its own file.
  EXPECT_EQ(bad.error().line, 1u);
  EXPECT_EQ(bad.error().kind, VerifyError::Kind::HashMismatch);

  write_file(tmp / "audit.jsonl", lines[3]);
  write_file(tmp / "audit.000001.jsonl", lines[0] + lines[2]);
  auto broken = verify_directory(tmp.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().file, tmp / "audit.000001.jsonl");
  EXPECT_EQ(broken.error().line, 2u);
}

}  // namespace
}  // namespace kestrove_audit::verify
