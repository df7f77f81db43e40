/*
 * Checks to_lower against byte strings written as escapes, so the exact UTF-8 on both sides is
 * fixed. The sigma rows pin a rule that depends on context: the final form appears after a letter
 * when no letter follows, even with an apostrophe behind it, and the ordinary form appears
 * elsewhere.
 */
#include "kestrove_core/text/case.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::text {
namespace {

TEST(ToLower, FullUnicodeMapping) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"ascii", "ChatGPT Atlas", "chatgpt atlas"},
      {"latin letters", "\xc3\x9cN\xc3\x8f", "\xc3\xbcn\xc3\xaf"},           // ÜNÏ
      {"dotted capital i grows", "\xc4\xb0x", "i\xcc\x87x"},                 // İx
      {"cyrillic", "\xd0\x90\xd0\x91", "\xd0\xb0\xd0\xb1"},                  // АБ
      {"final sigma", "\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"},               // ΟΣ
      {"sigma inside a word", "\xce\xa3\xce\x9f", "\xcf\x83\xce\xbf"},       // ΣΟ
      {"lone sigma", "\xce\xa3", "\xcf\x83"},                                // Σ
      {"sigma before a space", "\xce\x9f\xce\xa3 x", "\xce\xbf\xcf\x82 x"},  // ΟΣ x
      {"sigma through an apostrophe", "\xce\x9f\xce\xa3'", "\xce\xbf\xcf\x82'"},
      {"not utf-8 kept", "A\xff\xc3", "a\xff\xc3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace kestrove_core::text
