/*
 * Ties each everyday place name to a factory that builds its widget. A factory gets the store and
 * the parent at the time the view is wanted, so it reads the state of that moment. The insights
 * views all use the one shared model, which is how an app chosen on a report card reaches the rest
 * of the program.
 */
#include "KestroveViews/EverydayViews.hpp"

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/EverydayActivity.hpp"
#include "KestroveViews/EverydayBlocked.hpp"
#include "KestroveViews/EverydayHome.hpp"
#include "KestroveViews/EverydayShareCards.hpp"
#include "KestroveViews/EverydayWeek.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayShare.hpp"

namespace KestroveViews {

using KestroveBar::InsightsModel;
using KestroveBar::KestroveStore;

// Only registers the factories; no page is built here.
void registerEverydayViews(KestroveStore& store) {
  (void)store;
  registerView(kHomePlace, [](KestroveStore& s, QWidget* parent) -> QWidget* {
    // Whether the window is in the background changes nothing the page draws.
    return new SimpleHome(s, true, InsightsModel::shared(), parent);
  });
  registerView(kBlockedPlace, [](KestroveStore& s, QWidget* parent) -> QWidget* {
    auto entry = s.blockedDetailEntry();
    // With no blocked entry to show there is no page, so a caller of this factory has to accept
    // null.
    if (!entry) return nullptr;
    return new SimpleBlocked(s, std::move(*entry), parent);
  });
  registerView(kUndoToastPlace, [](KestroveStore& s, QWidget* parent) -> QWidget* {
    return new UndoToast(s, parent);
  });
  registerView(kSimpleActivityPlace, [](KestroveStore& s, QWidget* parent) -> QWidget* {
    return new SimpleActivity(s, parent);
  });
  registerView(kWeekFiguresPlace, [](KestroveStore&, QWidget* parent) -> QWidget* {
    return new WeekFigureRow(InsightsModel::shared(), parent);
  });
  registerView(kWeekSavePlace, [](KestroveStore& s, QWidget* parent) -> QWidget* {
    // The picture is made without a parent; WeekSaveRow adopts it and fixes its size.
    return new WeekSaveRow(InsightsModel::shared(), everyday::shareAction(s),
                           everyday::makeWeekPicture(s, nullptr), parent);
  });
  registerView(kWeekReportsPlace, [](KestroveStore&, QWidget* parent) -> QWidget* {
    return new WeekReportGrid(InsightsModel::shared(), parent);
  });
  registerView(kWeekShareCardPlace, [](KestroveStore&, QWidget* parent) -> QWidget* {
    const auto& data = InsightsModel::shared().data();
    // Before the first report the card is built from empty data, so it shows zero figures and no
    // agents. The card copies what it needs while being constructed, so the temporary from
    // value_or may end with this statement.
    return new WeekShareCard(data.value_or(KestroveBar::InsightsData{}), parent);
  });
}

}  // namespace KestroveViews
