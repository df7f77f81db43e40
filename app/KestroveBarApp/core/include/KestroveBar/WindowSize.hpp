#pragma once
// The main window's size as the user left it, kept in the user defaults as "WIDTHxHEIGHT".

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

}  // namespace KestroveBar
