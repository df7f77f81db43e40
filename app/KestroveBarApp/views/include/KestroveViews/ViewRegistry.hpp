#pragma once
// The places the surfaces (main window, popover, approval window, log window) host are filled by
// factories each area registers, so a surface never needs to know every page it can show.
// A place with no factory stays empty: the main window then shows only the page's title.

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// Builds the view for one place, owned by `parent`.
using ViewFactory = std::function<QWidget*(KestroveBar::KestroveStore& store, QWidget* parent)>;

// Names are the page raw names ("home", "activity", "settings", …) for pages, and a plain word
// for other places ("approval", "onboarding", "consent", "live-banner", "undo-toast", …).
// A later registration for the same name replaces the earlier one.
void registerView(std::string name, ViewFactory factory);

// The view for `name`, or nullptr when no area has registered one.
QWidget* makeView(std::string_view name, KestroveBar::KestroveStore& store, QWidget* parent);

// Whether some area has registered `name`.
bool hasView(std::string_view name);

// Registers every area's views, and their harness rows on `store`; the program calls it once
// before it builds a window. Each area adds its own one-line call in ViewRegistry.cpp.
void registerAllViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
