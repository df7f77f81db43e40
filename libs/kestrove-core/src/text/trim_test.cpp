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

}  // namespace
}  // namespace kestrove_core::text
