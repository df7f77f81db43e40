#include "KestroveViews/ViewRegistry.hpp"

#include <map>

#include "KestroveViews/BlockViews.hpp"
#include "KestroveViews/EverydayViews.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/FirstRun.hpp"
#include "KestroveViews/HarnessCapture.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/TimelineViews.hpp"

namespace KestroveViews {
namespace {

std::map<std::string, ViewFactory, std::less<>>& factories() {
  static std::map<std::string, ViewFactory, std::less<>> table;
  return table;
}

}  // namespace

void registerView(std::string name, ViewFactory factory) {
  factories()[std::move(name)] = std::move(factory);
}

QWidget* makeView(std::string_view name, KestroveBar::KestroveStore& store, QWidget* parent) {
  auto& table = factories();
  const auto found = table.find(name);
  if (found == table.end() || !found->second) return nullptr;
  return found->second(store, parent);
}

bool hasView(std::string_view name) { return factories().contains(name); }

void registerAllViews(KestroveBar::KestroveStore& store) {
  // Every call registers again: the factories replace themselves, and the harness rows belong to
  // the store given, so a second store (a test's) gets its own rows too.
  // Each area's registration, one line per area.
  registerBlockViews(store);
  registerEverydayViews(store);
  registerExpertViews(store);
  registerTimelineViews(store);
  registerSettingsViews(store);
  registerSurfacesViews(store);
  registerFirstRunViews(store);
  registerHarnessViews(store);
}

}  // namespace KestroveViews
