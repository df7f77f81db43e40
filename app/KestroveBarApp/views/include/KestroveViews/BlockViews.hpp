#pragma once
// Registers the places the building blocks fill: the approval window's content, the live
// viewing banner, the close-the-apps question and the tagline footer.

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

void registerBlockViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
