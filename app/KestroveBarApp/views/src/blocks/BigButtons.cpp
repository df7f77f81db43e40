#include "KestroveViews/BigButtons.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "BlockSymbols.hpp"
#include "BlockText.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::TextStyle;

namespace {

constexpr double kRadius = 10;
constexpr double kBorder = 1.4;
constexpr int kPadX = 16;
constexpr int kMinHeight = 40;
constexpr double kTitlePoints = 14;

QAbstractButton* textButton(const QString& title, bool strong, QWidget* parent,
                            std::function<void()> action) {
  QFont font = KestroveKit::styleFont(TextStyle::title3, strong ? QFont::DemiBold : QFont::Normal);
  return new KestroveKit::TextButton(title, font, strong ? Pal::notProtected : Pal::text, 1.0,
                                     false, std::move(action), parent);
}

KestroveKit::KitLabel* title3Label(const QString& text, QWidget* parent) {
  auto* label = new KestroveKit::KitLabel(text, KestroveKit::styleFont(TextStyle::title3),
                                          Pal::text, 1.0, parent);
  label->setWordWrap(true);
  return label;
}

// The room a title needs, measured without rounding away the fraction of a pixel that would
// otherwise end a title that fits exactly in an ellipsis. A pixel more covers the wider advances
// of the type drawn at twice the size.
double titleWidth(const QFont& font, const QString& title) {
  return std::ceil(QFontMetricsF(font).horizontalAdvance(title)) + 1;
}

}  // namespace

// ---- BigButton ----

BigButton::BigButton(const QString& title, std::string systemName, Style style, bool disabled,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      systemName_(std::move(systemName)),
      style_(style),
      action_(std::move(action)) {
  QAbstractButton::setText(KestroveKit::plainCut(title));
  setAccessibleName(text());
  setEnabled(!disabled);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void BigButton::setTitle(const QString& title) {
  if (text() == title) return;
  QAbstractButton::setText(KestroveKit::plainCut(title));
  setAccessibleName(text());
  updateGeometry();
  update();
}

void BigButton::setStyle(Style style) {
  if (style_ == style) return;
  style_ = style;
  update();
}

void BigButton::setDisabled(bool disabled) { setEnabled(!disabled); }

QFont BigButton::baseFont() const {
  return KestroveKit::systemFont(kTitlePoints, filled() ? QFont::Black : QFont::Bold, true);
}

QFont BigButton::fittedFont(int width) const {
  QFont font = baseFont();
  const int room = std::max(1, width - 2 * kPadX);
  // Shrinks a pixel at a time down to 80 % of the size; past that the title is cut.
  const int smallest = static_cast<int>(std::ceil(0.8 * kTitlePoints));
  for (int px = static_cast<int>(kTitlePoints); px >= smallest; --px) {
    font.setPixelSize(px);
    if (titleWidth(font, text()) <= room) return font;
  }
  font.setPixelSize(smallest);
  return font;
}

QString BigButton::shownTitle(int width) const {
  const int room = std::max(1, width - 2 * kPadX);
  const QFont font = fittedFont(width);
  if (titleWidth(font, text()) <= room) return text();
  return QFontMetrics(font).elidedText(text(), Qt::ElideRight, room);
}

std::optional<QString> BigButton::titleCut() const {
  const QString shown = shownTitle(width());
  if (shown != text()) return "drawn as \"" + shown + "\"";
  const int px = fittedFont(width()).pixelSize();
  if (px < baseFont().pixelSize()) {
    return QString("shrunk to %1 px of %2").arg(px).arg(baseFont().pixelSize());
  }
  return std::nullopt;
}

QSize BigButton::sizeHint() const {
  const QFont font = baseFont();
  return {static_cast<int>(titleWidth(font, text())) + 2 * kPadX,
          std::max(kMinHeight, QFontMetrics(font).height() + 16)};
}

QSize BigButton::minimumSizeHint() const { return {2 * kPadX + 20, kMinHeight}; }

void BigButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(faceOpacity());
  const QRectF r = QRectF(rect());
  if (filled()) KestroveKit::fillRounded(p, r, kRadius, KestroveKit::colour(Pal::accent, this));
  KestroveKit::strokeRoundedInside(
      p, r, kRadius,
      filled() ? KestroveKit::colour(Pal::accent, this) : KestroveKit::colour(Pal::text, this, 0.4),
      kBorder);
  p.setFont(fittedFont(width()));
  p.setPen(KestroveKit::colour(filled() ? Pal::onGold : Pal::text, this));
  p.drawText(rect().adjusted(kPadX, 0, -kPadX, 0), Qt::AlignCenter | Qt::TextSingleLine,
             shownTitle(width()));
}

// ---- StopAgentConfirm ----

StopAgentConfirm::StopAgentConfirm(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(title3Label(qs(UI::v3StopAgentAsk), this), 1, Qt::AlignVCenter);
  QPointer<KestroveBar::KestroveStore> guard(&store);
  cancel_ = textButton(qs(UI::v3Cancel), false, this, [guard] {
    if (guard) guard->setV3ConfirmStopAgent(false);
  });
  close_ = textButton(qs(UI::v3StopAgent), true, this, [guard] {
    if (guard) guard->v3StopRunningAgents();
  });
  row->addWidget(cancel_, 0, Qt::AlignVCenter);
  row->addWidget(close_, 0, Qt::AlignVCenter);
}

// ---- StopDeleteBar ----

StopDeleteBar::StopDeleteBar(KestroveBar::KestroveStore& store, std::vector<std::string> deleteIds,
                             bool deleteAll, std::function<void()> onDeleted, QWidget* parent)
    : QWidget(parent),
      store_(store),
      deleteIds_(std::move(deleteIds)),
      deleteAll_(deleteAll),
      onDeleted_(std::move(onDeleted)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  QPointer<KestroveBar::KestroveStore> guard(&store);
  stop_ = new BigButton(qs(UI::v3Stop), "stop.fill", BigButton::Style::stop, false, {}, this);
  delete_ = new BigButton(
      qs(deleteAll_ ? UI::v3DeleteAll : UI::v3Delete), "trash", BigButton::Style::del,
      deleteIds_.empty(), [this] { setConfirm(true); }, this);
  buttons->addWidget(stop_);
  buttons->addWidget(delete_);
  column->addLayout(buttons);

  confirmRow_ = new QWidget(this);
  auto* confirm = new QHBoxLayout(confirmRow_);
  confirm->setContentsMargins(0, 0, 0, 0);
  confirm->setSpacing(12);
  confirm->addWidget(
      title3Label(qs(deleteAll_ ? UI::v3DeleteAllConfirm : UI::v3DeleteConfirm), confirmRow_), 1,
      Qt::AlignVCenter);
  confirmCancel_ = textButton(qs(UI::v3Cancel), false, confirmRow_, [this] { setConfirm(false); });
  confirmDelete_ = textButton(qs(UI::v3Delete), true, confirmRow_, [this] { removeEntries(); });
  confirm->addWidget(confirmCancel_, 0, Qt::AlignVCenter);
  confirm->addWidget(confirmDelete_, 0, Qt::AlignVCenter);
  confirmRow_->setVisible(false);
  column->addWidget(confirmRow_);

  agentConfirm_ = new StopAgentConfirm(store, this);
  column->addWidget(agentConfirm_);

  status_ = new KestroveKit::KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout),
                                      Pal::paused, 1.0, this);
  status_->setWordWrap(true);
  column->addWidget(status_);

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

