/*
 * Table tests for reading a saved window size and for fitting a window, with its frame, into a
 * screen. Each row carries a name that is shown when it fails.
 */
#include "KestroveBar/WindowSize.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(WindowSize, SavedSizesOpenAtLeastAtTheMinimum) {
  const QSize minimum(960, 640);
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    QSize expected;
  };
  // Unreadable text and readable but extreme numbers take different paths: `-5x-5` is read and
  // then raised to the minimum, `50000` is read and cut to 16384, but `99999999999` fits no int,
  // so the whole text is dropped.
  const Case cases[] = {
      {"nothing saved", std::nullopt, minimum},
      {"a larger size", "1400x900", {1400, 900}},
      {"smaller than the minimum", "800x300", minimum},
      {"one side small", "1200x500", {1200, 640}},
      {"no separator", "1400", minimum},
      {"not numbers", "widexhigh", minimum},
      {"trailing junk", "1400x900px", minimum},
      {"negative", "-5x-5", minimum},
      {"too long to be a number", "99999999999x700", minimum},
      {"beyond any screen", "50000x700", {16384, 700}},
      {"empty", "", minimum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(savedWindowSize(c.saved, minimum), c.expected);
  }
  // What `windowSizeText` writes must read back unchanged when it is within the limits.
  EXPECT_EQ(savedWindowSize(windowSizeText({1234, 777}), minimum), QSize(1234, 777));
}

TEST(WindowSize, AWindowKeepsInsideASmallScreen) {
  const QSize minimum(960, 560);
  struct Case {
    const char* name;
    QRect area;
    QSize expected;
  };
  // The frame takes 4 across and 30 down: a 960x560 area leaves 956x530, and 536 high leaves 506.
  // On the narrow screen only the width shrinks, to 796, because 870 of height is more than the
  // 560 wanted.
  const Case cases[] = {
      {"a screen with room", {0, 0, 1440, 900}, minimum},
      {"a screen as large as the window", {0, 0, 960, 560}, {956, 530}},
      {"a panel takes the top", {0, 24, 960, 536}, {956, 506}},
      {"a narrow screen", {0, 0, 800, 900}, {796, 560}},
      {"no screen known", {}, minimum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withinScreen(minimum, c.area, QSize(4, 30)), c.expected);
  }
}

}  // namespace
}  // namespace KestroveBar
