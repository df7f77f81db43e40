#pragma once
// The symbols the everyday pages draw. The design kit's bundled drawings come first; the few
// symbols it does not carry are small single-colour drawings of our own, tinted from the
// palette at paint time like the kit's.

#include <QPixmap>
#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

namespace KestroveViews::everyday {

// The symbol tinted `tint`, `points` high, at `dpr`; null for a name neither set knows.
QPixmap everydaySymbol(std::string_view name, const QColor& tint, int points, double dpr = 1.0);
bool hasEverydaySymbol(std::string_view name);

// A symbol in a fixed square box of `box` points (at least `points`), centred.
class EverydaySymbolView : public QWidget {
 public:
  EverydaySymbolView(std::string name, const KestroveKit::Themed& colour, int points,
                     QWidget* parent = nullptr, int box = 0);
  const std::string& name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  KestroveKit::Themed colour_;
  int points_;
  int box_;
};

}  // namespace KestroveViews::everyday
