/*
 * Checks the contrast helpers against known ratios, then uses them to measure the palette's ink
 * colours on the surfaces they are drawn on. The first test pins contrastRatio and composite; the
 * second builds on both, so its numbers mean little while the first fails. In either look, the
 * second flattens an ink onto its surface, holds the ratio against the limit for its kind and adds
 * a row to a printed table.
 */
#include "KestroveKit/Palette.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "KestroveKit/Contrast.hpp"

namespace KestroveKit {
namespace {

namespace P = KestrovePalette;

// Black on white gives the top of the scale, (1 + 0.05) / (0 + 0.05) = 21, and equal colours give
// 1. Swapping the arguments must not change the result.
TEST(Contrast, RatioOfRelativeLuminances) {
  struct Case {
    const char* name;
    QColor a, b;
    double ratio;
  } cases[] = {
      {"black on white", Qt::black, Qt::white, 21.0},
      {"either order", Qt::white, Qt::black, 21.0},
      {"same colour", QColor(120, 30, 200), QColor(120, 30, 200), 1.0},
      {"mid grey on white", QColor(118, 118, 118), Qt::white, 4.54},
      {"pale gold on near white", QColor(158, 120, 44), QColor(249, 249, 249), 3.85},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01) << c.name;
  }
  // Half-transparent black on white is the grey half way between.
  EXPECT_EQ(composite(QColor(0, 0, 0, 128), Qt::white).red(), 127);
  // QColor's equality also compares alpha and colour model, so the result has to be opaque RGB
  // white, not merely look white.
  EXPECT_EQ(composite(QColor(0, 0, 0, 0), Qt::white), QColor(Qt::white));
}

// Every pair of a colour drawn as words or as a control's only outline and what it is drawn on,
// in both looks, measured. Words need 4.5:1, words of 18 points and up and the track or edge
// that alone shows a control 3:1.
TEST(Contrast, EveryTextAndControlColourReadsOnWhatItIsDrawnOn) {
  enum class Kind { text, largeText, control };
  struct Surface {
    const char* name;
    std::function<QColor(Look)> colour;
  };
  auto window = [](Look look) { return P::background.resolve(look); };
  // The fill is flattened onto the window first, because the ratio is taken against the colour
  // that ends up on screen.
  auto card = [&](Look look) { return composite(P::cardFill.resolve(look), window(look)); };
  auto goldCard = [&](Look look) { return composite(P::goldGlass.resolve(look), window(look)); };
  const std::vector<Surface> plain = {{"window", window}, {"card", card}, {"gold card", goldCard}};
  // The surface keeps a reference to the themed colour, as Pair::ink does, so the argument must
  // outlive the table; a temporary would dangle.
  auto fill = [](const Themed& themed) {
    return std::vector<Surface>{
        {"its fill", [&themed](Look look) { return themed.resolve(look); }}};
  };
  struct Pair {
    const char* name;
    const Themed& ink;
    double opacity;
    std::vector<Surface> on;
    Kind kind;
  };
  const std::vector<Pair> pairs = {
      {"text", P::text, 1.0, plain, Kind::text},
      {"verdict and secondary text", P::text, 0.85, plain, Kind::text},
      {"countdown beside the action", P::text, 0.7, plain, Kind::text},
      {"row times", P::text, 0.6, plain, Kind::text},
      {"muted captions", P::paused, 1.0, plain, Kind::text},
      {"links", P::link, 1.0, plain, Kind::text},
      {"gold words", P::accentText, 1.0, plain, Kind::text},
      {"waiting words", P::pending, 1.0, plain, Kind::text},
      {"protected words", P::protectedTick, 1.0, plain, Kind::text},
      {"alert words", P::notProtected, 1.0, plain, Kind::text},
      {"grade letter", P::accent, 1.0, plain, Kind::largeText},
      {"gold button title", P::onGold, 1.0, fill(P::accent), Kind::text},
      {"gold button subtitle", P::onGold, 0.85, fill(P::accent), Kind::text},
      {"alert button title", P::onAlert, 1.0, fill(P::notProtected), Kind::text},
      {"switch track, on", P::accent, 1.0, plain, Kind::control},
      {"switch track, off", P::controlEdge, 1.0, plain, Kind::control},
  };
  std::ostringstream table;
  table << std::fixed << std::setprecision(2);
  for (Look look : {Look::dark, Look::light}) {
    const char* lookName = look == Look::dark ? "dark" : "light";
    for (const auto& pair : pairs) {
      for (const auto& surface : pair.on) {
        const QColor under = surface.colour(look);
        QColor ink = pair.ink.resolve(look);
        // The opacity multiplies the colour's own alpha: an ink of alpha 0.8 drawn at 0.85 is
        // measured at 0.68.
        ink.setAlphaF(static_cast<float>(ink.alphaF() * pair.opacity));
        const double ratio = contrastRatio(composite(ink, under), under);
        const double need = pair.kind == Kind::text ? 4.5 : 3.0;
        table << lookName << "  " << pair.name << " on " << surface.name << ": " << ratio
              << ":1 (needs " << need << ")\n";
        // A failed expectation doesn't end the loops, so one run names every failing pair and
        // still prints the full table: 42 rows for each look, 84 in all.
        EXPECT_GE(ratio, need) << lookName << ": " << pair.name << " on " << surface.name;
      }
    }
  }
  std::cout << table.str();
}

}  // namespace
}  // namespace KestroveKit
