#pragma once
// Small widgets only the timeline uses: the action pill and the filter chip.

#include <QAbstractButton>
#include <QWidget>
#include <optional>

#include "KestroveKit/Palette.hpp"

namespace KestroveViews {

// Shows or hides a widget that may not have its parent yet: a parentless widget is never
// shown as a window of its own, it only shows once a layout takes it.
void setShownInPlace(QWidget* widget, bool on);

// A label that wraps its text, top left, and asks its layout for the height its width needs;
// `selectable` lets the mouse select the text.
KestroveKit::KitLabel* wrapping(const QString& text, QFont font, const KestroveKit::Themed& colour,
                                bool selectable = false);

// A word that acts: full strength when gold, else a little dimmer; half strength while busy.
class PillButton : public QAbstractButton {
 public:
  PillButton(const QString& title, bool gold, QFont font, const KestroveKit::Themed& colour,
             QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool gold_;
  KestroveKit::Themed colour_;
};

// A filter chip of the timeline: the title and its count, gold glass when selected.
class TimelineChip : public QAbstractButton {
 public:
  TimelineChip(const QString& title, bool selected, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
};

}  // namespace KestroveViews
