#pragma once
// The pages' scroll container and page frame. The document is never shorter than the visible
// area, and the scroll position can be driven from outside: a tick asks for one scroll, a
// capture offset pins the position, and the overflow switch adds a tall empty block at the end.

#include <QScrollArea>

class QVBoxLayout;

namespace KestroveKit {

// The outside scroll control, set by the window that hosts pages.
struct ScrollControl {
  int tick = 0;
  bool overflow = false;
  double captureY = 0;
};

class FillScroll : public QScrollArea {
 public:
  explicit FillScroll(QWidget* content, QWidget* parent = nullptr);

  void setControl(const ScrollControl& control);
  const ScrollControl& control() const { return control_; }
  // The document's size and the current offset, in points.
  QSize documentSize() const;
  int offset() const;
  // Height of the empty block the overflow switch adds.
  static constexpr int kProbePad = 1200;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();
  QWidget* document_;
  QWidget* content_;
  QWidget* pad_;
  ScrollControl control_;
  int lastTick_ = 0;
};

// The standard page frame: a header with a symbol and the title, then the content scrolling.
class ScreenChrome : public QWidget {
 public:
  ScreenChrome(const QString& title, const std::string& symbolName, QWidget* parent = nullptr);
  // Where the page's content goes: a column with 14 pt between items.
  QVBoxLayout* contentLayout() const { return column_; }
  FillScroll* scroll() const { return scroll_; }

 private:
  QVBoxLayout* column_;
  FillScroll* scroll_;
};

}  // namespace KestroveKit
