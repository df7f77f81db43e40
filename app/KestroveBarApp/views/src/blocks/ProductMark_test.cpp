/*
 * Pins the mark's geometry to worked numbers, then checks painted images where the numbers alone
 * cannot show the result. The layout tests call the KeyBowGeometry functions, markLayout,
 * menuBarLayout and appIconLayout with chosen sizes and compare coordinates within kTol. The image
 * tests render through KestroveMark and sample single pixels for tile colour, slash and
 * transparency. The last test writes PNG files, reads them back and saves renders.
 */
#include "KestroveViews/ProductMark.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <filesystem>

#include "BlockTestSupport.hpp"

namespace KestroveViews {
namespace {

// Coordinates come from floating-point products, so they are compared with this margin instead of
// for equality.
constexpr double kTol = 1e-4;

void expectRect(const QRectF& got, QRectF want, const char* what) {
  EXPECT_NEAR(got.x(), want.x(), kTol) << what;
  EXPECT_NEAR(got.y(), want.y(), kTol) << what;
  EXPECT_NEAR(got.width(), want.width(), kTol) << what;
  EXPECT_NEAR(got.height(), want.height(), kTol) << what;
}

void expectPoint(QPointF got, QPointF want, const char* what) {
  EXPECT_NEAR(got.x(), want.x(), kTol) << what;
  EXPECT_NEAR(got.y(), want.y(), kTol) << what;
}

TEST(ProductMark, OutlineElementsFollowTheRectangle) {
  const QPainterPath path = KeyBowGeometry::kestrovePath(QRectF(0, 0, 100, 100));
  // move, two lines, two cubics (three elements each), a line and the closing line.
  struct Want {
    QPainterPath::ElementType type;
    double x, y;
  };
  // The values are the path's fractions times 100. Qt stores a cubic as one CurveToElement and two
  // CurveToDataElements, and closeSubpath adds the last line back to the start, which makes eleven
  // elements.
  const std::vector<Want> want{
      {QPainterPath::MoveToElement, 50, 5.5},       {QPainterPath::LineToElement, 85.5, 17.5},
      {QPainterPath::LineToElement, 85.5, 50},      {QPainterPath::CurveToElement, 85.5, 73},
      {QPainterPath::CurveToDataElement, 69.5, 88}, {QPainterPath::CurveToDataElement, 50, 94.5},
      {QPainterPath::CurveToElement, 30.5, 88},     {QPainterPath::CurveToDataElement, 14.5, 73},
      {QPainterPath::CurveToDataElement, 14.5, 50}, {QPainterPath::LineToElement, 14.5, 17.5},
      {QPainterPath::LineToElement, 50, 5.5},
  };
  // Must stop on a mismatch, because the loop indexes want by the path's own element count.
  ASSERT_EQ(path.elementCount(), static_cast<int>(want.size()));
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto e = path.elementAt(i);
    EXPECT_EQ(e.type, want[i].type) << i;
    EXPECT_NEAR(e.x, want[i].x, kTol) << i;
    EXPECT_NEAR(e.y, want[i].y, kTol) << i;
  }
}

TEST(ProductMark, MenuBarBowIsTheRightHalfFromTopToBottom) {
  const QPainterPath arc = KeyBowGeometry::bowPath(QRectF(0, 0, 100, 100));
  ASSERT_GT(arc.elementCount(), 2);
  // The centre is at y 21.8 + 15.2 = 37 and the radius is 15.2, so the arc runs from y 21.8 to y
  // 52.2 and reaches x 56.2.
  expectPoint(arc.elementAt(0), {41, 21.8}, "arc start at the top");
  const auto last = arc.elementAt(arc.elementCount() - 1);
  expectPoint(QPointF(last.x, last.y), {41, 52.2}, "arc end at the bottom");
  // Halfway along, the arc stands on the right of the centre.
  expectPoint(arc.pointAtPercent(0.5), {56.2, 37}, "arc middle on the right");
  // The elements include the curves' control points; with none left of the centre, the curve
  // cannot bulge to the left either.
  for (int i = 0; i < arc.elementCount(); ++i) EXPECT_GE(arc.elementAt(i).x, 41 - kTol) << i;
}

TEST(ProductMark, HundredPointMark) {
  const QRectF r(0, 0, 100, 100);
  const MarkLayout bar = markLayout(r, true, true);
  expectRect(bar.shank, {31.8, 21.8, 9.2, 57.2}, "menu-bar shank");
  EXPECT_NEAR(bar.shankRadius, 1.656, kTol);
  expectPoint(bar.bowCentre, {41, 37}, "bow centre");
  EXPECT_NEAR(bar.bowRadius, 15.2, kTol);
  ASSERT_EQ(bar.teeth.size(), 2u);
  expectRect(bar.teeth[0], {41, 56, 11.8, 4.8}, "tooth 1");
  expectRect(bar.teeth[1], {41, 63.2, 8, 4.8}, "tooth 2");
  EXPECT_NEAR(bar.outlineWidth, 11, kTol);
  EXPECT_NEAR(bar.bowWidth, 13, kTol);
  expectPoint(bar.slash.p1(), {12, 85.2}, "slash start");
  expectPoint(bar.slash.p2(), {88, 14.8}, "slash end");
  EXPECT_NEAR(bar.slashWidth, 8, kTol);

  const MarkLayout standard = markLayout(r, false, false);
  EXPECT_NEAR(standard.outlineWidth, 4.8, kTol);
  expectRect(standard.shank, {36.430932, 25.775293, 6.055, 49.7375}, "shank");
  EXPECT_NEAR(standard.shankRadius, 1.0899, kTol);
  expectRect(standard.bowEllipse, {38.766432, 24.910293, 26.3825, 26.3825}, "bow");
  // 0.062 of 100 is a key width of 6.2, and the standard bow takes 0.865 of it.
  EXPECT_NEAR(standard.bowWidth, 5.363, kTol);
  ASSERT_EQ(standard.teeth.size(), 2u);
  expectRect(standard.teeth[0], {42.485932, 57.780293, 9.0825, 4.152}, "tooth 1");
  expectRect(standard.teeth[1], {42.485932, 64.094793, 6.228, 4.152}, "tooth 2");
  EXPECT_NEAR(standard.bowClip.left(), standard.shank.left(), kTol);
}

TEST(ProductMark, WideBoxStretchesShapesAndKeepsWidthsOnTheShortSide) {
  const MarkLayout l = markLayout(QRectF(10, 20, 200, 100), false, true);
  // The bow becomes an ellipse of 0.263825 times each side. The outline stays at 0.048 of the
  // shorter side, 100, while the slash takes 0.08 of the width, 200.
  EXPECT_NEAR(l.bowEllipse.width(), 52.765, kTol);
  EXPECT_NEAR(l.bowEllipse.height(), 26.3825, kTol);
  EXPECT_NEAR(l.outlineWidth, 4.8, kTol);
  EXPECT_NEAR(l.slashWidth, 16, kTol);
  expectPoint(l.outline.elementAt(0), {110, 25.5}, "outline start");
}

TEST(ProductMark, TinyMarksKeepFloors) {
  struct Row {
    double side;
    bool menuBar;
    double outline;
    double key;
  };
  // Side 31.25 is where the standard outline just reaches its minimum (0.048 * 31.25 = 1.5), and
  // at 13.64 the menu bar outline is just above it (0.11 * 13.64 = 1.5004). At 20 and 10 the
  // minimum applies to both widths; the standard rows then scale the key width by 0.865.
  for (const Row& row : {Row{31.25, false, 1.5, 1.9375 * 0.865}, Row{20, false, 1.5, 1.5 * 0.865},
                         Row{13.64, true, 1.5004, 1.7732}, Row{10, true, 1.5, 1.5}}) {
    const MarkLayout l = markLayout(QRectF(0, 0, row.side, row.side), row.menuBar, true);
    EXPECT_NEAR(l.outlineWidth, row.outline, kTol) << row.side;
    EXPECT_NEAR(l.bowWidth, row.key, kTol) << row.side;
    EXPECT_GE(l.shankRadius, 0.4) << row.side;
  }
  EXPECT_NEAR(markLayout(QRectF(0, 0, 5, 5), false, true).slashWidth, 1.15, kTol);
  EXPECT_EQ(KeyBowGeometry::teeth(QRectF(0, 0, 10, 10), 0).size(), 1u);
  EXPECT_EQ(KeyBowGeometry::teeth(QRectF(0, 0, 10, 10), 1).size(), 1u);
  EXPECT_EQ(KeyBowGeometry::teeth(QRectF(0, 0, 10, 10), 2).size(), 2u);
  EXPECT_EQ(KeyBowGeometry::teeth(QRectF(0, 0, 10, 10), 7).size(), 2u);
}

TEST(ProductMark, AppIconAt512Points) {
  const AppIconLayout icon = appIconLayout(512);
  expectRect(icon.tile, {40.96, 40.96, 430.08, 430.08}, "tile");
  EXPECT_NEAR(icon.tileRadius, 92.16, kTol);
  // Insets are 0.16 * 512 = 81.92 at the sides and 0.14 * 512 = 71.68 at top and bottom. The
  // expected line widths come from the shorter side, 348.16.
  expectRect(icon.markRect, {81.92, 71.68, 348.16, 368.64}, "mark rectangle");
  expectPoint(icon.mark.outline.elementAt(0), {256, 91.9552}, "outline start");
  EXPECT_NEAR(icon.mark.outlineWidth, 16.71168, kTol);
  expectRect(icon.mark.shank, {208.757932, 166.69804, 21.081088, 183.35232}, "shank");
  EXPECT_NEAR(icon.mark.shankRadius, 3.794596, kTol);
  expectRect(icon.mark.bowEllipse, {216.889209, 163.509304, 91.853312, 97.256448}, "bow");
  EXPECT_NEAR(icon.mark.bowWidth, 18.671821, kTol);
  EXPECT_NEAR(icon.mark.bowClip.left(), 208.757932, kTol);
  expectRect(icon.mark.teeth[0], {229.83902, 284.681272, 31.621632, 15.305933}, "tooth 1");
  expectRect(icon.mark.teeth[1], {229.83902, 307.959045, 21.683405, 15.305933}, "tooth 2");
  EXPECT_NEAR(icon.mark.toothRadius, 3.061187, kTol);

  const QImage image = KestroveMark::appIconImage(512);
  ASSERT_EQ(image.size(), QSize(512, 512));
  EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0) << "outside the tile";
  EXPECT_EQ(image.pixelColor(60, 256), QColor(14, 13, 11)) << "tile colour";
  // Nothing of the bow lies left of the shank: a pixel just left of it, at the bow's height,
  // is the tile colour.
  EXPECT_EQ(image.pixelColor(205, 200), QColor(14, 13, 11));
}

