/*
 * Runs the UTF-8 functions over short strings, both well formed and broken. The second test also
 * ties two of them together: a string must have a description exactly when is_utf8 refuses it.
 */
#include "kestrove_core/text/utf8.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::text {
namespace {

// The broken rows sit at the edges of the rules: C0 AF is a slash spread over two bytes, ED A0 80
// would be U+D800, and F4 90 80 80 would be U+110000.
TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ascii", "plain /tmp/x", true},
      {"two to four byte characters", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92", true},
      {"lone continuation byte", "a\x80", false},
      {"truncated sequence", "\xe2\x82", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"0xff byte", "\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.name;
  // Characters of one, two and three bytes: six bytes, three characters.
  EXPECT_EQ(count_chars("a\xc3\xa9\xe2\x82\xac"), 3u);
}

// "Incomplete" is expected only when the text ends while all bytes so far fit. A line feed after
// E9 is a wrong byte instead, so that row reports 1 byte.
TEST(Utf8, DescribesTheFirstBrokenSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> description;
  } cases[] = {
      {"valid", "a\xc3\xa9\xf0\x9f\x94\x92", std::nullopt},
      {"stray continuation", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"lead then a line feed", "caf\xe9\n", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"two good bytes of three", "\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"cut off at the end", "x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"surrogate", "\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong", "\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_invalid_utf8(c.bytes), c.description) << c.name;
    EXPECT_EQ(is_utf8(c.bytes), !c.description) << c.name;
  }
}

}  // namespace
}  // namespace kestrove_core::text
