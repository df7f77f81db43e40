#pragma once
// Small helpers the surfaces share: text conversion, symbols the kit has no drawing for, a
// hairline, and emptying a layout whose widgets may still be running the press that asked
// for the rebuild.

#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

class QLayout;

namespace KestroveViews::surfaces {

using KestroveKit::qs;

// A system symbol by its catalogue name: the kit's drawing when it has one, else a simple
// drawing of our own for the names the surfaces use; nothing for other names.
QPixmap surfaceSymbol(std::string_view name, const QColor& tint, int points, double dpr);

class Symbol : public QWidget {
 public:
  // `box` is the square the symbol is centred in (0: the symbol's own size).
  Symbol(std::string name, const KestroveKit::Themed& colour, int points, int box = 0,
         double opacity = 1.0, QWidget* parent = nullptr);
  void setColour(const KestroveKit::Themed& colour, double opacity = 1.0);
  QSize sizeHint() const override;
  const std::string& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  KestroveKit::Themed colour_;
  int points_;
  int box_;
  double opacity_;
};

// Removes every item from `layout`; widgets are hidden and deleted once control is back in the
// event loop, so a button may rebuild the view it sits in.
void clearLayout(QLayout* layout);

// Shows at once the children just added to an already shown `parent` (the layout would show
// them only on a later turn of the event loop, after a capture or a grab may have run).
void showAdded(QWidget* parent);

}  // namespace KestroveViews::surfaces
