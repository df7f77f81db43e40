/*
 * Runs `Regex` through its public calls and compares results with hand-worked values: compile
 * errors, Unicode rules, byte offsets, anchored forms, captures, the match limit and use from
 * several threads. Most tests obtain a pattern from `must` and then call a search method. Those
 * calls return two layers where a match may be absent: the outer one says whether matching ran
 * without error, the inner one whether a match was found. The tests check the outer layer before
 * reading the inner one.
 */
#include "kestrove_core/regex/regex.hpp"
#include "kestrove_platform/testing/cpu_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrove_core::regex {
namespace {

// The check is a non-fatal EXPECT because gtest's ASSERT macros need a function returning void.
// Pass only patterns that are meant to compile.
Regex must(std::string_view pattern, Options options = {}) {
  auto r = Regex::compile(pattern, options);
  EXPECT_TRUE(r.has_value()) << pattern << ": " << (r ? "" : r.error().to_string());
  return *r;
}

TEST(Regex, CompileErrorNamesTheProblemAndOffset) {
  auto r = Regex::compile("ab(c");
  ASSERT_FALSE(r.has_value());
  // The offset is the end of the four-byte pattern, where the parenthesis was still missing, and
  // not position 2, where the group opened.
  EXPECT_EQ(r.error().offset, 4u);
  EXPECT_EQ(r.error().to_string(), "missing closing parenthesis at offset 4");
  EXPECT_FALSE(Regex::compile("[z-a]").has_value());
  EXPECT_FALSE(Regex::compile("(?P<x").has_value());
}

TEST(Regex, SemanticsTable) {
  struct Row {
    const char* name;
    const char* pattern;
    // A `std::string`, since the subjects carry raw UTF-8 bytes, such as the two-byte é in the
    // first row.
    std::string text;
    bool matches;
  };
  const Row rows[] = {
      {"\\w is Unicode", "^\\w+$", "caf\xC3\xA9", true},
      {"\\d is Unicode", "^\\d$", "\xD9\xA3", true},  // ARABIC-INDIC DIGIT THREE
      {"\\s is Unicode", "a\\sb",
       "a\xC2\xA0"
       "b",
       true},
      {"\\b around non-ASCII letters", "\\bcaf\\b", "caf\xC3\xA9", false},
      {"(?i) folds non-ASCII", "(?i)^\xC3\x89T\xC3\x89$", "\xC3\xA9t\xC3\xA9", true},
      {"$ is the end of text only", "abc$", "abc\n", false},
      {"$ at the end", "abc$", "xabc", true},
      {"^ is the start of text only", "^b", "a\nb", false},
      {"named groups", "(?P<rest>x)", "x", true},
      {"lazy repeat", "a.{0,3}?b", "a12b", true},
      {"verbose layout", "(?x) a \\s b", "a b", true},
  };
  for (const Row& row : rows) {
    Regex re = must(row.pattern);
    auto got = re.is_match(row.text);
    // Stops at a matching error, because `*got` below has a value only on success.
    ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error().message;
    EXPECT_EQ(*got, row.matches) << row.name;
  }
}

TEST(Regex, OffsetsAreBytes) {
  Regex re = must("b+");
  // The literal is split because a hex escape takes every hex digit after it: `\xA9bb` would be
  // read as one escape. The bytes are é at 0-1, `bb` at 2-3, `-` at 4, the euro sign at 5-7 and
  // `b` at 8.
  std::string text =
      "\xC3\xA9"
      "bb-\xE2\x82\xAC"
      "b";
  auto all = re.find_all(text);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], (Match{2, 4}));
  EXPECT_EQ((*all)[1], (Match{8, 9}));
  EXPECT_EQ((*all)[1].in(text), "b");

  // Starting at 4 skips `bb`, yet the match is still reported from the start of the text, as 8 to
  // 9.
  auto from = re.find(text, 4);
  ASSERT_TRUE(from.has_value() && from->has_value());
  EXPECT_EQ(**from, (Match{8, 9}));
}

TEST(Regex, AnchoredForms) {
  Regex re = must("ab|abc");
  auto at = re.find_at("xxabc", 2);
  ASSERT_TRUE(at && *at);
  EXPECT_EQ(**at, (Match{2, 4}));  // leftmost-first: the first alternative wins
  // `abc` begins at 2, so asking at 1 finds nothing: `find_at` does not search forward. That is a
  // successful call with an empty inner value.
  auto miss = re.find_at("xxabc", 1);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(miss->has_value());

  EXPECT_TRUE(*re.full_match("abc"));  // the second alternative makes the whole text
  EXPECT_FALSE(*re.full_match("abcd"));
  // `a*` can match only the first two of three bytes, and a partial match is not a full one.
  EXPECT_FALSE(*must("a*").full_match("aab"));
  EXPECT_TRUE(*must("a*").full_match(""));
}

