/*
 * Paints symbols by name, from the kit's catalogue first and otherwise from a small table of
 * vector drawings. drawSymbol renders into a transparent layer at the target's pixel ratio and
 * then places that layer in the middle of the box. BlockSymbol is a fixed-size widget that calls
 * it on every repaint. canDrawSymbol consults the same two sources, and drawSymbol relies on that
 * check before it looks a name up in the table.
 */
#include "BlockSymbols.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>

namespace KestroveViews::blocks {

namespace {

using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// The drawings of the names the kit's catalogue lacks, each fitted into the square it is given.
const std::map<std::string_view, Painter, std::less<>>& ownSymbols() {
  // Built once, on first use. The keys view string literals, so the names handed out by
  // ownSymbolNames stay valid for the whole run.
  static const std::map<std::string_view, Painter, std::less<>> table{
      // A program with no icon of its own: an empty rounded tile.
      {"app",
       [](QPainter& p, const QRectF& b, const QColor& colour) {
         // In a 20-point square the stroke is 0.7 * 2.2 = 1.54 and the tile is inset by 2.4. Below
         // about 10.9 points the floor of 1.2 takes over, so the line stops thinning at 0.84.
         const double s = b.width();
         p.setPen(QPen(colour, 0.7 * std::max(1.2, 0.11 * s)));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(b.adjusted(0.12 * s, 0.12 * s, -0.12 * s, -0.12 * s), 0.22 * s,
                           0.22 * s);
       }},
      // Pausing for a while: two upright bars.
      {"pause",
       [](QPainter& p, const QRectF& b, const QColor& colour) {
         // Coordinates are on a 24-unit grid. The bars span 6 to 10 and 14 to 18, which is
         // symmetric about the middle at 12.
         const double k = b.width() / 24.0;
         p.setPen(Qt::NoPen);
         p.setBrush(colour);
         p.drawRect(QRectF(b.left() + 6 * k, b.top() + 4 * k, 4 * k, 16 * k));
         p.drawRect(QRectF(b.left() + 14 * k, b.top() + 4 * k, 4 * k, 16 * k));
       }},
      // Turning protection back on: the power sign, a ring open at the top and its stroke.
      {"power",
       [](QPainter& p, const QRectF& b, const QColor& colour) {
         const double k = b.width() / 24.0;
         auto pt = [&](double x, double y) { return QPointF(b.left() + x * k, b.top() + y * k); };
         p.setPen(QPen(colour, 1.8 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.setBrush(Qt::NoBrush);
         p.drawLine(pt(12, 3), pt(12, 11.5));
         const double r = 7.6 * k;
         QPainterPath ring;
         ring.moveTo(pt(7.2, 6.4));
         // Qt measures angles anticlockwise from three o'clock. The arc runs from 129.2 to 410.8,
         // which is 50.8, leaving a gap of 78.4 degrees centred on the top. The moveTo point lies
         // on the arc's start; elsewhere arcTo would add a joining line.
         ring.arcTo(QRectF(pt(12, 12.29) - QPointF(r, r), QSizeF(2 * r, 2 * r)), 129.2, 281.6);
         p.drawPath(ring);
       }},
  };
  return table;
}

}  // namespace

bool canDrawSymbol(std::string_view name) {
  return KestroveKit::hasSymbol(name) || ownSymbols().count(name) > 0;
}

std::vector<std::string_view> ownSymbolNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : ownSymbols()) names.push_back(entry.first);
  return names;
}

void drawSymbol(QPainter& p, std::string_view name, const QRectF& box, const QColor& colour) {
  const double s = std::min(box.width(), box.height());
  // Empty and negative boxes stop here, before an image is made, and unknown names stop here so
  // that the table lookup below cannot miss.
  if (s <= 0 || !canDrawSymbol(name)) return;
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Rounded up so a fractional size is not cropped: 15 points at a ratio of 1.25 is 18.75 pixels
  // and gets 19.
  const int side = static_cast<int>(std::ceil(s * dpr));
  QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
  // From here a painter on the layer works in points, which is why the drawing below uses s and
  // not side.
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    // Lives in its own block so that it has finished before the layer is drawn onto the target.
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    if (KestroveKit::hasSymbol(name)) {
      // The kit is asked for whole points, rounded down so the symbol fits; the remainder is split
      // evenly by the centring below.
      const QPixmap pm = KestroveKit::symbol(name, colour, static_cast<int>(std::floor(s)), dpr);
      const QSizeF size = pm.deviceIndependentSize();
      lp.drawPixmap(QPointF((s - size.width()) / 2, (s - size.height()) / 2), pm);
    } else {
      ownSymbols().find(name)->second(lp, QRectF(0, 0, s, s), colour);
    }
  }
  p.drawImage(QPointF(box.center().x() - s / 2, box.center().y() - s / 2), layer);
}

// A box smaller than the symbol, including the default 0, is raised to the symbol's own size, so
// the drawing is not clipped by its widget.
BlockSymbol::BlockSymbol(std::string_view name, const KestroveKit::Themed& colour, int points,
                         double opacity, QWidget* parent, int box)
    : QWidget(parent),
      name_(name),
      colour_(colour),
      points_(points),
      opacity_(opacity),
      box_(std::max(box, points)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(box_, box_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BlockSymbol::setName(std::string_view name) {
  if (name_ == name) return;
  name_ = std::string(name);
  update();
}

void BlockSymbol::setColour(const KestroveKit::Themed& colour) {
  colour_ = colour;
  update();
}

QSize BlockSymbol::sizeHint() const { return {box_, box_}; }

void BlockSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // With 20 points in a box of 40 the square starts at 10, leaving an equal margin on each side.
  const QRectF square((width() - points_) / 2.0, (height() - points_) / 2.0, points_, points_);
  drawSymbol(p, name_, square, KestroveKit::colour(colour_, this, opacity_));
}

}  // namespace KestroveViews::blocks
