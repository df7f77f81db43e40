#include "kestrove_core/text/visible.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrove_core::text {
namespace {

TEST(Visible, HiddenCharactersBecomeMarks) {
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
  const std::string text = "echo " + std::string(9'972, 'a') + tail;  // 10,000 characters
  ASSERT_EQ(text.size(), 10'000u);
  const std::string shown = visible(text, 120);
  EXPECT_EQ(shown.substr(0, 9), "echo aaaa");
  EXPECT_NE(shown.find("sudo rm -rf /srv/data"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" … 9,880 more characters … "), std::string::npos) << shown;
  EXPECT_EQ(shown.size(), 120 + std::string(" … 9,880 more characters … ").size());

  // Counted in characters, not bytes; hidden characters in the kept parts are still marked.
  EXPECT_EQ(visible("\x1b" + std::string(20, 'x') + "\xc3\xa9\xc3\xa9\r", 6),
            "⟨ESC⟩xxx … 18 more characters … \xc3\xa9⟨CR⟩");
  EXPECT_EQ(visible("abcdef", 6), "abcdef");
  EXPECT_EQ(visible("abcdefg", 6), "abcd … 1 more character … fg");
  EXPECT_EQ(visible(std::string(10'000, '\0'), 3), "⟨NUL⟩⟨NUL⟩ … 9,997 more characters … ⟨NUL⟩");

  // Shortening alone keeps line ends and everything else as they are.
  EXPECT_EQ(keep_ends("a\nbcdefg\xc3\xa9", 6), "a\nbc … 3 more characters … g\xc3\xa9");
  EXPECT_EQ(keep_ends("a\nb", 6), "a\nb");
}

}  // namespace
}  // namespace kestrove_core::text
