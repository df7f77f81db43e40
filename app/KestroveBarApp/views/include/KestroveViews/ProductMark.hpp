#pragma once
// The product mark: a badge outline with a key inside and, for the "off" states, a diagonal
// slash. One proportional geometry serves the page views, the tray icon, the app icon and the
// preview strip. Coordinates grow downward, as Qt's do, so shapes are used as computed.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <string>
#include <vector>

#include "KestroveKit/Palette.hpp"

class QPainter;

namespace KestroveViews {

// Pure shapes of the mark in a rectangle R; fractions of R's sides.
namespace KeyBowGeometry {
// The closed badge outline.
QPainterPath kestrovePath(const QRectF& r);
// The right half of the menu-bar key's bow circle, from its top through its right to its
// bottom (an open arc).
QPainterPath bowPath(const QRectF& r);
// The menu-bar key's teeth: two for a count above 1, else one.
std::vector<QRectF> teeth(const QRectF& r, int count);
// The standard key's two teeth.
std::vector<QRectF> v5Teeth(const QRectF& r);
}  // namespace KeyBowGeometry

// Every measure of one drawing of the mark, computed before anything is painted.
struct MarkLayout {
  QPainterPath outline;
  double outlineWidth = 0;
  QRectF shank;
  double shankRadius = 0;
  bool menuBarKey = false;
  // Menu-bar key: the bow arc, its centre and radius. Standard key: the bow ellipse's box and
  // the clip that removes what lies left of the shank.
  QPainterPath bowArc;
  QPointF bowCentre;
  double bowRadius = 0;
  QRectF bowEllipse;
  QRectF bowClip;
  double bowWidth = 0;
  std::vector<QRectF> teeth;
  double toothRadius = 0;
  bool slashed = false;
  QLineF slash;
  double slashWidth = 0;
};

// The page view's drawing in `r`.
MarkLayout markLayout(const QRectF& r, bool menuBar, bool slashed);
// One menu-bar representation of `points` points (the slash is cut out, not painted).
MarkLayout menuBarLayout(double points, bool slashed);

// The app icon's measures at `size` points.
struct AppIconLayout {
  QRectF tile;
  double tileRadius = 0;
  QRectF markRect;
  MarkLayout mark;
};
AppIconLayout appIconLayout(double size);

// The mark as a square view of `pointSize` points, all in one colour.
class KestroveMark : public QWidget {
 public:
  KestroveMark(double pointSize, bool slashed, const KestroveKit::Themed& color, bool menuBar,
               QWidget* parent = nullptr);
  KestroveMark(double pointSize, bool slashed, const QColor& color, bool menuBar,
               QWidget* parent = nullptr);

  double pointSize() const { return pointSize_; }
  bool slashed() const { return slashed_; }
  bool menuBar() const { return menuBar_; }
  void setSlashed(bool slashed);

  // The key and outline colour of the app icon: (201, 164, 76).
  static QColor goldColor();
  // Draws the whole mark into `r` with `painter`.
  static void draw(QPainter& painter, const QRectF& r, const QColor& color, bool slashed,
                   bool menuBar);
  // The tray's image: six pixmaps (16, 18 and 22 points, each at 1x and 2x) of the mark in
  // `color` (black by default, as a template the tray tints), the slash cut out as a gap.
  static QIcon menuBarImage(bool slashed, const QColor& color = Qt::black);
  // The mark with a filled dot in `dot` at its top right: a request waits for the person.
  static QIcon menuBarWaitingImage(const QColor& color, const QColor& dot);
  // One representation of the tray image: `points` square at `scale`.
  static QImage menuBarPixmap(int points, int scale, bool slashed, const QColor& color = Qt::black);
  // The point size the tray image reports.
  static constexpr int kMenuBarPoints = 18;
  // The app icon, `size` points square, at `scale` pixels per point.
  static QImage appIconImage(int size, int scale = 1);
  // A 220 x 48 point strip of the tray image at its three sizes on a dark or light bar.
  static QImage menuBarPreview(bool slashed, bool dark, int scale = 1);
  static bool writeMenuBarPreview(bool slashed, bool dark, const std::string& path);
  // Writes an image as PNG, creating the folder first; false when nothing was written.
  static bool writePNG(const QImage& image, const std::string& path);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double pointSize_;
  bool slashed_;
  KestroveKit::Themed color_;
  bool menuBar_;
};

// The mark in the palette's accent colour, standard key.
class FoilKestrove : public KestroveMark {
 public:
  FoilKestrove(bool isActive, double pointSize, bool slashed, QWidget* parent = nullptr);
  bool isActive() const { return isActive_; }

 private:
  bool isActive_;
};

}  // namespace KestroveViews
