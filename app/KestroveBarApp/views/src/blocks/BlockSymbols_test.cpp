/*
 * Checks the symbol painter by drawing into small images and examining their pixels. The draw
 * helper boils one symbol down to a pixel count and its most opaque colour, which the name tests
 * use; the other tests paint into an image themselves because they compare whole drawings or look
 * at particular regions. The last test renders the widget to check its margins.
 */
#include "blocks/BlockSymbols.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <iterator>
#include <string_view>
#include <vector>

#include "BlockTestSupport.hpp"
#include "KestroveKit/Palette.hpp"
#include "PageSymbolNames.hpp"

namespace KestroveViews {
namespace {

namespace Pal = KestroveKit::KestrovePalette;

// The names the pages ask for that the kit's catalogue lacks; the table draws them.
constexpr std::string_view kNamesTheKitLacks[] = {"app", "pause", "power"};

// The strongest colour is that of the most opaque pixel, which avoids judging the colour by a
// half-covered edge.
struct Drawn {
  int painted = 0;
  int total = 0;
  QColor strongest;
};

// Without a ground the image starts transparent, and a pixel with some alpha counts as painted.
// With a valid ground, a pixel counts when it differs from that colour.
Drawn draw(std::string_view name, const QColor& colour, int side = 32, QColor ground = {}) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(ground.isValid() ? ground : QColor(Qt::transparent));
  {
    QPainter p(&image);
    blocks::drawSymbol(p, name, QRectF(0, 0, side, side), colour);
  }
  Drawn d;
  d.total = side * side;
  // Starts below the lowest alpha so that the first pixel is always taken; a blank image then
  // yields a transparent colour instead of an invalid one.
  int best = -1;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (ground.isValid() ? c != ground : c.alpha() > 0) ++d.painted;
      if (c.alpha() > best) {
        best = c.alpha();
        d.strongest = c;
      }
    }
  }
  return d;
}

TEST(BlockSymbols, EveryNameThePagesUseIsDrawnInBothLooks) {
  for (const auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
    const QColor colour = Pal::accent.resolve(look);
    std::vector<std::string_view> names(std::begin(KestroveKit::kNamesThePagesUse),
                                        std::end(KestroveKit::kNamesThePagesUse));
    names.insert(names.end(), std::begin(kNamesTheKitLacks), std::end(kNamesTheKitLacks));
    for (std::string_view name : names) {
      SCOPED_TRACE(std::string(name) + (look == KestroveKit::Look::dark ? " dark" : " light"));
      EXPECT_TRUE(blocks::canDrawSymbol(name));
      // The image has 32 * 32 = 1024 pixels, and 1024 / 50 is 20 in whole numbers, so a symbol
      // must touch at least 21 pixels and leave at least one untouched.
      const Drawn d = draw(name, colour);
      // A shape, not an empty square nor a filled one, in the colour asked for.
      EXPECT_GT(d.painted, d.total / 50);
      EXPECT_LT(d.painted, d.total);
      EXPECT_EQ(d.strongest.alpha(), 255);
      // The small tolerance leaves room for rounding in premultiplied storage and drawing.
      EXPECT_NEAR(d.strongest.red(), colour.red(), 3);
      EXPECT_NEAR(d.strongest.green(), colour.green(), 3);
      EXPECT_NEAR(d.strongest.blue(), colour.blue(), 3);
    }
  }
}

TEST(BlockSymbols, TheOwnTableHoldsOnlyNamesTheKitLacksAndTheyDiffer) {
  const auto own = blocks::ownSymbolNames();
  ASSERT_FALSE(own.empty());
  QImage first;
  for (std::string_view name : own) {
    SCOPED_TRACE(std::string(name));
    // A name in both would be drawn by the kit; the table's drawing would be dead.
    EXPECT_FALSE(KestroveKit::hasSymbol(name));
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      blocks::drawSymbol(p, name, QRectF(0, 0, 32, 32), Qt::black);
    }
    // A null image means no reference has been kept yet. The first drawing becomes the reference,
    // and the later ones are compared with it.
    if (first.isNull()) {
      first = image;
    } else {
      EXPECT_NE(image, first);
    }
  }
}

TEST(BlockSymbols, UnknownNamesAndEmptyBoxesDrawNothing) {
  EXPECT_FALSE(blocks::canDrawSymbol("no.such.symbol"));
  EXPECT_FALSE(blocks::canDrawSymbol(""));
  EXPECT_EQ(draw("no.such.symbol", Qt::black).painted, 0);
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // This name can be drawn, as the widget test below shows, so a blank image here is due to the
    // box alone: the shorter sides are 0 and -4, and both are turned away.
    blocks::drawSymbol(p, "shield", QRectF(0, 0, 0, 8), Qt::black);
    blocks::drawSymbol(p, "shield", QRectF(0, 0, -4, -4), Qt::black);
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(image.pixelColor(x, y).alpha(), 0);
}

TEST(BlockSymbols, CutOutMarksLeaveTheGroundBeneathVisible) {
  // The tick of a filled circle is cut out of the circle, never out of the card behind it.
  const QColor ground(200, 40, 40);
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(ground);
  {
    QPainter p(&image);
    // White on a red ground, so a pixel that still equals the ground was left alone by the symbol.
    blocks::drawSymbol(p, "checkmark.circle.fill", QRectF(0, 0, 48, 48), Qt::white);
  }
  int transparent = 0;
  int groundInside = 0;
  // Looks only at the middle 24 by 24 pixels, where the tick lies. Some must still show the
  // ground, and none may have lost opacity, which would mean the mark was cut out of the target
  // too.
  for (int y = 12; y < 36; ++y) {
    for (int x = 12; x < 36; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 255) ++transparent;
      if (c == ground) ++groundInside;
    }
  }
  EXPECT_EQ(transparent, 0);
  EXPECT_GT(groundInside, 0);
}

TEST(BlockSymbols, TheWidgetCentresItsSymbolInItsBoxAndTakesNoClicks) {
  blocks::BlockSymbol symbol("shield", Pal::accent, 20, 1.0, nullptr, 40);
  EXPECT_EQ(symbol.size(), QSize(40, 40));
  EXPECT_TRUE(symbol.testAttribute(Qt::WA_TransparentForMouseEvents));
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Leaving out the window background flag keeps the widget's own background out of the image, so
  // alpha above 0 can only come from the symbol.
  symbol.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  saveRender(image, "block_symbol_box");
  for (int i = 0; i < 40; ++i) {
    // Nothing in the ten-point margin around the twenty-point symbol.
    for (int edge : {0, 9, 30, 39}) {
      EXPECT_EQ(image.pixelColor(i, edge).alpha(), 0) << i << "," << edge;
      EXPECT_EQ(image.pixelColor(edge, i).alpha(), 0) << edge << "," << i;
    }
  }
  int painted = 0;
  // Each comparison adds 0 or 1. More than 40 of the 400 pixels must be painted, so the empty
  // margins above cannot pass with an empty widget.
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) painted += image.pixelColor(x, y).alpha() > 0;
  EXPECT_GT(painted, 40);
  // The widget keeps a name that cannot be drawn; name() reports what was set, not whether it has
  // a drawing.
  symbol.setName("no.such.symbol");
  EXPECT_EQ(symbol.name(), "no.such.symbol");
}

}  // namespace
}  // namespace KestroveViews
