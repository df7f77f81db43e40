/*
 * Checks glob translation by what the result accepts: a glob becomes regex source, is wrapped as a
 * set of one, compiled and matched against the whole text. No regex source is compared, so the
 * translator may change its output as long as the answers hold. Error cases stop at translate,
 * whose message is compared word for word.
 */
#include "kestrove_core/paths/glob.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/regex/regex.hpp"

namespace kestrove_core::paths::glob {
namespace {

constexpr Dialect kPath{.literal_separator = true, .case_insensitive = false};
constexpr Dialect kPathCi{.literal_separator = true, .case_insensitive = true};
constexpr Dialect kCommand{.literal_separator = false, .case_insensitive = false};

// Returns false when translation or compilation fails, but records a test failure first, so a row
// that wants false cannot pass on a broken glob.
bool matches(std::string_view glob, std::string_view text, const Dialect& d) {
  auto source = translate(glob, d);
  EXPECT_TRUE(source) << glob << ": " << (source ? "" : source.error());
  if (!source) return false;
  std::string one[] = {*source};
  auto re = regex::Regex::compile(set_source(one, d));
  EXPECT_TRUE(re) << glob << " -> " << set_source(one, d);
  if (!re) return false;
  auto hit = re->full_match(text);
  EXPECT_TRUE(hit);
  // `hit` tells whether the match ran, `*hit` whether it matched.
  return hit && *hit;
}

TEST(Glob, Dialect) {
  struct Case {
    const char* glob;
    std::string text;
    const Dialect& dialect;
    bool want;
  } cases[] = {
      {"*.txt", "a.txt", kPath, true},
      {"*.txt", "a/b.txt", kPath, false},
      {"*.txt", "a/b.txt", kCommand, true},
      {"?", "/", kPath, false},
      {"?", "/", kCommand, true},
      {"?", "\xc3\xa9", kPath, true},  // one character, not one byte
      {"a*", "a\nb", kPath, true},
      {"abc", "abc\n", kPath, false},
      {"abc", "xabcx", kPath, false},
      {"**/.env", ".env", kPath, true},
      {"**/.env", "/a/b/.env", kPath, true},
      {"**/.env", "a.env", kPath, false},
      {"**", "/any/thing", kPath, true},
      {"/a/**", "/a/b/c", kPath, true},
      {"/a/**", "/a", kPath, false},
      {"/a/**/b", "/a/b", kPath, true},
      {"/a/**/b", "/a/x/y/b", kPath, true},
      {"/a/**/b", "/ab", kPath, false},
      {"/a**b", "/axyb", kPath, true},
      {"/a**b", "/ax/yb", kPath, false},
      {"/a/**b", "/a/x/b", kPath, false},
      {"[a-c]x", "bx", kPath, true},
      {"[a-c]x", "dx", kPath, false},
      {"[!a-c]x", "dx", kPath, true},
      {"[^a-c]x", "ax", kPath, false},
      {"[]]", "]", kPath, true},
      {"[a-]", "-", kPath, true},
      {"[\\]x]", "]", kPath, true},
      {"{a,b}c", "bc", kPath, true},
      {"{a,}c", "c", kPath, false},
      {"{a,}c", "ac", kPath, true},
      {"{,}c", "c", kPath, true},
      {"{**/x,y}", "a/b/x", kPath, true},
      {"a,b}", "a,b}", kPath, true},
      {"\\*", "*", kPath, true},
      {"\\*", "a", kPath, false},
      {"(x)|$^.+", "(x)|$^.+", kPath, true},
      {"ID_*", "id_rsa", kPath, false},
      {"ID_*", "id_rsa", kPathCi, true},
      {"[A-C]", "b", kPathCi, true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", kPathCi, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.glob, c.text, c.dialect), c.want) << c.glob << " ~ " << c.text;
  }
}

// "[]" counts as unclosed because a "]" right after "[" is a member of the class, the same rule
// that lets "[]]" match "]" above.
TEST(Glob, Errors) {
  struct Case {
    const char* glob;
    const char* message;
  } cases[] = {
      {"[abc", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"{a,b", "unclosed alternate group; missing '}'"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"abc\\", "dangling '\\'"},
      {"[a\\", "dangling '\\'"},
      {"[z-a]", "invalid character range z-a"},
      {"a\xff*", "glob is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = translate(c.glob, kPath);
    ASSERT_FALSE(got) << c.glob;
    EXPECT_EQ(got.error(), c.message) << c.glob;
  }
}

// The empty text is the telling case: an empty regex would fully match it, so the source for no
// globs has to be one that cannot match.
TEST(Glob, EmptySetMatchesNothing) {
  auto re = regex::Regex::compile(set_source({}, kPath));
  ASSERT_TRUE(re);
  EXPECT_FALSE(*re->full_match(""));
  EXPECT_FALSE(*re->full_match("/a"));
}

}  // namespace
}  // namespace kestrove_core::paths::glob
