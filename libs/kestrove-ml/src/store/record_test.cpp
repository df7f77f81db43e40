/*
 * Pins the text of MODEL-LICENSES.md and how it is read back. The cases drive write_licences and
 * read_licences against a TempDir, and hand parse_licences plain strings for lines the writer
 * would not produce. Since a write first reads the record, drops the rows of the same name and
 * sorts by name, a second write also tests the reading of the first. The last case covers records
 * that cannot be read or replaced, where a write must fail and leave what is there.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrove_ml/store.hpp"
#include "testing.hpp"

namespace kestrove_ml::store {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Six lines, which the line count in CellsRoundTrip relies on.
const std::string kPreamble =
    "# Model licences\n\nInstalled by `kestrove model fetch` or `kestrove model import`.\n\n"
    "| Name | Role | Source | Revision | SHA-256 | Licence | Origin |\n"
    "|---|---|---|---|---|---|---|\n";

// Builds a model as read_licences should return it. The record has no column for the path, so the
// reader rebuilds it as folder, model name and file name, and the paths here must follow the same
// pattern.
InstalledModel model(const std::filesystem::path& dir, const std::string& name,
                     const std::string& source, bool tokenizer = true) {
  InstalledModel m{name, source, "rev", "MIT", "import", {}};
  // The fields run name, digest, path, role, unlike a table row, where the role comes second.
  m.files.push_back({"model.onnx", std::string(64, 'a'), dir / name / "model.onnx", "model"});
  if (tokenizer) {
    m.files.push_back(
        {"tokenizer.json", std::string(64, 'b'), dir / name / "tokenizer.json", "tokenizer"});
  }
  return m;
}

TEST(LicenceRecord, WrittenText) {
  TempDir dir;
  // Written before `a` but expected after it, which shows the sort by name.
  ASSERT_TRUE(write_licences(dir.path(), model(dir.path(), "b", "src-b", false)));
  ASSERT_TRUE(write_licences(dir.path(), model(dir.path(), "a", "src-a")));
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b');
  EXPECT_EQ(read_file(dir / "MODEL-LICENSES.md"),
            kPreamble + "| a | model | src-a | rev | " + a + " | MIT | import |\n" +
                "| a | tokenizer | src-a | rev | " + b + " | MIT | import |\n" +
                "| b | model | src-b | rev | " + a + " | MIT | import |\n");
  // A second model of the same name replaces the rows of the first.
  ASSERT_TRUE(write_licences(dir.path(), model(dir.path(), "a", "again", false)));
  auto back = read_licences(dir.path());
  ASSERT_TRUE(back);
  // Still two: the old rows of `a`, its tokenizer's included, went before the new one was added.
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], model(dir.path(), "a", "again", false));
  EXPECT_EQ((*back)[1], model(dir.path(), "b", "src-b", false));
}

// Every cell text comes back as it was written, whatever it holds.
TEST(LicenceRecord, CellsRoundTrip) {
  // For example, the backslash and n in the third path are stored as two backslashes and an n,
  // which decode to the same two characters and not to a line break. Its final backslash is
  // doubled too, so it cannot escape the separator that follows.
  const std::string sources[] = {
      "/Users/me/models/a|b.onnx",       // a path holding the cell separator
      "/tmp/line\nbreak\r\nmodel.onnx",  // line breaks in a path
      "C:\\models\\n\\|x\\",             // backslashes, also before n and |
      "---",                             // what the separator line holds
      "SHA-256 of ---",                  // what the head holds
      "",                                // an empty cell keeps its place
      "  ",                              // (white space at a cell's ends is not kept)
      "caf\xc3\xa9 | \xe2\x80\x94",
  };
  for (const std::string& source : sources) {
    TempDir dir;
    ASSERT_TRUE(write_licences(dir.path(), model(dir.path(), "m", source)));
    // This second write parses and formats the row of `m` again, so the text must survive two
    // rounds of escaping.
    ASSERT_TRUE(write_licences(dir.path(), model(dir.path(), "other", "x", false)));
    auto back = read_licences(dir.path());
    ASSERT_TRUE(back) << source;
    ASSERT_EQ(back->size(), 2u) << source;
    InstalledModel want = model(dir.path(), "m", source == "  " ? "" : source);
    EXPECT_EQ((*back)[0], want) << source;
    EXPECT_EQ((*back)[1].name, "other");
    // Each file stays on one line of the record.
    std::string text = read_file(dir / "MODEL-LICENSES.md");
    // Six lines of preamble and three rows: two files of `m`, one of `other`. A raw line break in
    // a cell would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6 + 3) << text;
  }
}

TEST(LicenceRecord, ReadingHandWrittenLines) {
  const std::string a = std::string(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "name:role,role;" per model
  };
  // Head and separator are skipped only on an exact match, after one trailing carriage return is
  // removed. A single space after the last bar therefore turns the head into a model called
  // `Name`, whose unknown role reads as `model`.
  const Case cases[] = {
      {"head and separator alone", kPreamble, ""},
      {"carriage returns",
       "| Name | Role | Source | Revision | SHA-256 | Licence | Origin "
       "|\r\n|---|---|---|---|---|---|---|\r\n"
       "| m | model | s | r | " +
           a + " | MIT | fetch |\r\n",
       "m:model;"},
      {"head written differently is a row of its own",
       "| Name | Role | Source | Revision | SHA-256 | Licence | Origin | \n", "Name:model;"},
      {"too few cells", "| m | model | s | r | " + a + " | MIT |\n", ""},
      {"extra cells ignored", "| m | tokenizer | s | r | " + a + " | MIT | fetch | x | y |\n",
       "m:tokenizer;"},
      {"no name", "|  | model | s | r | " + a + " | MIT | fetch |\n", ""},
      {"not a row", "m | model | s | r | " + a + " | MIT | fetch |\n", ""},
      {"unknown role reads as the model", "| m | weights | s | r | x | MIT | fetch |\n",
       "m:model;"},
      {"rows of one name join in order",
       "| m | tokenizer | s | r | x | MIT | fetch |\n| n | model | s | r | x | MIT | fetch |\n"
       "| m | model | t | q | y | ISC | import |\n",
       "m:tokenizer,model;n:model;"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const InstalledModel& m : parse_licences(c.text, "/models")) {
      got += m.name + ":";
      // The address tells whether this is the last file, which ends the model with `;` where
      // others get `,`.
      for (const InstalledFile& f : m.files) got += f.role + (&f == &m.files.back() ? ";" : ",");
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The first row of a name settles source, revision, licence and origin; a later row adds only
  // its file.
  auto joined = parse_licences(
      "| m | tokenizer | s | r | x | MIT | fetch |\n| m | model | t | q | y\\z\\| | ISC | import "
      "|\n",
      "/models");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].source, "s");
  // Backslash and z is not an escape the writer makes, so both characters stay, while the escaped
  // bar loses its backslash.
  EXPECT_EQ(joined[0].files[1].sha256, "y\\z|");
  // The file name follows from the role, as no cell holds it.
  EXPECT_EQ(joined[0].files[1].path, "/models/m/model.onnx");
  EXPECT_EQ(joined[0].files[0].path, "/models/m/tokenizer.json");
}

TEST(LicenceRecord, UnreadableRecordIsLeftAlone) {
  TempDir dir;
  // 0xe9 followed by a space is not valid UTF-8.
  const std::string broken = kPreamble + "| m | model | caf\xe9 | r | x | MIT | fetch |\n";
  write_file(dir / "MODEL-LICENSES.md", broken);
  auto read = read_licences(dir.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "I/O error: stream did not contain valid UTF-8");
  auto written = write_licences(dir.path(), model(dir.path(), "n", "s"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "I/O error: stream did not contain valid UTF-8");
  // The write stopped at reading, so the bytes are unchanged.
  EXPECT_EQ(read_file(dir / "MODEL-LICENSES.md"), broken);

  // A folder in the record's place reads as no record, and cannot be written over.
  TempDir other;
  std::filesystem::create_directory(other / "MODEL-LICENSES.md");
  EXPECT_TRUE(read_licences(other.path()).value().empty());
  // Here reading succeeds with an empty list, so the failure comes from replacing the file.
  EXPECT_NE(write_licences(other.path(), model(other.path(), "n", "s")).error().as<error::Io>(),
            nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(other / "MODEL-LICENSES.md"));
}

}  // namespace
}  // namespace kestrove_ml::store
