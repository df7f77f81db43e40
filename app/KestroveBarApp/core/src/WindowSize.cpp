/*
 * Turns a window size into text such as `1400x900` and back, and fits a size to the screen. Text
 * that cannot be read gives the minimum size.
 */
#include "KestroveBar/WindowSize.hpp"

#include <algorithm>
#include <charconv>

namespace KestroveBar {

namespace {
constexpr int kLargest = 16384;

std::optional<int> whole(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: `900px` stops early and is refused, as is a value too
  // large for an int.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}
}  // namespace

QSize savedWindowSize(const std::optional<std::string>& saved, QSize minimum) {
  if (!saved) return minimum;
  const std::string_view text(*saved);
  const auto x = text.find('x');
  if (x == std::string_view::npos) return minimum;
  auto w = whole(text.substr(0, x));
  auto h = whole(text.substr(x + 1));
  if (!w || !h) return minimum;
  // Each side is limited alone: with a minimum of 960x640, `1200x500` opens at 1200x640.
  return {std::clamp(*w, minimum.width(), kLargest), std::clamp(*h, minimum.height(), kLargest)};
}

QSize withinScreen(QSize size, QRect area, QSize frame) {
  if (area.isEmpty()) return size;
  // The frame is taken off first, and the result may be below the minimum size; at least 1 is left
  // per side.
  return size.boundedTo(
      QSize(std::max(1, area.width() - frame.width()), std::max(1, area.height() - frame.height())));
}

std::string windowSizeText(QSize size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace KestroveBar