void StopDeleteBar::setDeleteIds(std::vector<std::string> ids) {
  deleteIds_ = std::move(ids);
  delete_->setDisabled(deleteIds_.empty());
}

QString StopDeleteBar::statusText() const { return status_->text(); }

void StopDeleteBar::sync() {
  const bool stopped = store_.agentsStopped();
  stop_->setTitle(qs(stopped ? UI::v3Resume : UI::v3Stop));
  stop_->setStyle(stopped ? BigButton::Style::gold : BigButton::Style::stop);
  QPointer<KestroveBar::KestroveStore> guard(&store_);
  stop_->setAction([guard, stopped] {
    if (!guard) return;
    if (stopped) {
      guard->v3Resume();
    } else {
      guard->v3StopNow();
    }
  });
  agentConfirm_->setVisible(store_.v3ConfirmStopAgent());
  const auto& message = store_.v3StopMessage();
  static_cast<KestroveKit::KitLabel*>(status_)->setText(message ? qs(*message) : qs(UI::v3StopWhy));
}

void StopDeleteBar::setConfirm(bool on) {
  confirm_ = on;
  confirmRow_->setVisible(on);
}

void StopDeleteBar::removeEntries() {
  store_.v3Delete(deleteIds_);
  setConfirm(false);
  if (onDeleted_) onDeleted_();
}

// ---- OutcomeIcon ----

OutcomeIcon::OutcomeIcon(KestroveProtocol::Outcome outcome, QWidget* parent)
    : QWidget(parent), outcome_(outcome) {
  setFixedSize(24, 18);
  setAccessibleName(qs(UI::outcome(outcome)));
}

const KestroveKit::Themed& outcomeColour(KestroveProtocol::Outcome outcome) {
  switch (outcome) {
    case KestroveProtocol::Outcome::allow:
      return Pal::protectedTick;
    case KestroveProtocol::Outcome::ask:
      return Pal::pending;
    case KestroveProtocol::Outcome::deny:
      return Pal::notProtected;
  }
  return Pal::text;
}

std::string OutcomeIcon::symbolName(KestroveProtocol::Outcome outcome) {
  switch (outcome) {
    case KestroveProtocol::Outcome::allow:
      return "checkmark";
    case KestroveProtocol::Outcome::ask:
      return "questionmark.circle";
    case KestroveProtocol::Outcome::deny:
      return "hand.raised";
  }
  return "checkmark";
}

bool OutcomeIcon::accented(KestroveProtocol::Outcome outcome) {
  return outcome != KestroveProtocol::Outcome::allow;
}

void OutcomeIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor c = accented(outcome_) ? KestroveKit::colour(Pal::accent, this)
                                      : KestroveKit::colour(Pal::text, this, 0.6);
  const double side = 15;
  blocks::drawSymbol(p, symbolName(outcome_),
                     QRectF((width() - side) / 2, (height() - side) / 2, side, side), c);
}

// ---- Footer ----

SimpleFooter::SimpleFooter(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* tagline = new KestroveKit::KitLabel(
      qs(UI::mainTagline), KestroveKit::styleFont(TextStyle::callout), Pal::paused, 1.0, this);
  row->addWidget(tagline, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(new MadeInJapanMark(this), 0, Qt::AlignVCenter);
}

}  // namespace KestroveViews
