#pragma once
// What the surfaces read from the store's home feed and what they take from the building
// blocks, behind one small set of functions, so the surfaces name each piece in one way.
// The quit confirmation, which the store does not hold, is kept on the store object itself.

#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/AuditLogEntry.hpp"
#include "KestroveProtocol/RecorderRow.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews::surfaces {

using HomeStatusKind = KestroveBar::KestroveStore::HomeStatusKind;

HomeStatusKind homeStatusKind(const KestroveBar::KestroveStore& store);
std::string statusSubtitle(const KestroveBar::KestroveStore& store);
// Today's entries of the home feed, newest first.
std::vector<KestroveProtocol::AuditLogEntry> todayEntries(const KestroveBar::KestroveStore& store);
std::int64_t todayCheckedCount(const KestroveBar::KestroveStore& store);
std::int64_t todayAskedCount(const KestroveBar::KestroveStore& store);
// The entry the blocked-action page shows, when there is one.
std::optional<KestroveProtocol::AuditLogEntry> blockedDetailEntry(
    const KestroveBar::KestroveStore& store);

// Closes the blocked-action detail and the receipt, leaving the page as it is.
void closeDetailAndReceipt(KestroveBar::KestroveStore& store);

// Shows `text` as the store's status line.
void showMessage(KestroveBar::KestroveStore& store, const std::string& text);

// The popover's quit confirmation flag.
bool confirmQuit(const KestroveBar::KestroveStore& store);
void setConfirmQuit(KestroveBar::KestroveStore& store, bool on);

// ---- Building blocks ----

// The product mark at `points`, in `colour`.
QWidget* productMark(double points, bool slashed, const KestroveKit::Themed& colour,
                     QWidget* parent = nullptr);
// The menu-bar picture of the mark, drawn in `tint`, with a slash when asked.
QIcon menuBarIcon(bool slashed, const QColor& tint);
QIcon menuBarWaitingIcon(const QColor& tint, const QColor& dot);
QWidget* betaTag(QWidget* parent = nullptr);
QWidget* exampleDataBadge(QWidget* parent = nullptr);
QWidget* recentRow(const KestroveProtocol::RecorderRow& row, bool compact,
                   QWidget* parent = nullptr);
// `text` wrapped to at most `maxLines` lines, the last cut at a word with the whole text in
// the tool tip.
QWidget* sentenceLines(const QString& text, QFont font, int maxLines, QWidget* parent = nullptr);
// The daily receipt card for `data`, laid out at its own size.
QWidget* receiptCard(const ReceiptData& data, QWidget* parent = nullptr);
// The themed media picture `name`, or the fallback symbol when there is no file.
QWidget* mediaView(const std::string& name, const QString& label, const std::string& fallback,
                   double aspect, QWidget* parent = nullptr);

}  // namespace KestroveViews::surfaces
