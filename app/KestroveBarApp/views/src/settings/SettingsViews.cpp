// The settings area's places in the view registry.
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/KestroveTheme.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "settings/AboutView.hpp"
#include "settings/SimpleSettings.hpp"

namespace KestroveViews {

void registerSettingsViews(KestroveBar::KestroveStore& store) {
  (void)store;
  // The saved look is applied before the first window is built.
  KestroveTheme::shared().apply();
  registerView("settings", [](KestroveBar::KestroveStore& s, QWidget* parent) -> QWidget* {
    return new SimpleSettings(s, parent);
  });
  registerView("about", [](KestroveBar::KestroveStore& s, QWidget* parent) -> QWidget* {
    return new AboutView(s, parent);
  });
  registerView("phone", [](KestroveBar::KestroveStore& s, QWidget* parent) -> QWidget* {
    return new PhoneView(s, std::nullopt, parent);
  });
}

}  // namespace KestroveViews
