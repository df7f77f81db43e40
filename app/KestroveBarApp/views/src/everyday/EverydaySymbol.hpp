#pragma once
// The symbols the everyday pages draw: the design kit's drawings first, then small one-colour
// drawings of ours (the stop hand large enough for a page heading among them), then the
// building blocks' own.

#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

class QPainter;

namespace KestroveViews::everyday {

bool hasEverydaySymbol(std::string_view name);
// Draws `name` fitted into the square centred in `box`, in `colour`.
void drawEverydaySymbol(QPainter& p, std::string_view name, const QRectF& box,
                        const QColor& colour);

// A symbol `points` high in a fixed square of `box` points (at least `points`), centred.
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