TEST(Regex, EmptyMatchesAdvanceByOneCharacter) {
  // After the empty match at 0 the search must step over both bytes of é to 2, as 1 lies inside
  // the character.
  auto all = must("x*").find_all("\xC3\xA9x");
  ASSERT_TRUE(all.has_value());
  // Empty before é, "x" after it, and the empty match at the end is not repeated at 3.
  std::vector<Match> want = {{0, 0}, {2, 3}, {3, 3}};
  EXPECT_EQ(*all, want);
  auto none = must("q").find_all("");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(Regex, CapturesAndNames) {
  Regex re = must("(?P<key>\\w+)=(\\d+)?;");
  // The whole match, index 0, is not counted as a group.
  EXPECT_EQ(re.group_count(), 2u);
  EXPECT_EQ(re.group_index("key"), 1u);
  EXPECT_FALSE(re.group_index("nope").has_value());
  auto all = re.captures_all("a=1; b=;");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0][1]->in("a=1; b=;"), "a");
  EXPECT_EQ((*all)[0][2]->in("a=1; b=;"), "1");
  EXPECT_EQ((*all)[1][1]->in("a=1; b=;"), "b");
  // In `b=;` the optional group took no part, so it has no value, which differs from an empty
  // match.
  EXPECT_FALSE((*all)[1][2].has_value());
  auto one = re.captures("zz a=1;", 0);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((**one)[0], (Match{3, 7}));
}

TEST(Regex, InvalidUtf8IsAnErrorInUtfModeAndFineInByteMode) {
  std::string bad =
      "ab\xFF"
      "c";
  // The bad byte at 2 makes the call fail, rather than report that nothing matched.
  auto utf = must("c").find(bad);
  ASSERT_FALSE(utf.has_value());
  EXPECT_EQ(utf.error().kind, MatchError::Kind::InvalidUtf8);

  auto bytes = must("c", {.utf = false}).find(bad);
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ((*bytes)->start, 3u);

  // A start offset inside a character is refused, not silently misread.
  auto mid = must("a").find(
      "\xC3\xA9"
      "a",
      1);
  ASSERT_FALSE(mid.has_value());
  EXPECT_EQ(mid.error().kind, MatchError::Kind::InvalidUtf8);
  // The text has length 1, so a start of 2 lies beyond its end and is an error.
  auto past = must("a").find("a", 2);
  ASSERT_FALSE(past.has_value());
}

TEST(Regex, CaselessOption) {
  EXPECT_TRUE(*must("abc", {.caseless = true}).is_match("xABCx"));
  EXPECT_FALSE(*must("abc").is_match("xABCx"));
}

TEST(Regex, CatastrophicBacktrackingHitsTheLimitQuickly) {
  // Nested quantifiers on a long non-matching subject: exponential without a limit.
  std::string text(1 << 20, 'a');
  // The final `!` stops the two patterns anchored at both ends from matching after all the `a`s;
  // the third needs a `b`, which never occurs.
  text += '!';
  for (const char* pattern : {"^(a+)+$", "^(a|aa)+$", "(?:a*)*b"}) {
    for (bool utf : {true, false}) {
      Regex re = must(pattern, {.utf = utf});
      using Cpu = kestrove_platform::testing::ProcessCpuClock;
      auto begin = Cpu::now();
      auto got = re.is_match(text);
      auto took = Cpu::now() - begin;
      // Giving up has to show as an error, so that a caller can tell it from a plain "no match".
      ASSERT_FALSE(got.has_value()) << pattern;
      EXPECT_EQ(got.error().kind, MatchError::Kind::Limit) << pattern;
      EXPECT_LT(took, std::chrono::seconds(5)) << pattern;
    }
  }
}

TEST(Regex, SharedAcrossThreads) {
  Regex re = must("(\\d+)-(\\d+)");
  Regex copy = re;  // copies share the compiled code
  std::vector<std::thread> threads;
  // Each thread increments only its own slot, so the counters need no lock.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      std::string text = std::to_string(t) + "-" + std::to_string(t * 7);
      for (int i = 0; i < 2000; ++i) {
        // Odd threads use the copy and even ones the original, so both objects are in use at once.
        auto c = (t % 2 ? copy : re).captures(text);
        if (c && *c && (**c)[2]->in(text) == std::to_string(t * 7)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 2000) << t;
}

}  // namespace
}  // namespace kestrove_core::regex
