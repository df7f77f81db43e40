#include "everyday/EverydayBlocks.hpp"

#include <QVBoxLayout>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HelperCard.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "everyday/EverydaySymbol.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews::everyday {

namespace P = KestroveKit::KestrovePalette;
namespace S = KestroveProtocol::UIStrings;

QWidget* makeMark(int points, QWidget* parent) {
  return new KestroveMark(points, false, P::accent, false, parent);
}

QAbstractButton* makeBigButton(const QString& title, const std::string& symbolName, BigStyle style,
                               std::function<void()> action, QWidget* parent) {
  BigButton::Style big = BigButton::Style::gold;
  switch (style) {
    case BigStyle::gold:
      big = BigButton::Style::gold;
      break;
    case BigStyle::plain:
      big = BigButton::Style::plain;
      break;
    case BigStyle::stop:
      big = BigButton::Style::stop;
      break;
    case BigStyle::destructive:
      big = BigButton::Style::del;
      break;
  }
  return new BigButton(title, symbolName, big, false, std::move(action), parent);
}

QWidget* makeWeekPicture(QWidget* parent) {
  auto* box = new KestroveKit::Glass(14, false, parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(new EverydaySymbolView("chart.bar", P::accent, 40, box), 0, Qt::AlignHCenter);
  column->addWidget(
      new KestroveKit::KitLabel(qtext(S::v4WeekTitle),
                                KestroveKit::styleFont(KestroveKit::TextStyle::headline), P::text,
                                1.0, box),
      0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* makeOutcomeIcon(KestroveProtocol::Outcome outcome, QWidget* parent) {
  return new OutcomeIcon(outcome, parent);
}

QWidget* makeStopDeleteBar(KestroveBar::KestroveStore& store, std::vector<std::string> ids,
                           bool deleteAll, std::function<void()> onDeleted, QWidget* parent) {
  return new StopDeleteBar(store, std::move(ids), deleteAll, std::move(onDeleted), parent);
}

QWidget* makeFooter(KestroveBar::KestroveStore&, QWidget* parent) {
  return new SimpleFooter(parent);
}

QWidget* makeExampleBadge(QWidget* parent) { return new ExampleDataBadge(parent); }

QWidget* makeCodeChip(const QString& code, QWidget* parent) { return new CodeChip(code, parent); }

QWidget* makeHelperCard(const QString& prompt, const QString& fallback, bool compact,
                        QWidget* parent) {
  return new HelperCard(prompt.toStdString(), fallback.toStdString(), compact, parent);
}

QWidget* makeRecentRow(const KestroveProtocol::RecorderRow& row, QWidget* parent) {
  return new RecentActivityRow(row, false, parent);
}

QWidget* makeUnknownAgentsCard(KestroveBar::KestroveStore& store, QWidget* parent) {
  return makeView("unknown-apps", store, parent);
}

QWidget* makeLiveBanner(KestroveBar::KestroveStore& store, QWidget* parent) {
  return makeView("live-banner", store, parent);
}

QWidget* makeTrustBadge(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel&,
                        QWidget* parent) {
  return makeView("trust-badge", store, parent);
}

QWidget* makeQuickActions(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel&,
                          QWidget* parent) {
  return makeView("quick-actions", store, parent);
}

void attachQuickSheets(QWidget*, KestroveBar::KestroveStore&, KestroveBar::InsightsModel&) {}

}  // namespace KestroveViews::everyday
