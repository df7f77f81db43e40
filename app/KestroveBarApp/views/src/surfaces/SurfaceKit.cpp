#include "surfaces/SurfaceKit.hpp"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace KestroveViews::surfaces {

namespace K = KestroveKit;

namespace {

// Draws `name` into a 24 x 24 unit square with `p` already scaled; false for unknown names.
// Outlines use a 2-unit pen, filled shapes the brush.
bool drawSymbol(QPainter& p, std::string_view name) {
  auto stroke = [&](const QPainterPath& path) { p.drawPath(path); };
  auto fill = [&](const QPainterPath& path) { p.fillPath(path, p.pen().color()); };
  QPainterPath path;
  if (name == "chart.bar") {
    path.addRect(3, 13, 4, 8);
    path.addRect(10, 8, 4, 13);
    path.addRect(17, 3, 4, 18);
    stroke(path);
  } else if (name == "square.grid.2x2") {
    path.addRoundedRect(3, 3, 7.5, 7.5, 1.5, 1.5);
    path.addRoundedRect(13.5, 3, 7.5, 7.5, 1.5, 1.5);
    path.addRoundedRect(3, 13.5, 7.5, 7.5, 1.5, 1.5);
    path.addRoundedRect(13.5, 13.5, 7.5, 7.5, 1.5, 1.5);
    stroke(path);
  } else if (name == "iphone" || name == "iphone.gen3.radiowaves.left.and.right") {
    path.addRoundedRect(7, 2, 10, 20, 2.5, 2.5);
    stroke(path);
    QPainterPath bar;
    bar.addRect(10, 18, 4, 1);
    fill(bar);
    if (name != "iphone") {
      p.drawArc(QRectF(1, 7, 6, 10), 100 * 16, 160 * 16);
      p.drawArc(QRectF(17, 7, 6, 10), -80 * 16, 160 * 16);
    }
  } else if (name == "pause.circle.fill" || name == "pause.circle") {
    path.addEllipse(2, 2, 20, 20);
    QPainterPath bars;
    bars.addRect(8.5, 7, 2.5, 10);
    bars.addRect(13, 7, 2.5, 10);
    fill(path.subtracted(bars));
  } else if (name == "pause") {
    path.addRect(6, 4, 4, 16);
    path.addRect(14, 4, 4, 16);
    fill(path);
  } else if (name == "play.fill") {
    path.moveTo(6, 3);
    path.lineTo(20, 12);
    path.lineTo(6, 21);
    path.closeSubpath();
    fill(path);
  } else if (name == "power") {
    p.drawArc(QRectF(4, 5, 16, 16), 125 * 16, 290 * 16);
    p.drawLine(QPointF(12, 2), QPointF(12, 12));
  } else if (name == "wrench.and.screwdriver") {
    p.drawLine(QPointF(5, 19), QPointF(15, 9));
    p.drawEllipse(QRectF(13, 3, 8, 8));
    p.drawLine(QPointF(6, 5), QPointF(19, 18));
    p.drawRect(QRectF(3, 3, 4, 4));
  } else if (name == "macwindow") {
    path.addRoundedRect(2, 4, 20, 16, 2, 2);
    stroke(path);
    p.drawLine(QPointF(2, 9), QPointF(22, 9));
  } else if (name == "xmark") {
    p.drawLine(QPointF(5, 5), QPointF(19, 19));
    p.drawLine(QPointF(19, 5), QPointF(5, 19));
  } else if (name == "checkmark") {
    path.moveTo(4, 12.5);
    path.lineTo(9.5, 18);
    path.lineTo(20, 6);
    stroke(path);
  } else if (name == "checkmark.circle" || name == "checkmark.circle.fill") {
    QPainterPath tick;
    tick.moveTo(7.5, 12.5);
    tick.lineTo(10.5, 15.5);
    tick.lineTo(16.5, 8.5);
    if (name == "checkmark.circle") {
      path.addEllipse(2, 2, 20, 20);
      stroke(path);
      stroke(tick);
    } else {
      path.addEllipse(2, 2, 20, 20);
      QPainterPathStroker stroker;
      stroker.setWidth(2.2);
      fill(path.subtracted(stroker.createStroke(tick)));
    }
  } else if (name == "checkmark.seal" || name == "checkmark.seal.fill") {
    for (int i = 0; i < 16; ++i) {
      double a = i * M_PI / 8;
      double r = (i % 2) ? 8.5 : 10.5;
      QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
      if (i == 0)
        path.moveTo(pt);
      else
        path.lineTo(pt);
    }
    path.closeSubpath();
    QPainterPath tick;
    tick.moveTo(8, 12.5);
    tick.lineTo(11, 15.5);
    tick.lineTo(16.5, 9);
    if (name == "checkmark.seal") {
      stroke(path);
      stroke(tick);
    } else {
      QPainterPathStroker stroker;
      stroker.setWidth(2.2);
      fill(path.subtracted(stroker.createStroke(tick)));
    }
  } else if (name == "exclamationmark.triangle") {
    path.moveTo(12, 3);
    path.lineTo(22, 20.5);
    path.lineTo(2, 20.5);
    path.closeSubpath();
    stroke(path);
    p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
    p.drawPoint(QPointF(12, 17.5));
  } else if (name == "doc.text" || name == "doc.text.magnifyingglass") {
    path.addRoundedRect(4, 2, 15, 20, 2, 2);
    stroke(path);
    p.drawLine(QPointF(7.5, 8), QPointF(15.5, 8));
    p.drawLine(QPointF(7.5, 12), QPointF(15.5, 12));
    if (name == "doc.text") {
      p.drawLine(QPointF(7.5, 16), QPointF(12.5, 16));
    } else {
      p.drawEllipse(QRectF(12, 13, 6, 6));
      p.drawLine(QPointF(17.5, 18.5), QPointF(21, 22));
    }
  } else if (name == "lock.laptopcomputer") {
    path.addRoundedRect(4, 4, 16, 11, 1.5, 1.5);
    stroke(path);
    p.drawLine(QPointF(1, 19), QPointF(23, 19));
    QPainterPath body;
    body.addRect(10, 9, 4, 3.5);
    fill(body);
    p.drawArc(QRectF(10.5, 6.5, 3, 4), 0, 180 * 16);
  } else if (name == "person.crop.circle.badge.xmark") {
    path.addEllipse(2, 2, 18, 18);
    stroke(path);
    p.drawEllipse(QRectF(8, 6, 6, 6));
    p.drawArc(QRectF(5.5, 13, 11, 8), 20 * 16, 140 * 16);
    p.drawLine(QPointF(17, 15), QPointF(22, 20));
    p.drawLine(QPointF(22, 15), QPointF(17, 20));
  } else if (name == "bubble.left.and.bubble.right") {
    path.addRoundedRect(2, 3, 13, 10, 3, 3);
    path.addRoundedRect(9, 11, 13, 10, 3, 3);
    stroke(path);
  } else if (name == "arrow.up.right.square") {
    path.addRoundedRect(3, 3, 18, 18, 3, 3);
    stroke(path);
    p.drawLine(QPointF(9, 15), QPointF(15.5, 8.5));
    p.drawLine(QPointF(10, 8.5), QPointF(15.5, 8.5));
    p.drawLine(QPointF(15.5, 8.5), QPointF(15.5, 14));
  } else if (name == "exclamationmark.shield.fill" || name == "shield.slash.fill" ||
             name == "lock.shield.fill") {
    path.moveTo(12, 2);
    path.lineTo(20.5, 5.5);
    path.cubicTo(20.5, 14, 17, 19, 12, 22);
    path.cubicTo(7, 19, 3.5, 14, 3.5, 5.5);
    path.closeSubpath();
    QPainterPath cut;
    if (name == "exclamationmark.shield.fill") {
      cut.addRect(10.8, 6.5, 2.4, 8);
      cut.addEllipse(10.7, 16, 2.6, 2.6);
    } else if (name == "lock.shield.fill") {
      cut.addRect(9, 11, 6, 5);
    } else {
      QPainterPath slash;
      slash.moveTo(3, 2);
      slash.lineTo(21, 22);
      QPainterPathStroker stroker;
      stroker.setWidth(3.2);
      cut = stroker.createStroke(slash);
    }
    fill(path.subtracted(cut));
    if (name == "shield.slash.fill") p.drawLine(QPointF(3.5, 1.5), QPointF(21.5, 21.5));
  } else if (name == "person.crop.circle" || name == "folder" || name == "gearshape.2") {
    path.addRoundedRect(3, 6, 18, 14, 2, 2);
    stroke(path);
  } else {
    return false;
  }
  return true;
}

}  // namespace

