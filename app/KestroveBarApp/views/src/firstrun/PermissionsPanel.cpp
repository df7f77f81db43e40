// The permissions card: four rows, each with its state and the one action that turns the item
// on. A row moves to "On" only when a refresh reads the new state; nothing is switched ahead.
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/FirstRun.hpp"
#include "firstrun/FirstRunParts.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using FirstRun::text;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;

// The gold capsule of a row's action; "…" while its command runs.
// Outside the anonymous namespace: PermissionsPanel::RowWidgets holds one, and the compiler warns
// when a named class holds a type that only one file can name once that file shares a unit with
// others.
class CapsuleButton : public QAbstractButton {
 public:
  explicit CapsuleButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(styleFont(TextStyle::callout, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 36, fm.height() + 16};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.55);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(KestroveKit::colour(Pal::accent, this));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(KestroveKit::colour(Pal::onGold, this));
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, text());
  }
};

KestroveBar::PermissionsSeams permissionsSeams(const KestroveBar::KestroveStore& store) {
  KestroveBar::PermissionsSeams seams;
  seams.runner = store.seams().runner;
  seams.desktop = store.seams().desktop;
  seams.stateDirectory = KestroveProtocol::KestrovePaths::stateDirectory(store.seams().env);
  return seams;
}

struct PermissionsPanel::RowWidgets {
  blocks::BlockSymbol* symbol = nullptr;
  QWidget* on = nullptr;
  CapsuleButton* button = nullptr;
  KestroveKit::KitLabel* later = nullptr;
  KestroveKit::KitLabel* note = nullptr;  // why the last press changed nothing
  QString buttonTitle;                    // empty: the row has no button
};

PermissionsPanel::PermissionsPanel(KestroveBar::PermissionsSeams seams,
                                   std::function<void()> openPhone, QWidget* parent)
    : QWidget(parent),
      model_(new KestroveBar::PermissionsModel(std::move(seams), this)),
      openPhone_(std::move(openPhone)),
      timer_(new QTimer(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new KestroveKit::Glass(16, false, this);
  outer->addWidget(card);
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(0, 6, 0, 6);
  stack->setSpacing(0);

  struct Spec {
    const char* symbol;
    std::string_view title;
    std::string_view why;
    QString button;
    std::string_view instead;  // the line shown where there is no button
  };
  // Tracking asks for the password through a macOS prompt and undo copies need Full Disk
  // Access: elsewhere neither exists, and the row says so instead of offering a dead button.
  const bool mac = model_->macFacilities();
  const QString macOnly = mac ? text(UI::v3PermAllow) : QString();
  const std::string_view macOnlyInstead = mac ? UI::v3PermLater : UI::notAvailableHere;
  const std::array<Spec, 4> specs{{
      {"eye.fill", UI::v3PermTrackTitle, UI::v3PermTrackWhy, macOnly, macOnlyInstead},
      {"externaldrive.fill.badge.checkmark", UI::v3PermDiskTitle, UI::v3PermDiskWhy, macOnly,
       macOnlyInstead},
      {"bell.badge.fill", UI::v3PermNotifyTitle, UI::v3PermNotifyWhy, text(UI::v3PermAllow),
       UI::v3PermLater},
      {"iphone", UI::v3PermPhoneTitle, UI::v3PermPhoneWhy,
       openPhone_ ? text(UI::v3PermSetUp) : QString(), UI::v3PermLater},
  }};

  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (i > 0) {
      // The line starts under the row texts, not under the icons.
      auto* line = new KestroveKit::Hairline(card);
      line->setIndent(56);
      stack->addWidget(line);
    }
    const auto& spec = specs[i];
    auto* rowWidget = new QWidget(card);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);

    auto* parts = new RowWidgets;
    parts->buttonTitle = spec.button;
    parts->symbol = new blocks::BlockSymbol(spec.symbol, Pal::accent, 22, 1.0, rowWidget);
    parts->symbol->setFixedWidth(30);
    row->addWidget(parts->symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new KestroveKit::KitLabel(text(spec.title),
                                               styleFont(TextStyle::title3, QFont::DemiBold),
                                               Pal::text, 1.0, rowWidget));
    auto* why = new KestroveKit::KitLabel(text(spec.why), styleFont(TextStyle::callout),
                                          Pal::paused, 1.0, rowWidget);
    why->setWordWrap(true);
    texts->addWidget(why);
    parts->note =
        new KestroveKit::KitLabel({}, styleFont(TextStyle::callout), Pal::pending, 1.0, rowWidget);
    parts->note->setWordWrap(true);
    parts->note->hide();
    texts->addWidget(parts->note);
    row->addLayout(texts, 1);
    row->addSpacing(10);

    auto* on = new QWidget(rowWidget);
    auto* onRow = new QHBoxLayout(on);
    onRow->setContentsMargins(0, 0, 0, 0);
    onRow->setSpacing(4);
    onRow->addWidget(new blocks::BlockSymbol("checkmark.circle.fill", Pal::protectedTick,
                                             KestroveKit::pointSize(TextStyle::callout), 1.0, on));
    onRow->addWidget(new KestroveKit::KitLabel(text(UI::v3PermOn),
                                               styleFont(TextStyle::callout, QFont::DemiBold),
                                               Pal::protectedTick, 1.0, on));
    on->setAccessibleName(text(UI::v3PermOn));
    parts->on = on;
    row->addWidget(on, 0, Qt::AlignVCenter);

    parts->button = new CapsuleButton(rowWidget);
    parts->button->setText(spec.button);
    parts->button->setAccessibleName(text(spec.title) + ": " + spec.button);
    const Row which = static_cast<Row>(i);
    connect(parts->button, &QAbstractButton::clicked, this, [this, which] { act(which); });
    row->addWidget(parts->button, 0, Qt::AlignVCenter);

    parts->later = new KestroveKit::KitLabel(text(spec.instead), styleFont(TextStyle::callout),
                                             Pal::paused, 1.0, rowWidget);
    // A longer line in place of a button wraps in a narrow column, so the row's own text keeps
    // its width and the step still fits the smallest window.
    parts->later->setWordWrap(true);
    parts->later->setFixedWidth(124);
    row->addWidget(parts->later, 0, Qt::AlignVCenter);

    rows_[i] = parts;
    stack->addWidget(rowWidget);
  }

  connect(model_, &KestroveBar::PermissionsModel::changed, this, [this] { sync(); });
  // Fires every 4 s while the card is on screen; each refresh writes the latest state read.
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { model_->refresh(); });
  sync();
}

