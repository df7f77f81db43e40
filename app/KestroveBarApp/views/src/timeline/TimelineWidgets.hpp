#pragma once
// Small widgets only the timeline uses: the headline with its marked target, the action pill
// and the filter chip.

#include <QAbstractButton>
#include <QWidget>
#include <optional>

#include "KestroveKit/Palette.hpp"
#include "KestroveViews/TimelineText.hpp"

class QTextDocument;

namespace KestroveViews {

// Shows or hides a widget that may not have its parent yet: a parentless widget is never
// shown as a window of its own, it only shows once a layout takes it.
void setShownInPlace(QWidget* widget, bool on);

// A wrapping, selectable paragraph whose target part sits on a tinted background. The text is
// put in as plain text with character formats, so nothing in it is read as markup.
class HighlightText : public QWidget {
 public:
  HighlightText(TimelineText::Headline headline, QFont font, QWidget* parent = nullptr);
  QString plainText() const;
  QString selectedText() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build() const;
  int hit(const QPointF& point) const;
  TimelineText::Headline headline_;
  QTextDocument* document_;
  mutable std::optional<KestroveKit::Look> builtLook_;
  int anchor_ = 0;
  int position_ = 0;
};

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
