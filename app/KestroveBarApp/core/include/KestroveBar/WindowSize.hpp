#pragma once
// The main window's size as the user left it, kept in the user defaults as "WIDTHxHEIGHT".

#include <QRect>
#include <QSize>
#include <optional>
#include <string>

namespace KestroveBar {

// The smallest main window every page is laid out for, and the size it opens at first: short
// enough for a 1280x600 screen with its panel (the pages scroll).
inline constexpr QSize kMainWindowMinimum{960, 560};

// The size to open at: the saved one when it reads as two whole numbers, grown to `minimum`
// and kept below a size no screen has (a damaged value must not open a window nobody can
// move); otherwise `minimum`.
QSize savedWindowSize(const std::optional<std::string>& saved, QSize minimum);
std::string windowSizeText(QSize size);

// `size` for a window on a screen whose free part is `area` and whose frame (title bar and
// borders) adds `frame` to it: no larger than the free part, so a small screen shows the whole
// window, its title bar and its foot included (the pages scroll within it).
QSize withinScreen(QSize size, QRect area, QSize frame);

}  // namespace KestroveBar