QPixmap surfaceSymbol(std::string_view name, const QColor& tint, int points, double dpr) {
  if (K::hasSymbol(name)) return K::symbol(name, tint, points, dpr);
  if (points <= 0) return {};
  int pixels = static_cast<int>(std::ceil(points * dpr));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  bool known = false;
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 24.0, pixels / 24.0);
    QPen pen(tint, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    known = drawSymbol(p, name);
  }
  if (!known) return {};
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

Symbol::Symbol(std::string name, const K::Themed& colour, int points, int box, double opacity,
               QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      colour_(colour),
      points_(points),
      box_(box),
      opacity_(opacity) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Symbol::setColour(const K::Themed& colour, double opacity) {
  colour_ = colour;
  opacity_ = opacity;
  update();
}

QSize Symbol::sizeHint() const {
  int side = box_ > 0 ? box_ : points_;
  return {side, side};
}

void Symbol::paintEvent(QPaintEvent*) {
  QPixmap pm =
      surfaceSymbol(name_, K::colour(colour_, this, opacity_), points_, devicePixelRatioF());
  if (pm.isNull()) return;
  QPainter p(this);
  QSizeF size = pm.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pm);
}

void showAdded(QWidget* parent) {
  if (!parent || !parent->isVisible()) return;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
  }
}

void clearLayout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

}  // namespace KestroveViews::surfaces
