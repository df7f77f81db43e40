/*
 * Shows and controls screen snapshots and live viewing in two widgets, a settings card and a
 * banner, that work on one ScreenModel. Clicks go to the model; its changed signal then makes each
 * widget's sync read the state afresh and set switches, texts and visibility. The two widgets do
 * not know each other, so a viewing stopped in one disappears from the other through the model.
 * Button callbacks hold a guarded pointer that becomes null when the model is destroyed, while
 * sync uses a plain reference and needs the model alive.
 */
#include "KestroveViews/ScreenCard.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "BlockText.hpp"
#include "KestroveBar/ScreenModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;

// Rounds down at both steps: the fraction of a second is floored, and the format drops the
// seconds. A viewing that ends at 21:07:59 therefore reads "21:07". Hours are local and have two
// digits, as in "09:07".
QString screenClock(double unixSeconds) {
  const auto seconds = static_cast<qint64>(std::floor(unixSeconds));
  return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(QStringLiteral("HH:mm"));
}

namespace {

// The 8-pt accent dot of a running viewing.
class LiveDot : public QWidget {
 public:
  explicit LiveDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The colour is looked up for this widget on each paint and not stored.
    p.setBrush(KestroveKit::colour(Pal::accent, this));
    p.drawEllipse(QRectF(rect()));
  }
};

