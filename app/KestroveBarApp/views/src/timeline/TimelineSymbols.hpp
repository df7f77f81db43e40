#pragma once
// The symbols of the timeline's cards that neither the design kit nor the building blocks draw
// (eyes, the unknown-app marks, the terminal, the filled tick), as simple shapes of the same
// meaning; every other name is drawn by the kit or the blocks.

#include <QWidget>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

class QPainter;

namespace KestroveViews {

// Draws `name` fitted into `box`; an unknown name draws nothing.
void drawTimelineSymbol(QPainter& p, std::string_view name, const QRectF& box,
                        const QColor& colour);

class TimelineSymbol : public QWidget {
 public:
  TimelineSymbol(std::string name, const KestroveKit::Themed& colour, int points,
                 QWidget* parent = nullptr);
  QSize sizeHint() const override { return {points_, points_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  KestroveKit::Themed colour_;
  int points_;
};

}  // namespace KestroveViews