TEST(ProductMark, EighteenPointMenuBarRepresentation) {
  const MarkLayout l = menuBarLayout(18, true);
  EXPECT_NEAR(l.outlineWidth, 1.98, kTol);
  expectRect(l.shank, {5.724, 3.924, 1.656, 10.296}, "shank");
  // 0.18 * 1.656 is about 0.298, so the minimum of 0.4 shows here; the tooth radius below is
  // likewise raised from 0.1728 to 0.3.
  EXPECT_NEAR(l.shankRadius, 0.4, kTol);
  expectPoint(l.bowCentre, {7.38, 6.66}, "bow centre");
  EXPECT_NEAR(l.bowRadius, 2.736, kTol);
  EXPECT_NEAR(l.bowWidth, 2.34, kTol);
  expectRect(l.teeth[0], {7.38, 10.08, 2.124, 0.864}, "tooth 1");
  expectRect(l.teeth[1], {7.38, 11.376, 1.44, 0.864}, "tooth 2");
  EXPECT_NEAR(l.toothRadius, 0.3, kTol);
  expectPoint(l.slash.p1(), {2.16, 15.336}, "gap start");
  expectPoint(l.slash.p2(), {15.84, 2.664}, "gap end");
  EXPECT_NEAR(l.slashWidth, 1.44, kTol);
}

