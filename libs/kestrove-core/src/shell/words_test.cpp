/*
 * Checks the decoder, both unescape functions and the heredoc delimiter reader against fixed
 * inputs. The larger sets run as tables, with the input printed on failure to tell which row
 * broke.
 */
#include "kestrove_core/shell/words.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::shell::words {
namespace {

TEST(DecodeAnsiC, Escapes) {
  struct Case {
    std::string_view in;
    std::string out;
    bool numeric;
  };
  // Raw string literals hand the backslashes to the decoder untouched, while the expected column
  // uses ordinary C++ escapes.
  const Case cases[] = {
      {"plain", "plain", false},
      {R"(\n\t\a\e\E\\\'\"\?)", "\n\t\a\x1b\x1b\\'\"?", false},
      {R"(\x41\101)", "AA", true},
      {R"(\xZZ)", "\\xZZ", false},
      {R"(\u00e9)", "\xc3\xa9", true},
      {R"(\U0001F600)", "\xf0\x9f\x98\x80", true},
      {R"(\ud800)", "\xef\xbf\xbd", true},  // a surrogate is not a scalar value
      {R"(\u)", "\\u", false},
      {R"(\777)", "\xef\xbf\xbd", true},  // cut to one byte 0xFF, not UTF-8 on its own
      {R"(\cA\ca\c)", "\x01\x01\\c", false},
      {R"(\q)", "\\q", false},
      {"end\\", "end\\", false},
      {R"(\xc3\xa9)", "\xc3\xa9", true},  // bytes that form UTF-8 together stay together
  };
  for (const Case& c : cases) {
    const AnsiC got = decode_ansi_c(c.in);
    EXPECT_EQ(got.text, c.out) << c.in;
    EXPECT_EQ(got.numeric, c.numeric) << c.in;
  }
}

TEST(Unescape, UnquotedAndDoubleQuoted) {
  EXPECT_EQ(unescape_unquoted(R"(foo\ bar)"), "foo bar");
  EXPECT_EQ(unescape_unquoted("a\\\nb"), "ab");
  EXPECT_EQ(unescape_unquoted("end\\"), "end\\");
  // The first four escapes lose their backslash and `\q` keeps it, which covers both branches in
  // one input.
  EXPECT_EQ(unescape_double_quoted(R"(\"\$\\\`\q)"), "\"$\\`\\q");
  // Two continuations in a row check that each one consumes its newline and leaves the next
  // backslash to be read afresh.
  EXPECT_EQ(unescape_double_quoted("a\\\n\\\nb"), "ab");
  EXPECT_EQ(unescape_double_quoted("end\\"), "end\\");
}

TEST(HeredocDelimiter, Quoting) {
  struct Case {
    std::string_view in;
    std::string text;
    bool quoted;
  };
  // A lone backslash gives an empty delimiter that still counts as quoted, whereas an opening
  // quote without its partner stays part of the text.
  const Case cases[] = {
      {"EOF", "EOF", false},        {"'EOF'", "EOF", true},   {"\"EOF\"", "EOF", true},
      {"\\EOF", "EOF", true},       {"\\", "", true},         {"  EOF \t", "EOF", false},
      {"", "", false},              {"E'O'F", "E'O'F", false}, {"'EOF", "'EOF", false},
  };
  for (const Case& c : cases) {
    const HeredocDelimiter d = heredoc_delimiter(c.in);
    EXPECT_EQ(d.text, c.text) << c.in;
    EXPECT_EQ(d.quoted, c.quoted) << c.in;
  }
}

}  // namespace
}  // namespace kestrove_core::shell::words
