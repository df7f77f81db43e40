/*
 * Checks the entry record's reader against a table of accepted and refused texts, then the
 * writer's exact output and the way back. The round trips compare whole entries with `==`, so a
 * field that one side forgets shows up as soon as a test sets it.
 */
#include "undo/entry.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove::undo {
namespace {

// Ends after a comma with the object still open: each case adds at least one member and the
// closing brace.
constexpr const char* kBase = R"({"id":"5-000001","unix":5,"agent":"claude","session":"s",)"
                              R"("cwd":"/p","summary":"rm x",)";

TEST(EntryReader, AcceptsAndRefusesByTheRules) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // Null means that only the refusal is checked, not its wording.
    const char* message;  // expected error text, when refused
  };
  // The third case is parsed again below as `cases[2]`, so a new case belongs after it or that
  // index must change.
  const Case cases[] = {
      {"extra keys ignored",
       std::string(kBase) + R"("items":[{"path":"/p/x","state":"file","x":1}],"more":2})", true,
       ""},
      {"missing items", std::string(kBase) + R"("undoes":"1-000000"})", false,
       "missing field `items`"},
      {"null undoes and change",
       std::string(kBase) +
           R"("items":[{"path":"/a","state":"absent","change":null}],"undoes":null,"undone_unix":null})",
       true, ""},
      {"unknown state", std::string(kBase) + R"("items":[{"path":"/a","state":"gone"}]})", false,
       "unknown variant `gone`, expected one of `file`, `dir`, `symlink`, `absent`, `skipped`"},
      {"unknown change",
       std::string(kBase) + R"("items":[{"path":"/a","state":"file","change":"moved"}]})", false,
       "unknown variant `moved`, expected one of `added`, `modified`, `deleted`"},
      {"item without state", std::string(kBase) + R"("items":[{"path":"/a"}]})", false,
       "missing field `state`"},
      {"key twice", std::string(kBase) + R"("items":[],"agent":"x"})", false, nullptr},
      {"unix as text",
       R"({"id":"x","unix":"5","agent":"a","session":"s","cwd":"/","summary":"","items":[]})",
       false, "invalid type: string \"5\", expected i64"},
  };
  for (const Case& c : cases) {
    auto e = parse_entry(c.text);
    EXPECT_EQ(e.has_value(), c.ok) << c.name;
    // `EXPECT_EQ` does not stop the test, so `!e` guards the call to `error()` when a case was
    // wrongly accepted.
    if (!c.ok && !e && c.message) {
      EXPECT_EQ(e.error().message(), c.message) << c.name;
    }
  }
  // Being accepted is not enough: the nulls must also leave the optionals unset.
  auto nulls = parse_entry(cases[2].text);
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->undoes);
  EXPECT_FALSE(nulls->undone_unix);
  EXPECT_FALSE(nulls->items[0].change);
}

TEST(EntryWriter, KeysInOrderAndEmptyOnesLeftOut) {
  // The values are given by position, so they depend on the order in which `Entry` and `Item`
  // declare their fields. Fields after `undone_unix` keep their defaults and must not appear in
  // the output.
  Entry e{"9-00000a",
          9,
          "you",
          "s1",
          "/w",
          "undo 1-000000",
          {{"/w/a", State::File, std::nullopt, ""},
           {"/w/b", State::Skipped, Change::Modified, "too big"}},
          std::nullopt,
          std::nullopt};
  auto j = to_json(e);
  ASSERT_TRUE(j);
  // Pins key order and layout. The first item has neither `change` nor `note`, the second has
  // both, which shows that unset and empty members are dropped instead of written as null or "".
  EXPECT_EQ(kestrove_core::json::to_pretty(*j),
            "{\n"
            "  \"id\": \"9-00000a\",\n"
            "  \"unix\": 9,\n"
            "  \"agent\": \"you\",\n"
            "  \"session\": \"s1\",\n"
            "  \"cwd\": \"/w\",\n"
            "  \"summary\": \"undo 1-000000\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"path\": \"/w/a\",\n"
            "      \"state\": \"file\"\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/w/b\",\n"
            "      \"state\": \"skipped\",\n"
            "      \"change\": \"modified\",\n"
            "      \"note\": \"too big\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Sets the two optionals that the text above left out, so the round trip covers them as well.
  e.undoes = "1-000000";
  e.undone_unix = 12;
  auto back = parse_entry(kestrove_core::json::to_pretty(*to_json(e)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);

  // A name that is not UTF-8 keeps its bytes; its readable form stands beside them.
  e.items[0].path = "/w/\xff\x80";
  auto doc = to_json(e);
  ASSERT_TRUE(doc);
  // Each of the two invalid bytes gets its own replacement character.
  EXPECT_EQ((*doc)["items"][0]["path"], "/w/\uFFFD\uFFFD");
  EXPECT_EQ((*doc)["items"][0]["path_bytes"], "2f772fff80");
  back = parse_entry(kestrove_core::json::to_pretty(*doc));
  ASSERT_TRUE(back);
  // Equality holds only if the reader took the exact bytes, since the readable path has already
  // lost them.
  EXPECT_EQ(*back, e);
  e.summary = "\xff";
  EXPECT_FALSE(to_json(e));  // other texts must be UTF-8
  // The quotes are part of the values: an odd number of digits, letters outside hexadecimal, an
  // empty text, and a bare number in place of a text.
  for (const char* bad : {"\"2f7\"", "\"zz\"", "\"\"", "12"}) {
    std::string text = R"({"id":"1-0","unix":1,"agent":"a","session":"s","cwd":"/","summary":"",)"
                       R"("items":[{"path":"/x","state":"file","path_bytes":)" +
                       std::string(bad) + "}]}";
    EXPECT_FALSE(parse_entry(text)) << bad;
  }
}

}  // namespace
}  // namespace kestrove::undo
