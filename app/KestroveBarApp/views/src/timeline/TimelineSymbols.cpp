/*
 * Draws the named icons of the timeline cards with QPainter and shows one of them in a small
 * fixed-size widget. The drawing function matches the name against its own shapes first and passes
 * any other name to the building blocks if they can draw it. Two shapes erase part of what they
 * have just painted, so the painter must target a transparent layer rather than the card itself.
 * The widget's paint event provides that layer, has the symbol drawn on it and then copies the
 * result to the screen.
 */
#include "timeline/TimelineSymbols.hpp"

#include <QPainter>
#include <QPainterPath>

#include "blocks/BlockSymbols.hpp"

namespace KestroveViews {

namespace {

// The almond of an eye across the box's middle.
QPainterPath almond(const QRectF& b) {
  QPainterPath path;
  // A quadratic curve reaches only halfway to its control point. In a box 100 high the controls
  // sit at 5 and 95, so the lids peak at 27.5 and 72.5 and the eye fills 45% of the height.
  const double midY = b.center().y();
  path.moveTo(b.left(), midY);
  path.quadTo(b.center().x(), b.top() + 0.05 * b.height(), b.right(), midY);
  path.quadTo(b.center().x(), b.bottom() - 0.05 * b.height(), b.left(), midY);
  path.closeSubpath();
  return path;
}

// Both radii come from the width, so the pupil stays a circle in a box that is not square.
QRectF pupil(const QRectF& b) {
  const double r = 0.17 * b.width();
  return {b.center().x() - r, b.center().y() - r, 2 * r, 2 * r};
}

}  // namespace

void drawTimelineSymbol(QPainter& p, std::string_view name, const QRectF& box,
                        const QColor& colour) {
  // The 6% inset leaves room for half the stroke, which straddles the outline. A box 100 wide
  // gives 88 inside and a line of 7.92, so 3.96 spills outwards, within the 6 available.
  const QRectF b = box.adjusted(box.width() * 0.06, box.height() * 0.06, -box.width() * 0.06,
                                -box.height() * 0.06);
  const double line = std::max(1.0, b.width() * 0.09);
  const QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // The branches change pen, brush, font and composition mode; the restore at the end hands the
  // painter back as it came.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (name == "eye" || name == "eye.slash") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(almond(b));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(pupil(b));
    if (name == "eye.slash") {
      p.setPen(pen);
      p.drawLine(QPointF(b.left() + 0.1 * b.width(), b.top()),
                 QPointF(b.right() - 0.1 * b.width(), b.bottom()));
    }
  } else if (name == "eye.fill") {
    QPainterPath shape = almond(b);
    shape.addEllipse(pupil(b));
    // With odd-even filling the pupil lies inside two outlines and becomes a hole in the almond.
    // The dot drawn afterwards is 40% of the pupil's size and sits in that hole.
    shape.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(shape);
    QRectF dot = pupil(b);
    dot = dot.adjusted(dot.width() * 0.3, dot.height() * 0.3, -dot.width() * 0.3,
                       -dot.height() * 0.3);
    p.drawEllipse(dot);
  } else if (name == "questionmark.diamond.fill") {
    QPainterPath diamond;
    diamond.moveTo(b.center().x(), b.top());
    diamond.lineTo(b.right(), b.center().y());
    diamond.lineTo(b.center().x(), b.bottom());
    diamond.lineTo(b.left(), b.center().y());
    diamond.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(diamond);
    // The mark is cut out of the diamond.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    QFont font = p.font();
    font.setBold(true);
    // The floor of 6 keeps the mark's pixel size above zero, which Qt requires, however small the
    // box is.
    font.setPixelSize(std::max(6, static_cast<int>(b.height() * 0.55)));
    p.setFont(font);
    // Under DestinationOut only the alpha of the source counts, so opaque black erases fully and
    // its hue never shows.
    p.setPen(QColor(0, 0, 0));
    p.drawText(b, Qt::AlignCenter, QStringLiteral("?"));
  } else if (name == "app.dashed") {
    QPen dashed = pen;
    dashed.setStyle(Qt::DashLine);
    // Round caps would lengthen each dash at both ends and eat into the gaps.
    dashed.setCapStyle(Qt::FlatCap);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(b, b.width() * 0.22, b.height() * 0.22);
  } else if (name == "terminal") {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame = b.adjusted(0, b.height() * 0.1, 0, -b.height() * 0.1);
    p.drawRoundedRect(frame, b.width() * 0.12, b.height() * 0.12);
    QPainterPath prompt;
    prompt.moveTo(frame.left() + 0.2 * frame.width(), frame.top() + 0.3 * frame.height());
    prompt.lineTo(frame.left() + 0.38 * frame.width(), frame.top() + 0.5 * frame.height());
    prompt.lineTo(frame.left() + 0.2 * frame.width(), frame.top() + 0.7 * frame.height());
    p.drawPath(prompt);
    p.drawLine(QPointF(frame.left() + 0.48 * frame.width(), frame.top() + 0.72 * frame.height()),
               QPointF(frame.left() + 0.78 * frame.width(), frame.top() + 0.72 * frame.height()));
  } else if (name == "checkmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(b);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    QPainterPath tick;
    tick.moveTo(b.left() + 0.28 * b.width(), b.top() + 0.52 * b.height());
    tick.lineTo(b.left() + 0.44 * b.width(), b.top() + 0.68 * b.height());
    tick.lineTo(b.left() + 0.73 * b.width(), b.top() + 0.35 * b.height());
    p.setPen(QPen(QColor(0, 0, 0), line * 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else if (blocks::canDrawSymbol(name)) {
    // Receives the full box, not the inset one used by the shapes above.
    blocks::drawSymbol(p, name, box, colour);
  }
  p.restore();
}

TimelineSymbol::TimelineSymbol(std::string name, const KestroveKit::Themed& colour, int points,
                               QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colour_(colour), points_(points) {
  setFixedSize(points, points);
  // Clicks and hovers pass through to the widget underneath, so a symbol placed on a button does
  // not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TimelineSymbol::paintEvent(QPaintEvent*) {
  // Drawn on a layer of its own, so the cut-out marks leave the card behind visible.
  QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  // The image is allocated in device pixels, and this ratio lets the painter work in the widget's
  // own units: 16 points at a ratio of 2 make a 32 by 32 image. It must be set before the painter
  // opens.
  layer.setDevicePixelRatio(devicePixelRatioF());
  // A new QImage holds uninitialised pixels, so it has to be cleared before anything is drawn.
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the layer is drawn onto the widget. The colour is
    // resolved against the widget on each paint.
    QPainter lp(&layer);
    drawTimelineSymbol(lp, name_, QRectF(rect()), KestroveKit::colour(colour_, this));
  }
  QPainter p(this);
  p.drawImage(0, 0, layer);
}

}  // namespace KestroveViews
