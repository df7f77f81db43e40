#pragma once
// Registers the places the building blocks fill: the approval window's content and the live
// viewing banner.

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

void registerBlockViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
