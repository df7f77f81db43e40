/*
 * Computes the geometry of the key mark as fractions of a rectangle and paints it as a widget,
 * menu bar icons, an app icon and a preview strip. markLayout turns a rectangle into a MarkLayout,
 * menuBarLayout and appIconLayout adjust that result, and paintLayout draws it. The outline and
 * key widths follow the rectangle's shorter side and have lower bounds, so small marks stay
 * visible. Menu bar pixmaps cut the slash out as a transparent gap, while the widget paints it in
 * the mark's colour.
 */
#include "KestroveViews/ProductMark.hpp"

#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace KestroveViews {

namespace {

QPointF at(const QRectF& r, double fx, double fy) {
  return {r.x() + fx * r.width(), r.y() + fy * r.height()};
}

QRectF box(const QRectF& r, double fx, double fy, double fw, double fh) {
  return {r.x() + fx * r.width(), r.y() + fy * r.height(), fw * r.width(), fh * r.height()};
}

double shortSide(const QRectF& r) { return std::min(r.width(), r.height()); }

// The right edge is at 0.318 + 0.092 = 0.41 of the width, where bowPath centres its arc and
// teeth() starts; change these together or the key comes apart.
QRectF menuBarShank(const QRectF& r) { return box(r, 0.318, 0.218, 0.092, 0.572); }
// Its right edge, 0.3643093 + 0.06055 = 0.4248593, is the left edge used in v5Teeth.
QRectF standardShank(const QRectF& r) { return box(r, 0.3643093, 0.2577529, 0.06055, 0.497375); }
QRectF standardBow(const QRectF& r) { return box(r, 0.3876643, 0.2491029, 0.263825, 0.263825); }

// The slash inside R inset by 12 % of the width and 10 % of the height, bottom left to top
// right.
QLineF slashLine(const QRectF& r) {
  // A 100 by 100 square leaves (12, 10, 76, 80); the further 6 % of that height moves the ends to
  // (12, 85.2) and (88, 14.8).
  const QRectF i =
      r.adjusted(0.12 * r.width(), 0.1 * r.height(), -0.12 * r.width(), -0.1 * r.height());
  return {QPointF(i.left(), i.bottom() - 0.06 * i.height()),
          QPointF(i.right(), i.top() + 0.06 * i.height())};
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Paints one laid-out mark. The slash is painted in the colour, or cut out when `cutSlash`.
void paintLayout(QPainter& p, const MarkLayout& l, const QColor& color, bool cutSlash) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);

