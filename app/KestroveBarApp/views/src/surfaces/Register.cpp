/*
 * Ties view names to factories that build the widgets, and adds a store command that exports the
 * receipt. The factories capture nothing and use the store handed to them.
 */
#include "KestroveKit/Motion.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

void registerSurfacesViews(KestroveStore& store) {
  registerView("week", [](KestroveStore& s, QWidget* parent) -> QWidget* {
    return new WeekView(s, InsightsModel::shared(), parent);
  });
  registerView("popover", [](KestroveStore& s, QWidget* parent) -> QWidget* {
    return new PopoverView(s, InsightsModel::shared(), parent);
  });
  registerView("now-protecting", [](KestroveStore&, QWidget* parent) -> QWidget* {
    return new KestroveKit::NowProtectingBanner(QString(), parent);
  });
  registerView("quick-actions", [](KestroveStore& s, QWidget* parent) -> QWidget* {
    return new QuickActions(s, InsightsModel::shared(), parent);
  });
  store.addHarnessCommand("v2-export-receipt:", [](KestroveStore& s, const std::string& target) {
    // An empty target becomes nullopt, which lets exportReceiptPNG choose the destination; an
    // empty string would make it give up.
    exportReceiptPNG(s, target.empty() ? std::nullopt : std::optional(target));
  });
}

}  // namespace KestroveViews
