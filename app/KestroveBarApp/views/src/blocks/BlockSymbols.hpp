#pragma once
// The few symbols the building blocks show that the design kit's catalogue lacks, drawn as
// simple shapes of the same meaning; names the kit knows are taken from the kit.

#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

class QPainter;

namespace KestroveViews::blocks {

// Whether `name` can be drawn (by the kit or here).
bool canDrawSymbol(std::string_view name);
// Draws `name` fitted into `box`.
void drawSymbol(QPainter& p, std::string_view name, const QRectF& box, const QColor& colour);

class BlockSymbol : public QWidget {
 public:
  BlockSymbol(std::string_view name, const KestroveKit::Themed& colour, int points,
              double opacity = 1.0, QWidget* parent = nullptr);
  void setName(std::string_view name);
  const std::string& name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  KestroveKit::Themed colour_;
  int points_;
  double opacity_;
};

}  // namespace KestroveViews::blocks
