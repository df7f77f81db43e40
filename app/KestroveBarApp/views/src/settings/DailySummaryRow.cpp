/*
 * Shows a switch for the daily summary, a button that sends one now and a short message beside it,
 * all backed by the insights model. User actions only call the model; the row's state is read back
 * in sync(), which runs once at construction and then on the model's changed signal.
 */
#include <QFontMetrics>
#include <QVBoxLayout>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;
using settings::qs;

// The handlers test insights_ before each use, so the row does nothing when it is null.
DailySummaryRow::DailySummaryRow(KestroveBar::InsightsModel& insights, QWidget* parent)
    : QWidget(parent), insights_(&insights) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  toggle_ = new settings::SwitchRow(
      qs(UI::v4DailySummary), qs(UI::v4DailySummaryWhy),
      {styleFont(TextStyle::title3), styleFont(TextStyle::callout), 2},
      [this](bool on) {
        if (insights_) insights_->setSummary(on);
      },
      this);
  toggle_->setObjectName(QStringLiteral("dailySummarySwitch"));
  column->addWidget(toggle_);

  auto* line = settings::row(10);
  auto* send = new KestroveKit::TextButton(
      qs(UI::v4SendNow), styleFont(TextStyle::callout, QFont::DemiBold), Pal::link, 1.0, false,
      [this] {
        if (insights_) insights_->sendSummaryNow();
      },
      this);
  send->setObjectName(QStringLiteral("sendSummaryNow"));
  line->addWidget(send, 0, Qt::AlignVCenter);
  message_ =
      new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::paused, 1.0, this);
  message_->setObjectName(QStringLiteral("summaryMessage"));
  // Wrapping lets an answer use the two lines that the height cap below allows: at a line spacing
  // of 15 pixels the cap is 30.
  message_->setWordWrap(true);
  // At most two lines; a longer answer is cut.
  message_->setMaximumHeight(QFontMetrics(message_->font()).lineSpacing() * 2);
  line->addWidget(message_, 1, Qt::AlignVCenter);
  // While the message is hidden this spacer takes up the spare width and keeps the button at the
  // left; once shown, the message has stretch 1 and gets that width.
  line->addStretch(0);
  column->addLayout(line);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The row's height depends on its width, since narrower text wraps onto more lines.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  connect(&insights, &KestroveBar::InsightsModel::changed, this, [this] { sync(); });
  sync();
}

void DailySummaryRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Asks the model on each showing and leaves the widgets alone; they change only through sync().
  if (insights_) insights_->load(false);
}

void DailySummaryRow::sync() {
  if (!insights_) return;
  toggle_->setOn(insights_->summaryOn());
  const auto& message = insights_->summaryMessage();
  // No message hides the label and also empties it, so an old answer does not linger.
  message_->setVisible(message.has_value());
  message_->setText(message ? qs(*message) : QString());
}

}  // namespace KestroveViews
