#pragma once
// The surfaces and controls every page is built from. They keep no state beyond what they were
// built with and report a press only by running the action they were given.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "KestroveKit/Palette.hpp"

class QBoxLayout;
class QVBoxLayout;

namespace KestroveKit {

using Action = std::function<void()>;

// A rounded card surface around its content: fill behind, border over it. Plain glass has a
// `cardFill` fill and a 1.2-pt `cardStroke` border; glowing glass a `goldGlass` fill and a
// 1.6-pt `goldEdge` border. The border lies inside the bounds; the content is not moved.
class Glass : public QWidget {
 public:
  Glass(double radius, bool glow, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  class Border;
  double radius_;
  bool glow_;
  Border* border_;
};

// The page backdrop: the `background` colour over the whole area.
class PremiumBackdrop : public QWidget {
 public:
  explicit PremiumBackdrop(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Display text in the rounded face, coloured `text`.
class GoldText : public KitLabel {
 public:
  GoldText(const QString& text, double size, QFont::Weight weight, QWidget* parent = nullptr);
};

// A system symbol tinted from the palette at paint time.
class SymbolView : public QWidget {
 public:
  SymbolView(std::string_view name, const Themed& colour, int points, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  Themed colour_;
  int points_;
};

// A card: content with 12 pt around it, full width, `cardFill` behind and a 1-pt `cardStroke`
// edge. `goldEdge` is kept for callers and does not change the drawing.
class GoldCard : public QWidget {
 public:
  GoldCard(bool goldEdge, QWidget* content, QWidget* parent = nullptr);
  bool goldEdge() const { return goldEdge_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool goldEdge_;
};

struct GoldButtonSpec {
  QString title;
  std::optional<std::string> systemName;
  std::optional<QString> subtitle;
  bool prominent = false;
  bool destructive = false;
  bool disabled = false;
  bool expand = false;
};

// The standard button.
class GoldButton : public QAbstractButton {
 public:
  GoldButton(GoldButtonSpec spec, Action action, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Layout;
  Layout layoutFor(int width) const;
  GoldButtonSpec spec_;
};

class FilterChip : public QAbstractButton {
 public:
  FilterChip(const QString& title, bool selected, Action action, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
};

// A one-line status with a shield: a tick when `ok`, a cross otherwise.
class StatusLine : public QWidget {
 public:
  StatusLine(bool ok, const QString& text, QWidget* parent = nullptr);
};

class WhyLine : public KitLabel {
 public:
  explicit WhyLine(const QString& text, QWidget* parent = nullptr);
};

class FieldLabel : public KitLabel {
 public:
  explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

class SectionLabel : public KitLabel {
 public:
  SectionLabel(const QString& text, bool gold, QWidget* parent = nullptr);
};

// Text drawn by a button: an underlined link, or a bare word that never cuts its title.
class TextButton : public QAbstractButton {
 public:
  TextButton(const QString& title, QFont font, const Themed& colour, double opacity, bool underline,
             Action action, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Themed colour_;
  double opacity_;
  bool underline_;
};

class TextLink : public TextButton {
 public:
  TextLink(const QString& title, Action action, QWidget* parent = nullptr);
};

class WordButton : public TextButton {
 public:
  WordButton(const QString& title, bool dim, Action action, QWidget* parent = nullptr);
};

// A 1-pt line across (or down, `vertical`) in `colour` at `opacity`: the divider of every card
// and row list.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr, bool vertical = false,
                    const Themed& colour = KestrovePalette::cardStroke, double opacity = 1.0);
  // Leaves the first `points` out, so a line can start under a row's texts, not its icons.
  void setIndent(int points);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Themed colour_;
  double opacity_;
  int indent_ = 0;
};

// The on/off switch of every page: a rounded track, accent while on, with a white knob. A
// press (click, Space) flips it on screen, emits `clicked(bool)` and reports the new value to
// `changed`; the owner may set it back from its model afterwards without a report.
class Switch : public QAbstractButton {
 public:
  explicit Switch(std::function<void(bool)> changed = {}, QWidget* parent = nullptr);
  // Sets the shown value without reporting it.
  void setOn(bool on);
  bool on() const { return isChecked(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override;

 private:
  std::function<void(bool)> changed_;
};

}  // namespace KestroveKit
