/*
 * Checks that preferences land in the INI file under the given home and that a later object reads
 * them back by type, with the theme following its stored text.
 */
#include "KestroveBar/UserDefaults.hpp"

#include <gtest/gtest.h>

#include "BarTestSupport.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

TEST(UserDefaults, LiveUnderHomeAndKeepTheirTypes) {
  auto home = freshDir("defaults");
  auto env = P::Env::fixed({{"HOME", home}}, "/nowhere");
  {
    // The inner block ends this object before the file is looked for and a second object opens it.
    UserDefaults d(env);
    EXPECT_EQ(d.boolean("talkPreview"), std::nullopt);
    // With nothing stored, the theme is not white.
    EXPECT_FALSE(d.whiteTheme());
    d.setBoolean("talkPreview", true);
    d.setText("theme", "white");
    d.setText("localHelperOff", "yes");
  }
  EXPECT_TRUE(std::filesystem::exists(home + "/Library/Preferences/com.tessiva.kestrove.ini"));
  UserDefaults again(env);
  EXPECT_EQ(again.boolean("talkPreview"), true);
  EXPECT_EQ(again.boolean("localHelperOff"), std::nullopt);  // a word, not a boolean
  EXPECT_TRUE(again.whiteTheme());
  again.setText("theme", "dark");
  EXPECT_FALSE(again.whiteTheme());
}

}  // namespace
}  // namespace KestroveBar
