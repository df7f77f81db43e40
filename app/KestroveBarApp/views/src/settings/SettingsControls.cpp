/*
 * Lays out settings rows and cards whose wrapped text needs more height as the width shrinks.
 * SwitchRow and Column mark their size policy as height-for-width and let their layouts do the
 * sums, while AdaptiveGrid has no QLayout and places its items itself. In the grid one routine
 * both measures and places, so the height it reports to its parent matches the geometry it later
 * applies.
 */
#include "settings/SettingsControls.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "KestroveKit/Controls.hpp"

namespace KestroveViews::settings {

namespace Pal = KestroveKit::KestrovePalette;
using KestroveKit::colour;

// ---- SwitchRow ----

SwitchRow::SwitchRow(const QString& title, const QString& why, RowFonts fonts,
                     std::function<void(bool)> changed, QWidget* parent)
    : QWidget(parent), switch_(new KestroveKit::Switch(std::move(changed), this)) {
  switch_->setAccessibleName(title);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);
  auto* label = new Column(fonts.spacing, this);
  auto* titleLabel = new KestroveKit::KitLabel(title, fonts.title, Pal::text, 1.0, label);
  titleLabel->setWordWrap(true);
  label->add(titleLabel);
  if (!why.isEmpty()) {
    auto* whyLabel = new KestroveKit::KitLabel(why, fonts.why, Pal::paused, 1.0, label);
    whyLabel->setWordWrap(true);
    label->add(whyLabel);
    // Set only when the row starts with an explanation; for a row built without one, setWhy does
    // nothing and why() is empty.
    why_ = whyLabel;
  }
  outer->addWidget(label, 1);
  outer->addWidget(switch_, 0, Qt::AlignTop);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int SwitchRow::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void SwitchRow::setWhy(const QString& why) {
  if (why_ && why_->text() != why) {
    why_->setText(why);
    // A new text may wrap to a different number of lines, so the parent layout has to ask for the
    // height again.
    updateGeometry();
  }
}

QString SwitchRow::why() const { return why_ ? why_->text() : QString(); }

// ---- Column ----

Column::Column(int spacing, QWidget* parent, QMargins margins)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(margins);
  layout_->setSpacing(spacing);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void Column::add(QWidget* widget, Qt::Alignment alignment) {
  layout_->addWidget(widget, 0, alignment);
}

QHBoxLayout* row(int spacing) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

int heightAt(const QWidget* widget, int width) {
  if (widget->hasHeightForWidth()) {
    int h = widget->heightForWidth(width);
    // QWidget answers -1 when it has no height for a width; the layout, and last the size hint,
    // are tried then.
    if (h >= 0) return h;
  }
  if (auto* layout = widget->layout(); layout && layout->hasHeightForWidth()) {
    return layout->totalHeightForWidth(width);
  }
  return widget->sizeHint().height();
}

// ---- AdaptiveGrid ----

AdaptiveGrid::AdaptiveGrid(int minimum, int spacing, QWidget* parent)
    : QWidget(parent), minimum_(minimum), spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AdaptiveGrid::addItem(QWidget* item) {
  item->setParent(this);
  item->installEventFilter(this);
  items_.push_back(item);
  item->show();
  updateGeometry();
}

// With minimum 380 and spacing 22, a width of 782 gives 804 / 402 = 2 columns and 781 gives 803 /
// 402 = 1. A width below the minimum still gets one column.
int AdaptiveGrid::columnsAt(int width) const {
  // n columns need n minimum widths and n - 1 gaps.
  return std::max(1, (width + spacing_) / (minimum_ + spacing_));
}

int AdaptiveGrid::arrange(int width, bool apply) const {
  int columns = columnsAt(width);
  // Integer division can leave a few pixels unused at the right: at 783 the two columns are 761 /
  // 2 = 380 wide.
  int columnWidth = columns == 1 ? width : (width - spacing_ * (columns - 1)) / columns;
  int y = 0;
  for (std::size_t first = 0; first < items_.size(); first += static_cast<std::size_t>(columns)) {
    int rowHeight = 0;
    std::size_t last = std::min(items_.size(), first + static_cast<std::size_t>(columns));
    for (std::size_t i = first; i < last; ++i) {
      int h = heightAt(items_[i], columnWidth);
      rowHeight = std::max(rowHeight, h);
      if (apply) {
        int x = static_cast<int>(i - first) * (columnWidth + spacing_);
        items_[i]->setGeometry(x, y, columnWidth, h);
      }
    }
    y += rowHeight + spacing_;
  }
  // Each row added a gap after itself, so the last one is taken off again.
  return items_.empty() ? 0 : y - spacing_;
}

int AdaptiveGrid::heightForWidth(int width) const { return arrange(width, false); }

QSize AdaptiveGrid::sizeHint() const {
  int width = minimum_ * 2 + spacing_;
  return {width, arrange(width, false)};
}

QSize AdaptiveGrid::minimumSizeHint() const { return {minimum_, 0}; }

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

bool AdaptiveGrid::eventFilter(QObject* watched, QEvent* event) {
  // An item posts LayoutRequest when its own content changes size. The grid has no QLayout to
  // react to that, so it tells its parent and places the items again, even if its own size stays
  // the same.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    arrange(width(), true);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace KestroveViews::settings
