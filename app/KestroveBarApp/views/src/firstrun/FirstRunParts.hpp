#pragma once
// What the first-run views take from the rest of the app, gathered in one place: the
// building blocks of the everyday pages (big buttons, the product mark, the
// media slot, the outcome pill, the made-in mark, the advanced-protection card) and the store
// operations of the guide.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/AgentInstallStatus.hpp"
#include "KestroveProtocol/CheckOutcome.hpp"
#include "KestroveProtocol/Outcome.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "blocks/BlockSymbols.hpp"

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews::FirstRun {

QString text(std::string_view s);

// The product mark at `points`, in the accent colour, not slashed.
QWidget* productMark(int points, QWidget* parent);
// The animated foil product mark at `points`, not slashed.
QWidget* foilMark(int points, bool active, QWidget* parent);
// The onboarding media slot for `name` with its caption.
QWidget* onboardingMedia(const KestroveBar::KestroveStore& store, const std::string& name,
                         const QString& caption, QWidget* parent);
// The greeting's "What can go wrong?" part: its clip when one ships; otherwise the caption
// and the five risks as text, since a second product mark would say nothing.
QWidget* onboardingRisks(const KestroveBar::KestroveStore& store, QWidget* parent);
// The outcome pill for a verdict.
QWidget* decisionPill(KestroveProtocol::Outcome outcome, QWidget* parent);
// The made-in mark of the footers.
QWidget* madeInMark(QWidget* parent);
// The advanced-protection card.
QWidget* advancedProtectionCard(QWidget* parent);

// The guide's store operations.
std::vector<KestroveProtocol::AgentInstallRow> onboardingAppRows(
    const KestroveBar::KestroveStore& store);
void prepareOnboardingSelection(KestroveBar::KestroveStore& store);
void setOnboardingStep(KestroveBar::KestroveStore& store, int step);
// Puts the harmless test to the program: reading the SSH key, judged, never run.
void tryIt(KestroveBar::KestroveStore& store);
std::optional<KestroveProtocol::CheckOutcome> checkOutcome(const KestroveBar::KestroveStore& store);
void openSetupLink(KestroveBar::KestroveStore& store, const std::string& link);

}  // namespace KestroveViews::FirstRun