  QPen outline(color, l.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  outline.setMiterLimit(10);
  p.setPen(outline);
  p.drawPath(l.outline);

  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(roundedRect(l.shank, l.shankRadius));

  p.setBrush(Qt::NoBrush);
  if (l.menuBarKey) {
    p.setPen(QPen(color, l.bowWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    p.drawPath(l.bowArc);
  } else {
    p.save();
    // The clip cuts the ring off at the shank's left edge. The inner save and restore keep it from
    // affecting the teeth and the slash.
    p.setClipRect(l.bowClip, Qt::IntersectClip);
    p.setPen(QPen(color, l.bowWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawEllipse(l.bowEllipse);
    p.restore();
  }

  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (const auto& tooth : l.teeth) p.drawPath(roundedRect(tooth, l.toothRadius));

  if (l.slashed) {
    // DestinationOut removes paint according to the alpha of the source, so an opaque black pen
    // clears fully whatever the mark's colour is. It needs a target with an alpha channel.
    if (cutSlash) p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(QPen(cutSlash ? QColor(Qt::black) : color, l.slashWidth, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(l.slash);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  p.restore();
}

}  // namespace

namespace KeyBowGeometry {

QPainterPath kestrovePath(const QRectF& r) {
  QPainterPath path;
  path.moveTo(at(r, 0.5, 0.055));
  path.lineTo(at(r, 0.855, 0.175));
  path.lineTo(at(r, 0.855, 0.5));
  path.cubicTo(at(r, 0.855, 0.73), at(r, 0.695, 0.88), at(r, 0.5, 0.945));
  path.cubicTo(at(r, 0.305, 0.88), at(r, 0.145, 0.73), at(r, 0.145, 0.5));
  path.lineTo(at(r, 0.145, 0.175));
  path.closeSubpath();
  return path;
}

QPainterPath bowPath(const QRectF& r) {
  // The radius comes from the shorter side, so the bow stays a circle in a rectangle that is not
  // square.
  const double radius = 0.152 * shortSide(r);
  const QPointF centre(r.x() + 0.41 * r.width(), r.y() + 0.218 * r.height() + radius);
  const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // From the top (angle -pi/2 with y down) through the right to the bottom. Qt measures
  // angles counter-clockwise as seen on screen, so that is 90 degrees swept by -180.
  QPainterPath path;
  // arcMoveTo must come first: arcTo joins the current point to the arc's start with a line, which
  // would otherwise run from (0, 0).
  path.arcMoveTo(circle, 90);
  path.arcTo(circle, 90, -180);
  return path;
}

// Gives one tooth for any count up to 1, including 0, and two for larger counts, so the result is
// never empty and markLayout can use front().
std::vector<QRectF> teeth(const QRectF& r, int count) {
  std::vector<QRectF> out{box(r, 0.41, 0.56, 0.118, 0.048)};
  if (count > 1) out.push_back(box(r, 0.41, 0.632, 0.08, 0.048));
  return out;
}

std::vector<QRectF> v5Teeth(const QRectF& r) {
  return {box(r, 0.4248593, 0.5778029, 0.090825, 0.04152),
          box(r, 0.4248593, 0.6409479, 0.06228, 0.04152)};
}

}  // namespace KeyBowGeometry

MarkLayout markLayout(const QRectF& r, bool menuBar, bool slashed) {
  const double m = shortSide(r);
  MarkLayout l;
  l.menuBarKey = menuBar;
  l.outline = KeyBowGeometry::kestrovePath(r);
  l.outlineWidth = std::max((menuBar ? 0.11 : 0.048) * m, 1.5);
  // The lower bound applies before the standard bow's factor of 0.865: at side 20, 1.24 becomes
  // 1.5 and the bow is drawn 1.2975 wide.
  const double keyWidth = std::max((menuBar ? 0.13 : 0.062) * m, 1.5);
  l.shank = menuBar ? menuBarShank(r) : standardShank(r);
  l.shankRadius = std::max(0.18 * l.shank.width(), 0.4);
  if (menuBar) {
    l.bowArc = KeyBowGeometry::bowPath(r);
    l.bowRadius = 0.152 * m;
    // Repeats the centre and radius from bowPath, which makes the arc that is drawn, so both must
    // change together.
    l.bowCentre = QPointF(r.x() + 0.41 * r.width(), r.y() + 0.218 * r.height() + l.bowRadius);
    l.bowWidth = keyWidth;
    l.teeth = KeyBowGeometry::teeth(r, 2);
  } else {
    l.bowEllipse = standardBow(r);
    // Reaches one height above and below the rectangle and far to the right, so only the left edge
    // cuts the ring.
    l.bowClip = QRectF(l.shank.left(), r.y() - r.height(), 2 * r.width(), 3 * r.height());
    l.bowWidth = 0.865 * keyWidth;
    l.teeth = KeyBowGeometry::v5Teeth(r);
  }
  l.toothRadius = 0.2 * l.teeth.front().height();
  l.slashed = slashed;
  // Filled in even for an unslashed mark; paintLayout looks at slashed before using it.
  l.slash = slashLine(r);
  // Follows the width, not the shorter side: a 200 by 100 rectangle gives 16.
  l.slashWidth = std::max(0.08 * r.width(), 1.15);
  return l;
}

MarkLayout menuBarLayout(double points, bool slashed) {
  MarkLayout l = markLayout(QRectF(0, 0, points, points), true, slashed);
  l.outlineWidth = std::max(0.11 * points, 1.5);
  l.bowWidth = std::max(0.13 * points, 1.5);
  l.toothRadius = std::max(l.toothRadius, 0.3);
  // Replaces markLayout's minimum of 1.15 with 1.0, which matters below 14.375 points.
  l.slashWidth = std::max(0.08 * points, 1.0);
  return l;
}

AppIconLayout appIconLayout(double size) {
  AppIconLayout icon;
  const QRectF r(0, 0, size, size);
  icon.tile = r.adjusted(0.08 * size, 0.08 * size, -0.08 * size, -0.08 * size);
  icon.tileRadius = 0.18 * size;
  // Wider insets at the sides than at top and bottom make this taller than wide, so the width sets
  // the line widths: at 512 it is 348.16 by 368.64.
  icon.markRect = r.adjusted(0.16 * size, 0.14 * size, -0.16 * size, -0.14 * size);
  icon.mark = markLayout(icon.markRect, false, false);
  icon.mark.toothRadius = std::max(icon.mark.toothRadius, 0.3);
  return icon;
}

// ---- The view ----

KestroveMark::KestroveMark(double pointSize, bool slashed, const KestroveKit::Themed& color,
                           bool menuBar, QWidget* parent)
    : QWidget(parent), pointSize_(pointSize), slashed_(slashed), color_(color), menuBar_(menuBar) {
  // Rounds up so a fractional size is not clipped: 20.5 points get a widget of side 21, and
  // paintEvent centres the mark in the spare 0.5.
  const int side = static_cast<int>(std::ceil(pointSize_));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  // Decoration only: the text beside it says what it means.
  setAccessibleName(QString());
}

KestroveMark::KestroveMark(double pointSize, bool slashed, const QColor& color, bool menuBar,
                           QWidget* parent)
    : KestroveMark(pointSize, slashed, KestroveKit::Themed{color, color}, menuBar, parent) {}

void KestroveMark::setSlashed(bool slashed) {
  if (slashed_ == slashed) return;
  slashed_ = slashed;
  update();
}

QColor KestroveMark::goldColor() {
  static const QColor gold = QColor::fromRgbF(201 / 255.0, 164 / 255.0, 76 / 255.0, 1.0);
  return gold;
}

QSize KestroveMark::sizeHint() const {
  const int side = static_cast<int>(std::ceil(pointSize_));
  return {side, side};
}

void KestroveMark::draw(QPainter& painter, const QRectF& r, const QColor& color, bool slashed,
                        bool menuBar) {
  // Does not cut the slash, because that would also erase what the caller has already painted
  // underneath.
  paintLayout(painter, markLayout(r, menuBar, slashed), color, false);
}

void KestroveMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF square((width() - pointSize_) / 2, (height() - pointSize_) / 2, pointSize_,
                      pointSize_);
  draw(p, square, KestroveKit::colour(color_, this), slashed_, menuBar_);
}

QImage KestroveMark::menuBarPixmap(int points, int scale, bool slashed, const QColor& color) {
  QImage image(points * scale, points * scale, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set before painting starts, the painter works in points: 18 points at scale 2
  // draw on 36 pixels.
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  paintLayout(p, menuBarLayout(points, slashed), color, true);
  return image;
}

QIcon KestroveMark::menuBarImage(bool slashed, const QColor& color) {
  QIcon icon;
  for (int points : {16, 18, 22}) {
    for (int scale : {1, 2}) {
      icon.addPixmap(QPixmap::fromImage(menuBarPixmap(points, scale, slashed, color)));
    }
  }
  return icon;
}

QIcon KestroveMark::menuBarWaitingImage(const QColor& color, const QColor& dot) {
  QIcon icon;
  for (int points : {16, 18, 22}) {
    for (int scale : {1, 2}) {
      QImage image = menuBarPixmap(points, scale, false, color);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      const double d = points * 0.46;
      // Sits in the top right corner: at 18 points the dot is 8.28 across and starts at x 9.72.
      const QRectF spot(points - d, 0, d, d);
      // A clear ring keeps the dot apart from the mark at small sizes.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawEllipse(spot.adjusted(-1.2, -1.2, 1.2, 1.2));
      // Without this switch back the dot would be cleared too.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setBrush(dot);
      p.drawEllipse(spot);
      p.end();
      icon.addPixmap(QPixmap::fromImage(image));
    }
  }
  return icon;
}

QImage KestroveMark::appIconImage(int size, int scale) {
  scale = std::max(1, scale);
  QImage image(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  // The image is null here, so there is nothing to paint on, and writePNG returns false for it.
  if (size <= 0) return image;
  const AppIconLayout icon = appIconLayout(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(14 / 255.0, 13 / 255.0, 11 / 255.0, 1.0));
  p.drawPath(roundedRect(icon.tile, icon.tileRadius));
  paintLayout(p, icon.mark, goldColor(), false);
  return image;
}

QImage KestroveMark::menuBarPreview(bool slashed, bool dark, int scale) {
  scale = std::max(1, scale);
  QImage strip(220 * scale, 48 * scale, QImage::Format_ARGB32_Premultiplied);
  strip.setDevicePixelRatio(scale);
  const double grey = dark ? 0.11 : 0.86;
  strip.fill(QColor::fromRgbF(grey, grey, grey, 1.0));
  const QColor tint = dark ? Qt::white : Qt::black;
  QPainter p(&strip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The places are given with y measured upward from the strip's bottom edge.
  struct Place {
    int x, yUp, side;
  };
  for (const Place& place : {Place{20, 16, 16}, Place{92, 15, 18}, Place{168, 13, 22}}) {
    // Turns the upward y into a top edge: 48 - 15 - 18 = 15 for the 18-point copy. The numbers
    // centre all three copies vertically.
    const QRectF target(place.x, 48 - place.yUp - place.side, place.side, place.side);
    // The slash was cut in the pixmap's own image, so the strip's grey shows through the gap.
    p.drawImage(target, menuBarPixmap(place.side, 2, slashed, tint));
  }
  return strip;
}

bool KestroveMark::writeMenuBarPreview(bool slashed, bool dark, const std::string& path) {
  return writePNG(menuBarPreview(slashed, dark), path);
}

bool KestroveMark::writePNG(const QImage& image, const std::string& path) {
  if (image.isNull()) return false;
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has no folder to create. A failure goes into ec instead of being thrown, and
  // save() then reports whether the file was written.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  return image.save(QString::fromStdString(path), "PNG");
}

FoilKestrove::FoilKestrove(bool isActive, double pointSize, bool slashed, QWidget* parent)
    : KestroveMark(pointSize, slashed, KestroveKit::KestrovePalette::accent, false, parent),
      isActive_(isActive) {}

}  // namespace KestroveViews
