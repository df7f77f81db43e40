/*
 * Turns each request from an everyday page into a widget of another area, so the pages depend on
 * plain QWidget pointers and not on the concrete classes. Most makers construct the widget
 * directly under the given parent, which then owns it. The unknown apps card and the live banner
 * are looked up by name through makeView instead, so callers test those for nullptr before placing
 * them.
 */
#include "everyday/EverydayBlocks.hpp"

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HelperCard.hpp"
#include "KestroveViews/OnboardingMedia.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews::everyday {

namespace Pal = KestroveKit::KestrovePalette;
namespace S = KestroveProtocol::UIStrings;

QWidget* makeMark(int points, QWidget* parent) {
  return new KestroveMark(points, false, Pal::accent, false, parent);
}

QWidget* makeWeekPicture(KestroveBar::KestroveStore& store, QWidget* parent) {
  return new GoldGif("wrapped", qtext(S::v4WeekTitle), "chart.bar", 1.6, parent, store.env());
}

QWidget* makeOutcomeIcon(KestroveProtocol::Outcome outcome, QWidget* parent) {
  return new OutcomeIcon(outcome, parent);
}

// The ids and the callback are moved on into the bar. Home passes an empty list with a null
// callback, while the blocked page passes one id and a real callback.
QWidget* makeStopDeleteBar(KestroveBar::KestroveStore& store, std::vector<std::string> ids,
                           bool deleteAll, std::function<void()> onDeleted, QWidget* parent) {
  return new StopDeleteBar(store, std::move(ids), deleteAll, std::move(onDeleted), parent);
}

QWidget* makeFooter(KestroveBar::KestroveStore&, QWidget* parent) {
  return new SimpleFooter(parent);
}

QWidget* makeExampleBadge(QWidget* parent) { return new ExampleDataBadge(parent); }

QWidget* makeCodeChip(const QString& code, QWidget* parent) { return new CodeChip(code, parent); }

// The card takes standard strings, so both texts are converted to UTF-8 here.
QWidget* makeHelperCard(const QString& prompt, const QString& fallback, bool compact,
                        QWidget* parent) {
  return new HelperCard(prompt.toStdString(), fallback.toStdString(), compact, parent);
}

QWidget* makeRecentRow(const KestroveProtocol::RecorderRow& row, std::function<void()> open,
                       QWidget* parent) {
  auto* shown = new RecentActivityRow(row, false, parent);
  // The click action is set after construction because the row's constructor does not take it.
  shown->setOpen(std::move(open));
  return shown;
}

QWidget* makeUnknownAgentsCard(KestroveBar::KestroveStore& store, QWidget* parent) {
  return makeView("unknown-apps", store, parent);
}

QWidget* makeLiveBanner(KestroveBar::KestroveStore& store, QWidget* parent) {
  return makeView("live-banner", store, parent);
}

// Constructed directly, so the result is never nullptr; the store is accepted but not used.
QWidget* makeTrustBadge(KestroveBar::KestroveStore&, KestroveBar::InsightsModel& insights,
                        QWidget* parent) {
  return new TrustBadge(false, nullptr, insights, parent);
}

QWidget* makeQuickActions(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel& insights,
                          QWidget* parent) {
  return new QuickActions(store, insights, parent);
}

void attachQuickSheets(QWidget* host, KestroveBar::KestroveStore&,
                       KestroveBar::InsightsModel& insights) {
  // The qualification is needed: a bare name would find this three-argument function first, hide
  // the outer one, and fail to compile with two arguments.
  KestroveViews::attachQuickSheets(host, insights);
}

}  // namespace KestroveViews::everyday