TEST(ProductMark, MenuBarImageHoldsSixPixmapsAndCutsTheSlash) {
  const QIcon icon = KestroveMark::menuBarImage(true);
  QList<QSize> sizes = icon.availableSizes();
  std::vector<int> sides;
  for (const QSize& s : sizes) sides.push_back(s.width());
  // Sorted so that the check does not depend on the order in which the icon lists its sizes. They
  // are 16, 18 and 22 points at scales 1 and 2.
  std::sort(sides.begin(), sides.end());
  EXPECT_EQ(sides, (std::vector<int>{16, 18, 22, 32, 36, 44}));
  EXPECT_EQ(KestroveMark::kMenuBarPoints, 18);

  // Along the gap's centre line the slashed image is transparent, while the plain image has
  // paint there (the outline and the key cross it).
  const QImage cut = KestroveMark::menuBarPixmap(18, 2, true);
  const QImage whole = KestroveMark::menuBarPixmap(18, 2, false);
  const QLineF gap = menuBarLayout(18, true).slash;
  int paintedInWhole = 0;
  for (int i = 0; i <= 40; ++i) {
    // The layout is in points and the images have scale 2, hence the doubling.
    const QPointF pt = gap.pointAt(i / 40.0) * 2;
    const QPoint px(static_cast<int>(pt.x()), static_cast<int>(pt.y()));
    if (!cut.rect().contains(px)) continue;
    EXPECT_LE(qAlpha(cut.pixel(px)), 8) << px.x() << "," << px.y();
    if (qAlpha(whole.pixel(px)) > 128) ++paintedInWhole;
  }
  // Guards against passing on an empty image: the plain mark must have paint on the line for the
  // cut to mean anything.
  EXPECT_GT(paintedInWhole, 4);
}

