/*
 * Provides a scroll area whose document is at least as tall as the view, and a screen frame that
 * puts a fixed header above one. The document is not resized by Qt: relayout() sets its size and,
 * when asked, the scroll position. It runs when the area is resized, when the content's layout
 * changes and when a new control is set.
 */
#include "KestroveKit/Scroll.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "KestroveKit/Controls.hpp"

namespace KestroveKit {

FillScroll::FillScroll(QWidget* content, QWidget* parent)
    : QScrollArea(parent), document_(new QWidget), content_(content), pad_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(false);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* stack = new QVBoxLayout(document_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(content_, 0, Qt::AlignTop);
  pad_->setFixedHeight(kProbePad);
  pad_->setVisible(false);
  stack->addWidget(pad_);
  stack->addStretch(1);
  setWidget(document_);
  // The scroll area paints its document by default; pages show the backdrop behind instead.
  document_->setAutoFillBackground(false);
  // With automatic resizing off, this filter is how a change inside the content leads to a new
  // document height.
  content_->installEventFilter(this);
}

void FillScroll::setControl(const ScrollControl& control) {
  // The control is stored and the pad shown or hidden first, because relayout() reads the one and
  // measures the other.
  control_ = control;
  pad_->setVisible(control.overflow);
  relayout();
}

QSize FillScroll::documentSize() const { return document_->size(); }

int FillScroll::offset() const { return verticalScrollBar()->value(); }

void FillScroll::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  relayout();
}

bool FillScroll::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) relayout();
  return QScrollArea::eventFilter(watched, event);
}

void FillScroll::relayout() {
  // The offered size is the container's own (the viewport's geometry lags while hidden).
  QSize offered = maximumViewportSize();
  int viewHeight = std::max(0, offered.height());
  QLayout* stack = document_->layout();
  // Brings the layout up to date before its height is asked for.
  stack->activate();
  auto fittingAt = [stack](int width) {
    return stack->hasHeightForWidth() ? stack->heightForWidth(width) : stack->sizeHint().height();
  };
  int w = std::max(1, offered.width());
  int fitting = fittingAt(w);
  // A scroller that takes room (not an overlay one) narrows the document when it shows.
  if (fitting > viewHeight && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
    // A 15 pixel bar turns a width of 300 into 285, where wrapped text may need more lines, so the
    // height is measured again.
    w = std::max(1, w - verticalScrollBar()->sizeHint().width());
    fitting = fittingAt(w);
  }
  // Content 250 tall in a view of 400 gets a document of 400.
  int h = std::max(1, std::max(fitting, viewHeight));
  document_->setGeometry(0, 0, w, h);

  bool capture = control_.captureY > 0;
  // Other relayouts with the same tick leave the position alone, so a resize or content change
  // does not undo the user's scrolling. A positive captureY is applied on each pass.
  if (control_.tick != lastTick_ || capture) {
    lastTick_ = control_.tick;
    int maxY = std::max(0, h - viewHeight);
    QScrollBar* bar = verticalScrollBar();
    // The range is set first because a scroll bar clamps its value to it.
    bar->setRange(0, maxY);
    if (capture) {
      bar->setValue(std::min(static_cast<int>(control_.captureY), maxY));
    } else if (control_.tick <= 0) {
      bar->setValue(0);
    } else if (maxY > 0.4) {
      // A document of 900 in a view of 400 can scroll 500 and goes to 180; one of 500 stops at its
      // end, 100.
      bar->setValue(std::min(180, maxY));
    }
  }
}

ScreenChrome::ScreenChrome(const QString& title, const std::string& symbolName, QWidget* parent)
    : QWidget(parent) {
  namespace P = KestrovePalette;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(18, 18, 18, 18);
  outer->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new SymbolView(symbolName, P::paused, 20, this));
  header->addWidget(new KitLabel(title, systemFont(20, QFont::Bold, true), P::text, 1.0, this));
  header->addStretch(1);
  outer->addLayout(header);

  auto* content = new QWidget;
  // Widgets added to this column scroll, while the header stays put.
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 24);
  column_->setSpacing(14);
  column_->setAlignment(Qt::AlignTop);
  scroll_ = new FillScroll(content, this);
  outer->addWidget(scroll_, 1);
}

}  // namespace KestroveKit
