#pragma once
// The building blocks of other areas that the everyday pages place, made in one spot so each
// page reads as its layout. Blocks that another area fills as a place of the view registry may
// be missing; their makers then answer nullptr and the page leaves the spot out.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "KestroveProtocol/Outcome.hpp"
#include "KestroveProtocol/RecorderRow.hpp"

namespace KestroveBar {
class InsightsModel;
class KestroveStore;
}  // namespace KestroveBar

namespace KestroveViews::everyday {

// The product mark at `points`, in the accent colour, not slashed.
QWidget* makeMark(int points, QWidget* parent);
// The week picture: the "wrapped" animation, or its chart symbol when it is missing.
QWidget* makeWeekPicture(KestroveBar::KestroveStore& store, QWidget* parent);
QWidget* makeOutcomeIcon(KestroveProtocol::Outcome outcome, QWidget* parent);
QWidget* makeStopDeleteBar(KestroveBar::KestroveStore& store, std::vector<std::string> ids,
                           bool deleteAll, std::function<void()> onDeleted, QWidget* parent);
QWidget* makeFooter(KestroveBar::KestroveStore& store, QWidget* parent);
QWidget* makeExampleBadge(QWidget* parent);
QWidget* makeCodeChip(const QString& code, QWidget* parent);
QWidget* makeHelperCard(const QString& prompt, const QString& fallback, bool compact,
                        QWidget* parent);
// A recent recorder row; a click on it runs `open`.
QWidget* makeRecentRow(const KestroveProtocol::RecorderRow& row, std::function<void()> open,
                       QWidget* parent);
QWidget* makeUnknownAgentsCard(KestroveBar::KestroveStore& store, QWidget* parent);
QWidget* makeLiveBanner(KestroveBar::KestroveStore& store, QWidget* parent);
QWidget* makeTrustBadge(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel& insights,
                        QWidget* parent);
QWidget* makeQuickActions(KestroveBar::KestroveStore& store, KestroveBar::InsightsModel& insights,
                          QWidget* parent);
// Shows the quick sheet the insights model names over `host`, for as long as it names one.
void attachQuickSheets(QWidget* host, KestroveBar::KestroveStore& store,
                       KestroveBar::InsightsModel& insights);

}  // namespace KestroveViews::everyday