// "OPTIONAL": bold 10 pt, spaced, in a faint rounded outline.
class OptionalBadge : public QWidget {
 public:
  explicit OptionalBadge(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // Measures with the same font that paintEvent draws with, letter spacing included. The extra 10
  // and 2 leave about 5 pixels on each side and 1 above and below, as the text is centred. Under
  // the fixed size policy this hint is the actual size.
  QSize sizeHint() const override {
    const QFontMetrics fm(badgeFont());
    return {fm.horizontalAdvance(qs(UI::v5Optional)) + 10, fm.height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KestroveKit::strokeRoundedInside(p, QRectF(rect()), 4,
                                     KestroveKit::colour(Pal::text, this, 0.3), 1);
    p.setFont(badgeFont());
    p.setPen(KestroveKit::colour(Pal::text, this, 0.7));
    p.drawText(rect(), Qt::AlignCenter, qs(UI::v5Optional));
  }

 private:
  // Shared by measuring and painting; with two different fonts the word could outgrow its outline.
  static QFont badgeFont() {
    QFont font = KestroveKit::systemFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
  }
};

// A switch with its title, badge and explanation beside it.
KestroveKit::Switch* featureRow(std::string_view title, std::string_view why, QWidget* parent,
                                QVBoxLayout* into) {
  // The layouts end up inside the given column while the widgets belong to the parent, so the
  // parent must be the widget that column lays out. The switch comes back unconnected, and the
  // caller ties it to the model.
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* toggle = new KestroveKit::Switch({}, parent);
  // The switch itself has an empty label, as the title is a separate widget beside it, so a screen
  // reader needs the name set here.
  toggle->setAccessibleName(qs(title));
  // Aligned to the top so that the switch stays beside the title when the explanation wraps over
  // several lines.
  row->addWidget(toggle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(
      new KitLabel(qs(title), KestroveKit::systemFont(15, QFont::DemiBold), Pal::text, 1.0, parent),
      0, Qt::AlignVCenter);
  heading->addWidget(new OptionalBadge(parent), 0, Qt::AlignVCenter);
  heading->addStretch(1);
  texts->addLayout(heading);
  auto* explanation = new KitLabel(qs(why), KestroveKit::systemFont(12), Pal::paused, 1.0, parent);
  explanation->setWordWrap(true);
  texts->addWidget(explanation);
  row->addLayout(texts, 1);
  into->addLayout(row);
  return toggle;
}

}  // namespace

// ---- ScreenSettingsCard ----

ScreenSettingsCard::ScreenSettingsCard(KestroveBar::ScreenModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new KestroveKit::Glass(12, false, this);
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(14);
  column->addWidget(new KestroveKit::SectionLabel(qs(UI::v5Screen), false, card));

  QPointer<KestroveBar::ScreenModel> guard(&model);
  snapshots_ = featureRow(UI::v5Snapshots, UI::v5SnapshotsWhy, card, column);
  // Only the person's clicks change the switches; the model's values come back through sync.
  connect(snapshots_, &QAbstractButton::clicked, this, [guard](bool on) {
    if (guard) guard->setSnapshots(on);
  });
  column->addWidget(new KestroveKit::Hairline(card));
  live_ = featureRow(UI::v5Live, UI::v5LiveWhy, card, column);
  connect(live_, &QAbstractButton::clicked, this, [guard](bool on) {
    if (guard) guard->setLive(on);
  });

  // Dot, text and stop button share one widget, so sync can show or hide them in a single step.
  liveRow_ = new QWidget(card);
  auto* live = new QHBoxLayout(liveRow_);
  live->setContentsMargins(0, 0, 0, 0);
  live->setSpacing(10);
  live->addWidget(new LiveDot(liveRow_), 0, Qt::AlignVCenter);
  // Empty at first; sync writes the text once a viewing has an end time.
  liveLabel_ = new KitLabel(QString(), KestroveKit::systemFont(13, QFont::DemiBold), Pal::text, 1.0,
                            liveRow_);
  liveLabel_->setWordWrap(true);
  live->addWidget(liveLabel_, 1, Qt::AlignVCenter);
  stop_ = new BigButton(
      qs(UI::v5LiveStop), "stop", BigButton::Style::plain, false,
      [guard] {
        if (guard) guard->stopLive();
      },
      liveRow_);
  stop_->setFixedWidth(110);
  live->addWidget(stop_, 0, Qt::AlignVCenter);
  column->addWidget(liveRow_);

  warning_ = new QWidget(card);
  auto* warn = new QVBoxLayout(warning_);
  warn->setContentsMargins(0, 0, 0, 0);
  warn->setSpacing(6);
  warnText_ =
      new KitLabel(qs(UI::screenNotRecorded(UI::macDesktop())),
                   KestroveKit::systemFont(13, QFont::DemiBold), Pal::notProtected, 1.0, warning_);
  warnText_->setWordWrap(true);
  warn->addWidget(warnText_);
  // Only macOS has a Screen Recording pane to open; elsewhere the warning says what to check.
  if (UI::macDesktop()) {
    // Created on macOS only, so code that uses settings_ elsewhere has to expect a null pointer.
    settings_ = new KestroveKit::WordButton(
        qs(UI::v5OpenScreenSettings), false,
        [guard] {
          if (guard) guard->openScreenRecordingSettings();
        },
        warning_);
    warn->addWidget(settings_, 0, Qt::AlignLeft);
  }
  column->addWidget(warning_);

  note_ =
      new KitLabel(qs(UI::v5ScreenOffNote), KestroveKit::systemFont(12), Pal::paused, 1.0, card);
  note_->setWordWrap(true);
  column->addWidget(note_);

  connect(&model, &KestroveBar::ScreenModel::changed, this, [this] { sync(); });
  // The signal reports later changes only, so the first state has to be fetched here.
  sync();
}

QAbstractButton* ScreenSettingsCard::snapshotsSwitch() const { return snapshots_; }
QAbstractButton* ScreenSettingsCard::liveSwitch() const { return live_; }
// Asks whether the row itself is hidden, not whether it is on screen, so the answer is right even
// before the card is shown. The hidden label may still hold the text of an earlier viewing.
QString ScreenSettingsCard::liveText() const {
  return liveRow_->isHidden() ? QString() : liveLabel_->text();
}

// Brings the card in line with the model in one of three forms: switches unavailable, permission
// needed, or the plain note. A running viewing adds its row to the last two. It only reads from
// the model and can be called at any time, also when nothing has changed.
void ScreenSettingsCard::sync() {
  // Off macOS a computer without a screen-capture tool cannot take a picture at all: the
  // switches would promise what never happens, so they stay off and say so.
  const bool unavailable = !UI::macDesktop() && !model_.hasPermission();
  snapshots_->setEnabled(!unavailable);
  live_->setEnabled(!unavailable);
  // The model may still have snapshots on while the switch shows off, and its setting is left
  // alone. setChecked does not emit clicked, the signal that leads to the model, so setting the
  // switch here does not loop back.
  snapshots_->setChecked(model_.snapshots() && !unavailable);
  live_->setChecked(model_.live() && !unavailable);
  // One label serves both messages, so the text is set again on each call.
  static_cast<KitLabel*>(warnText_)->setText(
      unavailable ? qs(UI::notAvailableHere) : qs(UI::screenNotRecorded(UI::macDesktop())));
  // Leaves early, so a viewing's end time is not shown in this state even if the model has one.
  if (unavailable) {
    liveRow_->setVisible(false);
    warning_->setVisible(true);
    note_->setVisible(false);
    return;
  }
  const auto& until = model_.liveUntil();
  // Without an end time the row disappears but its label keeps the old text, which is why liveText
  // checks the row first.
  liveRow_->setVisible(until.has_value());
  if (until)
    static_cast<KitLabel*>(liveLabel_)
        ->setText(qs(UI::v5LiveNow(screenClock(*until).toStdString())));
  // A missing permission matters only while something would use it. With both features off the
  // note stays; with snapshots on and no permission the warning takes its place. The two are exact
  // opposites, so one of them is always showing here.
  const bool needsPermission = (model_.snapshots() || model_.live()) && !model_.hasPermission();
  warning_->setVisible(needsPermission);
  note_->setVisible(!needsPermission);
}

// ---- LiveWatchBanner ----

LiveWatchBanner::LiveWatchBanner(KestroveBar::ScreenModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  // The height may shrink but not grow past the preferred one, so spare room in a column goes to
  // other widgets.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* glass = new KestroveKit::Glass(10, true, this);
  outer->addWidget(glass);
  auto* row = new QHBoxLayout(glass);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  row->addWidget(new LiveDot(glass), 0, Qt::AlignVCenter);
  label_ =
      new KitLabel(QString(), KestroveKit::systemFont(13, QFont::DemiBold), Pal::text, 1.0, glass);
  label_->setWordWrap(true);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  row->addSpacing(6);
  QPointer<KestroveBar::ScreenModel> guard(&model);
  stop_ = new KestroveKit::WordButton(
      qs(UI::v5LiveStop), false,
      [guard] {
        if (guard) guard->stopLive();
      },
      glass);
  row->addWidget(stop_, 0, Qt::AlignVCenter);
  connect(&model, &KestroveBar::ScreenModel::changed, this, [this] { sync(); });
  sync();
}

QString LiveWatchBanner::text() const { return isHidden() ? QString() : label_->text(); }

void LiveWatchBanner::sync() {
  const auto& until = model_.liveUntil();
  // Hides the widget as a whole, so in a layout it takes no room while nobody is watching.
  setVisible(until.has_value());
  if (until)
    static_cast<KitLabel*>(label_)->setText(qs(UI::v5LiveNow(screenClock(*until).toStdString())));
}

}  // namespace KestroveViews
