/*
 * Checks the record's JSON line in both directions: the exact text written, the refusal of text
 * that is not UTF-8, the round trip, and what the reader accepts or refuses. Two builders supply
 * the records, a minimal one and one with all fields set, and the tests alter copies of them.
 * Expected lines are compared as whole strings, so a change in key order, number format or omitted
 * keys shows up here.
 */
#include "recorder/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrove::recorder {
namespace {

// Sets just the four required fields; the rest stay at their defaults, so the written line shows
// which keys appear regardless.
Observed ran() {
  Observed r;
  r.unix = 1700000000;
  r.app = "Claude Code";
  r.kind = "ran";
  r.summary = "git push";
  return r;
}

// Gives every field a value other than its default, so each conditional key gets written and a
// reader that dropped one would fail the round trip. The quotes in the first item's path also
// exercise JSON escaping.
Observed full() {
  Observed r = ran();
  r.kind = "changed";
  r.folder = "/Users/me/Projects";
  r.undo_id = "1700000000-00abcd";
  r.added = 1;
  r.modified = 2;
  r.deleted = 3;
  r.uncertain = true;
  r.exact = true;
  r.probability = 0.68f;
  r.candidates = {"Codex", "Cursor"};
  r.id = "r1";
  r.items = {{"/Users/me/Projects/a \"b\".txt", "added"}, {"/Users/me/Projects/c", "deleted"}};
  r.evidence = "it ran there";
  r.flag = "careful";
  return r;
}

TEST(RecordLine, WritesOnlyTheKeysARecordHasInTheirOrder) {
  struct Case {
    const char* name;
    Observed record;
    const char* line;
  };
  // The optional holds a value here, NaN, so the key is present with null instead of being left
  // out.
  Observed no_probability = ran();
  no_probability.probability = std::numeric_limits<float>::quiet_NaN();
  Observed tenth = ran();
  tenth.probability = 0.1f;
  // The shortest text of 1.0f is "1", yet the line shows 1.0 because the value is carried as a
  // double, not as an integer.
  Observed one = ran();
  one.probability = 1.0f;
  const Case cases[] = {
      {"a ran record has exactly seven keys", ran(),
       R"({"unix":1700000000,"app":"Claude Code","kind":"ran","summary":"git push","added":0,)"
       R"("modified":0,"deleted":0})"},
      {"every key", full(),
       R"({"unix":1700000000,"app":"Claude Code","kind":"changed","summary":"git push",)"
       R"("folder":"/Users/me/Projects","undo_id":"1700000000-00abcd","added":1,"modified":2,)"
       R"("deleted":3,"uncertain":true,"exact":true,"probability":0.68,)"
       R"("candidates":["Codex","Cursor"],"id":"r1","items":[{"path":"/Users/me/Projects/a )"
       R"(\"b\".txt","change":"added"},{"path":"/Users/me/Projects/c","change":"deleted"}],)"
       R"("evidence":"it ran there","flag":"careful"})"},
      {"a probability that is not finite is null", no_probability,
       R"({"unix":1700000000,"app":"Claude Code","kind":"ran","summary":"git push","added":0,)"
       R"("modified":0,"deleted":0,"probability":null})"},
      {"0.1 stays short", tenth,
       R"({"unix":1700000000,"app":"Claude Code","kind":"ran","summary":"git push","added":0,)"
       R"("modified":0,"deleted":0,"probability":0.1})"},
      {"a whole probability", one,
       R"({"unix":1700000000,"app":"Claude Code","kind":"ran","summary":"git push","added":0,)"
       R"("modified":0,"deleted":0,"probability":1.0})"},
  };
  for (const Case& c : cases) {
    auto line = to_json_line(c.record);
    ASSERT_TRUE(line) << c.name << ": " << line.error();
    EXPECT_EQ(*line, c.line) << c.name;
  }
}

TEST(RecordLine, RefusesTextThatIsNotUtf8) {
  Observed bad_folder = ran();
  // The byte 0xff never occurs in UTF-8, nor does 0xfe below; 0xc3 opens a two-byte character
  // whose second byte is missing.
  bad_folder.folder = "/tmp/\xff";
  Observed bad_item = ran();
  // The first item is valid, so the check has to go past it to find the bad one.
  bad_item.items = {{"/tmp/ok", "added"}, {"/tmp/\xc3", "added"}};
  Observed bad_summary = ran();
  bad_summary.summary = "\xfe";
  EXPECT_EQ(to_json_line(bad_folder).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_json_line(bad_item).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_json_line(bad_summary).error(), "text contains invalid UTF-8 characters");
}

TEST(RecordLine, ReadsBackWhatItWrites) {
  // A record with a NaN probability would not fit here: its null reads back as absent, and NaN is
  // unequal even to itself.
  for (const Observed& r : {ran(), full()}) {
    auto line = to_json_line(r);
    ASSERT_TRUE(line);
    auto back = parse_line(*line);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
  }
  // The short text reads back as the very same float.
  EXPECT_EQ(*parse_line(*to_json_line(full()))->probability, 0.68f);
}

TEST(RecordLine, ReadsLeniently) {
  // Has no braces, so a case can append keys before closing the object. The kind is neither of the
  // two usual words and must still be kept as it is.
  const std::string base = R"("unix":5,"app":"A","kind":"whatever","summary":"s")";
  auto read = [](const std::string& line) { return parse_line(line); };

  auto unknown = read("{" + base + R"(,"extra":[1,2],"probability":null,"folder":null})");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(unknown->probability);
  EXPECT_FALSE(unknown->folder);
  EXPECT_EQ(unknown->kind, "whatever");
  EXPECT_EQ(unknown->added, 0u);

  // Covers blanks around the object, item keys in the other order, an unknown key inside an item
  // and an unusual change text.
  auto spaced = read("  {" + base + R"(,"items":[{"change":"odd","path":"/p","x":1}]}  )");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->items, (std::vector<Touched>{{"/p", "odd"}}));
  // A whole number without a decimal point is a valid probability.
  EXPECT_EQ(read("{" + base + R"(,"probability":1})")->probability, 1.0f);
}

TEST(RecordLine, RefusesWhatIsNotARecord) {
  struct Case {
    const char* name;
    std::string line;
    // Empty means that any refusal will do and the message is not compared.
    std::string error;
  };
  // The null list is refused although null is fine for the optional texts. The two-object case
  // shows that text after a complete record spoils the line.
  const Case cases[] = {
      {"no summary", R"({"unix":5,"app":"A","kind":"ran"})", "missing field `summary`"},
      {"unix twice", R"({"unix":5,"unix":6,"app":"A","kind":"ran","summary":"s"})",
       "duplicate field `unix`"},
      {"blank", "", ""},
      {"plain text", "hello", ""},
      {"two objects", R"({"unix":5,"app":"A","kind":"ran","summary":"s"} {})", ""},
      {"unix as text", R"({"unix":"5","app":"A","kind":"ran","summary":"s"})", ""},
      {"negative count", R"({"unix":5,"app":"A","kind":"ran","summary":"s","added":-1})", ""},
      {"item without change",
       R"({"unix":5,"app":"A","kind":"ran","summary":"s","items":[{"path":"/p"}]})",
       "missing field `change`"},
      {"null list", R"({"unix":5,"app":"A","kind":"ran","summary":"s","items":null})", ""},
      {"an array", "[1]", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_line(c.line);
    // Stops at the first case that is wrongly accepted, since reading the error of a successful
    // result is not allowed.
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) {
      // Looks for the expected words anywhere in the message, so the reader may add detail around
      // them.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace kestrove::recorder
