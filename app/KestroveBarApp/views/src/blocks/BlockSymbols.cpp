#include "BlockSymbols.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <set>

namespace KestroveViews::blocks {

namespace {

const std::set<std::string_view, std::less<>>& ownSymbols() {
  static const std::set<std::string_view, std::less<>> names{"checkmark",
                                                             "questionmark.circle",
                                                             "questionmark.circle.fill",
                                                             "hand.raised",
                                                             "hand.raised.fill",
                                                             "chevron.right",
                                                             "chevron.down",
                                                             "crown.fill",
                                                             "envelope.fill",
                                                             "stop.fill",
                                                             "play.fill"};
  return names;
}

void drawQuestionMark(QPainter& p, const QRectF& b, const QColor& c, double width) {
  QPainterPath hook;
  const double cx = b.center().x();
  hook.moveTo(cx - 0.16 * b.width(), b.top() + 0.36 * b.height());
  hook.cubicTo(cx - 0.16 * b.width(), b.top() + 0.18 * b.height(), cx + 0.18 * b.width(),
               b.top() + 0.18 * b.height(), cx + 0.16 * b.width(), b.top() + 0.38 * b.height());
  hook.cubicTo(cx + 0.15 * b.width(), b.top() + 0.5 * b.height(), cx, b.top() + 0.5 * b.height(),
               cx, b.top() + 0.62 * b.height());
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const double dot = 0.7 * width;
  p.drawEllipse(QPointF(cx, b.top() + 0.77 * b.height()), dot, dot);
}

}  // namespace

bool canDrawSymbol(std::string_view name) {
  return KestroveKit::hasSymbol(name) || ownSymbols().count(name) > 0;
}

namespace {

// Paints the shapes of `name` into the square `b` of a layer of its own (the filled symbols
// cut their inner mark out of the layer, never out of what lies beneath).
void paintShapes(QPainter& p, std::string_view name, const QRectF& b, const QColor& colour) {
  const double s = b.width();
  const QRectF box = b;
  const double line = std::max(1.2, 0.11 * s);
  const QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  auto pt = [&](double fx, double fy) { return QPointF(b.left() + fx * s, b.top() + fy * s); };

  if (KestroveKit::hasSymbol(name)) {
    const QPixmap pm = KestroveKit::symbol(name, colour, static_cast<int>(std::floor(s)),
                                           p.device() ? p.device()->devicePixelRatioF() : 1.0);
    const QSizeF size = pm.deviceIndependentSize();
    p.drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2),
                 pm);
  } else if (name == "checkmark") {
    QPainterPath tick;
    tick.moveTo(pt(0.15, 0.52));
    tick.lineTo(pt(0.4, 0.78));
    tick.lineTo(pt(0.87, 0.22));
    p.setPen(pen);
    p.drawPath(tick);
  } else if (name == "questionmark.circle" || name == "questionmark.circle.fill") {
    const bool fill = name == "questionmark.circle.fill";
    const QRectF circle = b.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    if (fill) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(b);
      // The mark is cut out of the disc.
      p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      drawQuestionMark(p, b.adjusted(0.2 * s, 0.14 * s, -0.2 * s, -0.14 * s), Qt::black, line);
    } else {
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(circle);
      drawQuestionMark(p, b.adjusted(0.22 * s, 0.16 * s, -0.22 * s, -0.16 * s), colour,
                       0.85 * line);
    }
  } else if (name == "hand.raised" || name == "hand.raised.fill") {
    QPainterPath palm;
    palm.addRoundedRect(QRectF(pt(0.22, 0.42), pt(0.78, 0.92)), 0.2 * s, 0.2 * s);
    for (double x : {0.28, 0.42, 0.56, 0.7}) {
      palm.addRoundedRect(QRectF(pt(x - 0.05, x == 0.28 ? 0.22 : 0.1), pt(x + 0.05, 0.55)),
                          0.05 * s, 0.05 * s);
    }
    palm = palm.simplified();
    if (name == "hand.raised.fill") {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
    } else {
      p.setPen(QPen(colour, 0.7 * line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
    }
    p.drawPath(palm);
  } else if (name == "chevron.right" || name == "chevron.down") {
    QPainterPath chevron;
    if (name == "chevron.right") {
      chevron.moveTo(pt(0.36, 0.18));
      chevron.lineTo(pt(0.68, 0.5));
      chevron.lineTo(pt(0.36, 0.82));
    } else {
      chevron.moveTo(pt(0.18, 0.36));
      chevron.lineTo(pt(0.5, 0.68));
      chevron.lineTo(pt(0.82, 0.36));
    }
    p.setPen(pen);
    p.drawPath(chevron);
  } else if (name == "crown.fill") {
    QPainterPath crown;
    crown.moveTo(pt(0.1, 0.78));
    crown.lineTo(pt(0.06, 0.3));
    crown.lineTo(pt(0.32, 0.52));
    crown.lineTo(pt(0.5, 0.2));
    crown.lineTo(pt(0.68, 0.52));
    crown.lineTo(pt(0.94, 0.3));
    crown.lineTo(pt(0.9, 0.78));
    crown.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(crown);
  } else if (name == "envelope.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(pt(0.06, 0.22), pt(0.94, 0.8)), 0.08 * s, 0.08 * s);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    QPainterPath flap;
    flap.moveTo(pt(0.1, 0.28));
    flap.lineTo(pt(0.5, 0.56));
    flap.lineTo(pt(0.9, 0.28));
    p.setPen(QPen(Qt::black, 0.6 * line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
  } else if (name == "stop.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(pt(0.2, 0.2), pt(0.8, 0.8)), 0.08 * s, 0.08 * s);
  } else if (name == "play.fill") {
    QPainterPath play;
    play.moveTo(pt(0.26, 0.16));
    play.lineTo(pt(0.84, 0.5));
    play.lineTo(pt(0.26, 0.84));
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(play);
  }
}

}  // namespace

void drawSymbol(QPainter& p, std::string_view name, const QRectF& box, const QColor& colour) {
  const double s = std::min(box.width(), box.height());
  if (s <= 0) return;
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const int side = static_cast<int>(std::ceil(s * dpr));
  QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    paintShapes(lp, name, QRectF(0, 0, s, s), colour);
  }
  p.drawImage(QPointF(box.center().x() - s / 2, box.center().y() - s / 2), layer);
}

BlockSymbol::BlockSymbol(std::string_view name, const KestroveKit::Themed& colour, int points,
                         double opacity, QWidget* parent)
    : QWidget(parent), name_(name), colour_(colour), points_(points), opacity_(opacity) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(points_, points_);
}

void BlockSymbol::setName(std::string_view name) {
  if (name_ == name) return;
  name_ = std::string(name);
  update();
}

QSize BlockSymbol::sizeHint() const { return {points_, points_}; }

void BlockSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawSymbol(p, name_, QRectF(rect()), KestroveKit::colour(colour_, this, opacity_));
}

}  // namespace KestroveViews::blocks
