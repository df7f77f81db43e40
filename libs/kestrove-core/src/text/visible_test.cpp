/*
 * Pins the output of visible and keep_ends, mostly as whole strings. The first test covers the
 * marks for hidden characters and broken bytes, the second the shortening of text over a limit,
 * and the third a byte range that has to stay in view. A limit counts characters of the input, not
 * bytes or the marks that replace them, so a result can be longer than its limit.
 */
#include "kestrove_core/text/visible.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrove_core::text {
namespace {

TEST(Visible, HiddenCharactersBecomeMarks) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xff"
  // followed directly by b would be read as one escape. The NUL row passes a length, since the
  // string would otherwise end at the NUL.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text and spaces", "rm -rf ./build  # ok", "rm -rf ./build  # ok"},
      {"escape sequence that erases the line",
       "sudo rm -rf /srv/data #\x1b[2K\rAction: sudo ls /root",
       "sudo rm -rf /srv/data #⟨ESC⟩[2K⟨CR⟩Action: sudo ls /root"},
      {"line feed and tab", "a\nb\tc", "a⟨LF⟩b⟨TAB⟩c"},
      {"NUL inside", std::string("a\0b", 3), "a⟨NUL⟩b"},
      {"DEL and a C1 control", "x\x7fy\xc2\x9bz", "x⟨DEL⟩y⟨U+009B⟩z"},
      {"bidi override",
       "ls \xe2\x80\xae"
       "txt.exe",
       "ls ⟨U+202E⟩txt.exe"},
      {"bidi isolates",
       "\xe2\x81\xa6"
       "a"
       "\xe2\x81\xa9",
       "⟨U+2066⟩a⟨U+2069⟩"},
      {"zero-width space and joiner", "r\xe2\x80\x8bm\xe2\x80\x8d", "r⟨U+200B⟩m⟨U+200D⟩"},
      {"byte order mark", "\xef\xbb\xbfx", "⟨U+FEFF⟩x"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a⟨U+2028⟩b"},
      {"tag character", "a\xf3\xa0\x80\x81", "a⟨U+E0001⟩"},
      {"Hangul filler",
       "a\xe3\x85\xa4"
       "b",
       "a⟨U+3164⟩b"},
      {"letters and emoji are kept", "caf\xc3\xa9 \xe2\x9c\x85 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "caf\xc3\xa9 \xe2\x9c\x85 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"byte that is not UTF-8",
       "a\xff"
       "b",
       "a⟨0xFF⟩b"},
      {"cut-off sequence", "a\xe2\x80", "a⟨0xE2⟩⟨0x80⟩"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.want) << c.name;
}

TEST(Visible, LongTextKeepsStartAndEndAndCountsWhatIsLeftOut) {
  const std::string tail = "; sudo rm -rf /srv/data";
  // The tail has 23 characters. A limit of 120 keeps 80 at the start and 40 at the end, so the
  // tail survives whole and 10,000 - 120 = 9,880 are left out.
  const std::string text = "echo " + std::string(9'972, 'a') + tail;  // 10,000 characters
  ASSERT_EQ(text.size(), 10'000u);
  const std::string shown = visible(text, 120);
  EXPECT_EQ(shown.substr(0, 9), "echo aaaa");
  EXPECT_NE(shown.find("sudo rm -rf /srv/data"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" … 9,880 more characters … "), std::string::npos) << shown;
  // The kept characters are all ASCII, one byte each, so only the mark adds to the 120.
  EXPECT_EQ(shown.size(), 120 + std::string(" … 9,880 more characters … ").size());

  // Counted in characters, not bytes; hidden characters in the kept parts are still marked.
  EXPECT_EQ(visible("\x1b" + std::string(20, 'x') + "\xc3\xa9\xc3\xa9\r", 6),
            "⟨ESC⟩xxx … 18 more characters … \xc3\xa9⟨CR⟩");
  // A text of exactly the limit stays whole. With one more character, 4 are kept at the start and
  // 2 at the end, and the single one left out takes the singular word.
  EXPECT_EQ(visible("abcdef", 6), "abcdef");
  EXPECT_EQ(visible("abcdefg", 6), "abcd … 1 more character … fg");
  // Each NUL counts as one character against the limit, however long its mark is: 2 at the start,
  // 1 at the end.
  EXPECT_EQ(visible(std::string(10'000, '\0'), 3), "⟨NUL⟩⟨NUL⟩ … 9,997 more characters … ⟨NUL⟩");

  // Shortening alone keeps line ends and everything else as they are.
  EXPECT_EQ(keep_ends("a\nbcdefg\xc3\xa9", 6), "a\nbc … 3 more characters … g\xc3\xa9");
  EXPECT_EQ(keep_ends("a\nb", 6), "a\nb");
}

// With a limit of 60 the part's share is 30, and it gets 3 characters of context on each side if
// it fits with them. What the part leaves unused is divided between start and end, a third of it,
// rounded down, going to the end.
TEST(Visible, AGivenPartStaysInViewBetweenStartAndEnd) {
  const std::string harmless_a(200, 'a');
  const std::string harmless_b(200, 'b');
  const std::string danger = "sudo rm -rf /srv/data";
  // The part covers characters 200 to 220 of 422. With its context it uses 27, which leaves 33: 22
  // at the start and 11 at the end.
  const std::string middle = harmless_a + danger + ";" + harmless_b;
  // At 222 characters this is over the share of 30, so its first 20 and last 10 are kept, and the
  // edges get 20 and 10.
  const std::string long_part = "sudo rm -rf " + std::string(200, 'x') + " /srv/data";
  const std::string controls = "rm -rf /srv #\x1b[2K\rls";
  // Each é takes two bytes, so byte 101 is the second byte of the first one and the span of 3 ends
  // on the first byte of the other. Both must come out whole.
  const std::string accented = std::string(100, 'a') + "\xc3\xa9t\xc3\xa9" + std::string(100, 'b');
  struct Case {
    const char* name;
    std::string text;
    // Offset and length are in bytes, while the counts in the marks are characters.
    ByteSpan keep;
    std::string want;
  } cases[] = {
      {"part at the start is kept as the start",
       danger + harmless_a,
       {0, danger.size()},
       visible(danger + harmless_a, 60)},
      {"part inside the end is kept as the end",
       harmless_a + danger,
       {205, 16},
       visible(harmless_a + danger, 60)},
      {"part reaching into the end is kept whole",
       harmless_a + danger,
       {200, danger.size()},
       std::string(24, 'a') + " … 173 more characters … aaa" + danger},
      {"part in the middle with a little text on each side",
       middle,
       {200, danger.size()},
       std::string(22, 'a') + " … 175 more characters … aaa" + danger +
           ";bb … 187 more characters … " + std::string(11, 'b')},
      {"part longer than its share keeps its own start and end",
       harmless_a + long_part + harmless_b,
       {200, long_part.size()},
       std::string(20, 'a') + " … 180 more characters … sudo rm -rf " + std::string(8, 'x') +
           " … 192 more characters …  /srv/data … 190 more characters … " + std::string(10, 'b')},
      {"controls inside the part are marked",
       harmless_a + controls + harmless_b,
       {200, controls.size()},
       std::string(23, 'a') +
           " … 174 more characters … aaarm -rf /srv #⟨ESC⟩[2K⟨CR⟩lsbbb"
           " … 186 more characters … " +
           std::string(11, 'b')},
      {"part starting inside a character keeps the whole character",
       accented,
       {101, 3},
       std::string(34, 'a') +
           " … 63 more characters … aaa\xc3\xa9t\xc3\xa9"
           "bbb … 80 more characters … " +
           std::string(17, 'b')},
      {"part outside the text is ignored", middle, {middle.size(), 5}, visible(middle, 60)},
      {"empty part is ignored", middle, {200, 0}, visible(middle, 60)},
      {"short text is whole", danger, {5, 2}, danger},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.text, 60, c.keep), c.want) << c.name;
  // Without the part, the middle of the command is lost: the reason the part is passed.
  EXPECT_EQ(visible(middle, 60).find("rm -rf"), std::string::npos);
}

}  // namespace
}  // namespace kestrove_core::text
