#pragma once
// The one symbol painter of the app's pages: every name is drawn from the design kit's
// catalogue, and the few names a page asks for that the catalogue lacks are drawn here, as
// simple shapes of the same meaning, from one table.

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveKit/Palette.hpp"

class QPainter;

namespace KestroveViews::blocks {

// Whether `name` can be drawn (by the kit or by the table here).
bool canDrawSymbol(std::string_view name);
// The names the table here draws beside the kit's catalogue.
std::vector<std::string_view> ownSymbolNames();
// Draws `name` fitted into the square centred in `box`, on a layer of its own, so the filled
// symbols' cut-out marks leave what lies beneath visible. An unknown name draws nothing.
void drawSymbol(QPainter& p, std::string_view name, const QRectF& box, const QColor& colour);

// A symbol `points` high, centred in a fixed square of `box` points (at least `points`). It
// takes no clicks: a press goes to the control it sits in.
class BlockSymbol : public QWidget {
 public:
  BlockSymbol(std::string_view name, const KestroveKit::Themed& colour, int points,
              double opacity = 1.0, QWidget* parent = nullptr, int box = 0);
  void setName(std::string_view name);
  void setColour(const KestroveKit::Themed& colour);
  const std::string& name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  KestroveKit::Themed colour_;
  int points_;
  double opacity_;
  int box_;
};

}  // namespace KestroveViews::blocks