TEST(ProductMark, SlashedViewPaintsTheSlash) {
  KestroveMark plain(100, false, QColor(Qt::white), false);
  KestroveMark slashed(100, true, QColor(Qt::white), false);
  const QImage a = plain.grab().toImage();
  const QImage b = slashed.grab().toImage();
  // Bottom left, on the slash and clear of the badge.
  const QPoint onSlash(16, 81);
  // At x 16 the slash's centre line is at y 85.2 - 4 * 70.4 / 76, about 81.5, and it is 8 wide, so
  // the pixel lies well within it. Without a slash nothing is painted there.
  EXPECT_LT(qAlpha(a.pixel(onSlash)), 50);
  EXPECT_GT(qAlpha(b.pixel(onSlash)), 200);
  // The widget paints the slash in the mark's colour, where the menu bar pixmap cuts it out.
  EXPECT_EQ(b.pixelColor(onSlash).rgb(), QColor(Qt::white).rgb());
}

TEST(ProductMark, WritesPngsIntoNewFolders) {
  const std::string dir = testFolder("mark") + "/new/deeper";
  const std::string icon = dir + "/app-icon.png";
  ASSERT_TRUE(KestroveMark::writePNG(KestroveMark::appIconImage(512), icon));
  QImage read(QString::fromStdString(icon));
  EXPECT_EQ(read.size(), QSize(512, 512));

  const std::string strip = dir + "/menubar-off-dark.png";
  ASSERT_TRUE(KestroveMark::writeMenuBarPreview(true, true, strip));
  QImage preview(QString::fromStdString(strip));
  ASSERT_EQ(preview.size(), QSize(220, 48));
  // 0.11 * 255 = 28.05 rounds to 28; the check allows 1 either way. Pixel (2, 2) is clear of all
  // three copies.
  const int dark = static_cast<int>(std::lround(0.11 * 255));
  EXPECT_NEAR(preview.pixelColor(2, 2).red(), dark, 1);
  // The 18-point copy is white on the dark strip.
  bool white = false;
  // That copy covers x 92 to 109 and y 15 to 32 (48 - 15 - 18 = 15). Both loops stop at the first
  // bright pixel.
  for (int x = 92; x < 110 && !white; ++x)
    for (int y = 15; y < 33 && !white; ++y) white = preview.pixelColor(x, y).red() > 240;
  EXPECT_TRUE(white);
  saveRender(preview, "menubar-off-dark");
  saveRender(KestroveMark::appIconImage(512), "app-icon");
}

}  // namespace
}  // namespace KestroveViews