PermissionsPanel::~PermissionsPanel() {
  for (auto* row : rows_) delete row;
}

bool PermissionsPanel::polling() const { return timer_->isActive(); }

bool PermissionsPanel::rowOn(Row row) const {
  switch (row) {
    case tracking:
      return model_->trackingOn();
    case disk:
      return model_->diskOn();
    case notifications:
      return model_->notifications();
    case phone:
      return model_->phone();
  }
  return false;
}

namespace {
bool rowBusy(const KestroveBar::PermissionsModel& model, PermissionsPanel::Row row) {
  if (row == PermissionsPanel::tracking) return model.busy().count("track") > 0;
  if (row == PermissionsPanel::disk) return model.busy().count("disk") > 0;
  return false;
}
}  // namespace

void PermissionsPanel::sync() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row row = static_cast<Row>(i);
    auto* parts = rows_[i];
    const bool on = rowOn(row);
    const bool busy = rowBusy(*model_, row);
    parts->symbol->setColour(on ? Pal::protectedTick : Pal::accent);
    parts->on->setVisible(on);
    const bool hasButton = !parts->buttonTitle.isEmpty();
    parts->button->setVisible(!on && hasButton);
    parts->button->setText(busy ? QStringLiteral("…") : parts->buttonTitle);
    parts->button->setEnabled(!busy);
    parts->button->updateGeometry();
    parts->later->setVisible(!on && !hasButton);
    const auto& note = row == notifications && !on ? model_->notificationNote() : std::nullopt;
    parts->note->setText(note ? QString::fromStdString(*note) : QString());
    parts->note->setVisible(note.has_value());
  }
}

QString PermissionsPanel::trailingText(Row row) const {
  const auto* parts = rows_[static_cast<std::size_t>(row)];
  if (rowOn(row)) return text(UI::v3PermOn);
  if (!parts->buttonTitle.isEmpty()) return parts->button->text();
  return parts->later->text();
}

QString PermissionsPanel::noteText(Row row) const {
  const auto* note = rows_[static_cast<std::size_t>(row)]->note;
  return note->isVisibleTo(this) ? note->text() : QString();
}

bool PermissionsPanel::buttonEnabled(Row row) const {
  const auto* parts = rows_[static_cast<std::size_t>(row)];
  return !rowOn(row) && !parts->buttonTitle.isEmpty() && parts->button->isEnabled();
}

void PermissionsPanel::press(Row row) {
  if (buttonEnabled(row)) rows_[static_cast<std::size_t>(row)]->button->click();
}

void PermissionsPanel::act(Row row) {
  switch (row) {
    case tracking:
      model_->run("track", {"tracking", "on", "--json"});
      break;
    case disk:
      model_->run("disk", {"tracking", "fda"});
      break;
    case notifications:
      model_->allowNotifications();
      break;
    case phone:
      if (openPhone_) openPhone_();
      break;
  }
}

void PermissionsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->refresh();
  timer_->start();
}

void PermissionsPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

}  // namespace KestroveViews
