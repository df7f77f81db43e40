#include "kestrove_core/text/trim.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::text {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},      // line separator, NEL
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
      {" \xff ", "\xff"},                  // not UTF-8: kept
      {" \xa0", "\xa0"},                   // a stray continuation byte is no space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(SplitWhiteSpace, WordsBetweenUnicodeWhiteSpaceRuns) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(" a\t\tbc \xc2\xa0"
                              "d\xe3\x80\x80"),
            (Words{"a", "bc", "d"}));
  EXPECT_EQ(split_white_space("x\xe2\x80\x8by"),
            (Words{"x\xe2\x80\x8by"}));                                // zero-width: no space
  EXPECT_EQ(split_white_space("\xff \xc2"), (Words{"\xff", "\xc2"}));  // not UTF-8: kept
  EXPECT_EQ(split_white_space(" \n "), Words{});
  EXPECT_EQ(split_white_space(""), Words{});
}

}  // namespace
}  // namespace kestrove_core::text
