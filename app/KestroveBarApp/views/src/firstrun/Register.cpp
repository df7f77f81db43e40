// The first-run places the surfaces host, and the settings page's permissions card.
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/FirstRun.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

void registerFirstRunViews(KestroveBar::KestroveStore& /*store*/) {
  registerView("onboarding", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new OnboardingView(store, parent);
  });
  registerView("consent", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new ConsentView(store, parent);
  });
  // The health page shows the section with the advanced-protection card.
  registerView("mac-setup", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new SetupView(store, true, parent);
  });
  // The settings page's card: "Set up" on the phone row opens the phone page.
  registerView("permissions", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    auto* s = &store;
    return new PermissionsPanel(
        permissionsSeams(store), [s] { s->setPage(KestroveProtocol::KestrovePage::phone); },
        parent);
  });
}

}  // namespace KestroveViews
