#include "kestrove_core/json/read.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kestrove_core/json/number_text.hpp"
#include "kestrove_core/json/write.hpp"

namespace kestrove_core::json {
namespace {

// The key z stands before a, so sorting the keys anywhere on the way would fail the comparison.
TEST(ParseStrict, KeepsKeyOrderAndRoundTripsCompact) {
  auto v = parse_strict(R"( {"z": 1, "a": [true, null, "x"], "m": {"b": 2.5, "a": -3}} )");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(to_compact(*v), R"({"z":1,"a":[true,null,"x"],"m":{"b":2.5,"a":-3}})");
  EXPECT_EQ(to_pretty(parse_strict(R"({"a":[],"b":{}})").value()),
            "{\n  \"a\": [],\n  \"b\": {}\n}");
}

// An empty message_part marks a text that has to parse; line and column are then ignored. Texts
// holding a NUL are built with an explicit length, because a plain literal would be cut at that
// byte.
struct BadCase {
  const char* name;
  std::string text;
  std::string message_part;
  std::size_t line;
  std::size_t column;
};

TEST(ParseStrict, RefusesBadInputWithPosition) {
  // A duplicate key is reported just past its closing quote: in the nested case the second k
  // closes at column 18 and the error stands at 19. In the case with two accented letters the
  // error is at the closing bracket, which is character 11 but byte 13.
  const BadCase cases[] = {
      {"duplicate key", "{\"a\": 1,\n \"a\": 2}", "duplicate field `a`", 2, 5},
      {"duplicate nested key", R"({"o": {"k": 1, "k": 1}})", "duplicate field `k`", 1, 19},
      {"same key in sibling objects is fine", R"([{"k":1},{"k":1}])", "", 0, 0},
      {"trailing text", "{} x", "syntax error", 1, 4},
      {"empty input", "", "syntax error", 1, 1},
      {"invalid UTF-8 in string", "\"\xff\"", "ill-formed UTF-8", 1, 2},
      {"column counts characters", "[\"\xc3\xa9\xc3\xa9\", tru]", "syntax error", 1, 11},
      // The lexer underneath takes a NUL byte for the end of the input; whatever follows one
      // must not go unread.
      {"NUL then a second document", std::string("{\"a\":1}\0{\"a\":2}", 15),
       "NUL byte outside a string", 1, 8},
      {"NUL after trailing white space", std::string("[1] \n\0", 6), "NUL byte outside a string", 2,
       1},
      {"NUL between tokens", std::string("[1,\0 2]", 7), "NUL byte outside a string", 1, 4},
      {"NUL in place of a value", std::string("{\"a\":\0}", 7), "NUL byte outside a string", 1, 6},
      {"NUL in the middle of a key", std::string("{\"a\0b\":1}", 9), "control character", 1, 4},
      {"NUL after an escaped quote", std::string("[\"\\\"\0\"]", 7), "control character", 1, 5},
      {"NUL after an error is not what is reported", std::string("[x\0]", 4), "syntax error", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict(c.text);
    if (c.message_part.empty()) {
      EXPECT_TRUE(v);
      continue;
    }
    // A failed ASSERT leaves the test at once, so the cases after it do not run.
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find(c.message_part), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().line, c.line) << v.error().to_string();
    EXPECT_EQ(v.error().column, c.column) << v.error().to_string();
  }
}

TEST(ParseStrict, EscapedNulIsAnOrdinaryCharacter) {
  auto v = parse_strict(R"({"k\u0000":"a\u0000b"})");
  ASSERT_TRUE(v) << v.error().to_string();
  // The length is spelled out because the expected key ends in a NUL, which a plain literal would
  // lose.
  EXPECT_EQ(v->begin().key(), std::string("k\0", 2));
  EXPECT_EQ(v->begin().value().get<std::string>(), std::string("a\0b", 3));
}

TEST(ParseStrict, CapsDepthWithoutExhaustingTheStack) {
  // No bracket is ever closed, so the message also shows that the depth limit is met before the
  // end of the input.
  std::string deep(100000, '[');
  auto v = parse_strict(deep);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message.find("recursion limit"), std::string::npos);

  // The limit is inclusive: kMaxDepth nested arrays parse, one more does not.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_strict(ok));
  std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(parse_strict(over));
}

TEST(ParseKeepingNumbers, NumbersComeBackAsWrittenAndTheMarkIsNeverForged) {
  const std::string text = R"({"big":123456789012345678901234,"f":1.50,"e":1E5,"i":7})";
  auto kept = parse_keeping_numbers(text);
  ASSERT_TRUE(kept);
  // A plain number type would lose the digits of big, the trailing zero of f and the exponent form
  // of e.
  EXPECT_EQ(with_number_text(to_compact(*kept)), text);

  // A string that spells the mark would come back as a bare number: the document is refused.
  auto forged = parse_keeping_numbers("{\n \"a\": \"\\u0001kestrove-number:#k\"}");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().line, 2u);
  EXPECT_NE(forged.error().message.find("U+0001"), std::string::npos);
}

TEST(LineColumn, CountsLinesAndCharacters) {
  std::string_view text = "ab\n\xc3\xa9x\ny";
  EXPECT_EQ(line_column(text, 0), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(line_column(text, 5), (std::pair<std::size_t, std::size_t>{2, 2}));
  EXPECT_EQ(line_column(text, 7), (std::pair<std::size_t, std::size_t>{3, 1}));
}

}  // namespace
}  // namespace kestrove_core::json
