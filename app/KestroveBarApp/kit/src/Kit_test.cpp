/*
 * Checks the kit by drawing real widgets into images and comparing pixels, sizes, signals and
 * files with values worked out by hand. Most drawing tests set a look, pass a fresh widget to
 * drawOnBackdrop, and compare pixels with palette colours, using over() where a colour is partly
 * transparent. The look and the motion setting belong to the whole application, so the fixture
 * pins motion before each test and releases both afterwards. saveRender can keep the pictures for
 * a person to look at, but no result depends on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>

#include "KestroveBar/Seams.hpp"
#include "KestroveKit/Contrast.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/ReportCard.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveKit/Sharer.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "PageSymbolNames.hpp"

namespace KestroveKit {
namespace {

namespace P = KestrovePalette;

// Each test picks its look and leaves the app as it found it.
class KitTest : public ::testing::Test {
 protected:
  // Motion is pinned as allowed, so that the animation tests do not depend on the settings of the
  // desktop they run on.
  void SetUp() override { setReduceMotionForTesting(false); }
  void TearDown() override {
    // The app-wide look outlives a test, so a look left set would change the colours that the next
    // test measures.
    setAppLook(std::nullopt);
    setReduceMotionForTesting(std::nullopt);
  }
};

// A widget drawn alone on the page backdrop, at its given size.
QImage drawOnBackdrop(QWidget* widget, QSize size, int margin = 0) {
  // Takes over the widget: the layout makes it a child of the backdrop, and deleting the backdrop
  // deletes it too. Callers therefore pass one made with new.
  auto* backdrop = new PremiumBackdrop;
  auto* layout = new QVBoxLayout(backdrop);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addWidget(widget);
  // The margin is added on both sides, so the widget's area starts at (margin, margin): 200 x 100
  // with a margin of 10 gives a 220 x 120 image.
  backdrop->resize(size + QSize(2 * margin, 2 * margin));
  // The backdrop is never shown, so the layout is told to place the widget now instead of waiting
  // for an event.
  layout->activate();
  // The backdrop is opaque, so a format without alpha loses nothing, and the colours read back are
  // the blended ones a person would see.
  QImage image = backdrop->grab().toImage().convertToFormat(QImage::Format_RGB32);
  delete backdrop;
  return image;
}

// True when the pixel is within `tolerance` of `want` on every channel.
::testing::AssertionResult near(const QImage& image, QPoint at, QColor want, int tolerance = 3) {
  // The tolerance takes up the rounding that blending and antialiasing leave. Tests pass 0 where
  // the pixel must be bare background.
  QColor got = image.pixelColor(at);
  if (std::abs(got.red() - want.red()) <= tolerance &&
      std::abs(got.green() - want.green()) <= tolerance &&
      std::abs(got.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  // The message gives the place and both colours, so a failure can be understood without opening
  // the image.
  return ::testing::AssertionFailure()
         << "pixel at (" << at.x() << ", " << at.y() << ") is (" << got.red() << ", " << got.green()
         << ", " << got.blue() << "), want (" << want.red() << ", " << want.green() << ", "
         << want.blue() << ")";
}

// `over` blended on an opaque `under`.
QColor over(QColor top, QColor under) {
  // White at alpha 0.5 over black gives 255 * 0.5 = 127.5, rounded to 128. The result is opaque,
  // so it can serve as the ground for another layer, as the glass test does with fill and then
  // edge.
  double a = top.alphaF();
  return QColor(static_cast<int>(std::lround(top.red() * a + under.red() * (1 - a))),
                static_cast<int>(std::lround(top.green() * a + under.green() * (1 - a))),
                static_cast<int>(std::lround(top.blue() * a + under.blue() * (1 - a))));
}

void saveRender(const QImage& image, const QString& name) {
  // Pictures are written only when this variable names a folder. A failure to create the folder or
  // to save is ignored, so it cannot fail a test.
  QByteArray dir = qgetenv("KESTROVE_KIT_RENDERS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

TEST_F(KitTest, ThemedColoursResolveAgainstTheLookTheyAreDrawnIn) {
  setAppLook(Look::light);
  // A widget without parent or pinned look falls through to the app-wide look. The same object is
  // asked again after the switch below, which shows that nothing was remembered from the first
  // answer.
  QWidget plain;
  EXPECT_EQ(colour(P::background, &plain), QColor(255, 255, 255));
  EXPECT_EQ(colour(P::text, &plain), QColor(0, 0, 0));
  EXPECT_EQ(colour(P::accent, &plain), QColor(158, 120, 44));
  setAppLook(Look::dark);
  EXPECT_EQ(colour(P::background, &plain), QColor(0, 0, 0));
  EXPECT_EQ(colour(P::text, &plain), QColor(255, 255, 255));
  EXPECT_EQ(colour(P::accent, &plain), QColor(201, 164, 92));

  // A child takes its parent's pinned look; a look that is neither counts as dark.
  setAppLook(Look::light);
  QWidget parent;
  auto* child = new QWidget(&parent);
  // The app is light at this point, so a dark answer from the child can only come from its
  // parent's pin.
  forceLook(&parent, Look::dark);
  EXPECT_EQ(lookOf(child), Look::dark);
  // Written straight to the property, past forceLook, because the enum has no third look to pass.
  parent.setProperty("kestroveLook", "sepia");
  EXPECT_EQ(lookOf(child), Look::dark);
  // Removing the pin makes the child light again, which shows that dark had not been stored in the
  // child.
  forceLook(&parent, std::nullopt);
  EXPECT_EQ(lookOf(child), Look::light);

  for (Look look : {Look::dark, Look::light}) {
    // These entries are meant to stay equal; giving one of them its own value means changing this
    // test along with the palette.
    for (const Themed* alias : {&P::accentHi, &P::accentLo}) {
      EXPECT_EQ(alias->resolve(look), P::accent.resolve(look));
    }
    // Status words and marks are gold that small type can be read in.
    for (const Themed* alias : {&P::protectedTick, &P::pending}) {
      EXPECT_EQ(alias->resolve(look), P::accentText.resolve(look));
    }
    EXPECT_EQ(P::link.resolve(look), P::text.resolve(look));
  }
  // Text on gold has one colour for both looks, although the gold beneath it differs between them.
  EXPECT_EQ(P::onGold.dark, P::onGold.light);
  EXPECT_EQ(P::notProtected.dark, QColor(229, 72, 77));
  EXPECT_EQ(P::accentText.dark, P::accent.dark);
}

TEST_F(KitTest, WithoutAPinnedLookTheApplicationPaletteDecides) {
  // The palette set below is the test's own doing, so the test puts the saved one back itself.
  // EXPECT checks let the test run on after a failure, so that last line is still reached.
  QPalette saved = QApplication::palette();
  QPalette white = saved;
  // Only the window colour changes, which shows that this entry alone decides the look.
  white.setColor(QPalette::Window, Qt::white);
  QApplication::setPalette(white);
  EXPECT_EQ(appLook(), Look::light);
  QPalette black = saved;
  black.setColor(QPalette::Window, Qt::black);
  QApplication::setPalette(black);
  EXPECT_EQ(appLook(), Look::dark);
  QApplication::setPalette(saved);
}

TEST_F(KitTest, SwitchingTheLookRepaintsTheSameWidgets) {
  setAppLook(Look::dark);
  auto* card = new GoldCard(false, new KitLabel("x", styleFont(TextStyle::body), P::text));
  auto* backdrop = new PremiumBackdrop;
  auto* layout = new QVBoxLayout(backdrop);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(card);
  backdrop->resize(200, 80);
  // (2, 2) lies in the 10-point margin, so it shows the backdrop and not the card.
  EXPECT_TRUE(near(backdrop->grab().toImage(), {2, 2}, QColor(0, 0, 0)));
  setAppLook(Look::light);
  // The second grab is of the same backdrop with no rebuild in between, so the new colour must
  // have been looked up during painting.
  QImage light = backdrop->grab().toImage();
  EXPECT_TRUE(near(light, {2, 2}, QColor(255, 255, 255)));
  EXPECT_EQ(card->parentWidget(), backdrop);
  delete backdrop;
}

// Qt's own widgets take the look's colours, whether the look is pinned on a window or set for
// the whole app: a text field, a disabled check box and a scroll bar are light in the light look
// and dark in the dark one. Colours a widget set for itself stay.
TEST_F(KitTest, QtWidgetsFollowTheLook) {
  // Builds the three Qt widgets, applies the look by one of the two routes and returns the
  // picture. The children belong to holder and go with it when the lambda ends.
  auto drawn = [](Look look, bool pinned) {
    QWidget holder;
    holder.resize(220, 100);
    auto* field = new QLineEdit(&holder);
    field->setGeometry(0, 0, 180, 30);
    auto* box = new QCheckBox("x", &holder);
    box->setEnabled(false);
    box->setGeometry(0, 40, 180, 30);
    auto* bar = new QScrollBar(Qt::Vertical, &holder);
    // A range of 1000 with a page of 10 keeps the handle short and near the top, so the point
    // sampled at y = 80 falls on the groove.
    bar->setRange(0, 1000);
    bar->setPageStep(10);
    bar->setGeometry(200, 0, 20, 100);
    if (pinned) {
      forceLook(&holder, look);
    } else {
      setAppLook(look);
    }
    // Lets events posted by the palette change arrive before the picture is taken.
    QCoreApplication::processEvents();
    QImage image = holder.grab().toImage();
    // The app-wide look is undone inside the lambda, so the next case starts without it; a pinned
    // look disappears with holder.
    if (!pinned) setAppLook(std::nullopt);
    return image;
  };
  for (bool pinned : {true, false}) {
    for (Look look : {Look::dark, Look::light}) {
      SCOPED_TRACE(std::string(pinned ? "pinned " : "app ") +
                   (look == Look::light ? "light" : "dark"));
      const QImage image = drawn(look, pinned);
      // The points are the middle of the text field, the left end of the disabled check box where
      // its square is drawn, and the scroll bar's groove.
      for (QPoint at : {QPoint(90, 15), QPoint(9, 55), QPoint(210, 80)}) {
        // Lightness runs from 0 to 255. The wide gap between 90 and 180 leaves room for the shades
        // a style mixes from the palette, yet a widget that kept the wrong look would still fail.
        const int lightness = image.pixelColor(at).lightness();
        if (look == Look::light) {
          EXPECT_GT(lightness, 180) << at.x() << "," << at.y();
        } else {
          EXPECT_LT(lightness, 90) << at.x() << "," << at.y();
        }
      }
    }
  }

  QWidget own;
  QPalette red = own.palette();
  // Window is the one entry this widget sets itself. Base stays unset, so it shows what the look
  // supplies.
  red.setColor(QPalette::Window, Qt::red);
  own.setPalette(red);
  forceLook(&own, Look::light);
  EXPECT_EQ(own.palette().color(QPalette::Window), QColor(Qt::red));
  EXPECT_EQ(own.palette().color(QPalette::Base), lookPalette(Look::light).color(QPalette::Base));
  forceLook(&own, Look::dark);
  EXPECT_EQ(own.palette().color(QPalette::Base), lookPalette(Look::dark).color(QPalette::Base));
  // After the pin is gone the red must still be there: releasing a look takes back only what the
  // look had put in.
  forceLook(&own, std::nullopt);
  EXPECT_EQ(own.palette().color(QPalette::Window), QColor(Qt::red));
  EXPECT_EQ(lookOf(&own), appLook());
}

TEST_F(KitTest, GlassBorderLiesInsideTheBounds) {
  struct Case {
    Look look;
    bool glow;
  };
  for (Case c : {Case{Look::dark, false}, Case{Look::light, false}, Case{Look::dark, true},
                 Case{Look::light, true}}) {
    setAppLook(c.look);
    // With a margin of 10 the glass covers columns 10 to 209, which gives the sample points below:
    // 9 and 210 lie just outside, 10 and 209 just inside.
    QImage image = drawOnBackdrop(new Glass(12, c.glow), QSize(200, 100), 10);
    saveRender(image, QString("glass-%1-%2")
                          .arg(c.look == Look::dark ? "dark" : "light")
                          .arg(c.glow ? "glow" : "plain"));
    QColor back = P::background.resolve(c.look);
    // The layers are blended in painting order, the fill over the page and then the border over
    // the fill. Blending the border straight onto the page would give the wrong expected colour.
    QColor fill = over(c.glow ? P::goldGlass.resolve(c.look) : P::cardFill.resolve(c.look), back);
    QColor edge = over(c.glow ? P::goldEdge.resolve(c.look) : P::cardStroke.resolve(c.look), fill);
    EXPECT_TRUE(near(image, {9, 60}, back));    // just outside
    // The thinner border is 1.2 wide and lies wholly inside, so it covers this first column
    // completely; a line centred on the edge would cover just half of it.
    EXPECT_TRUE(near(image, {10, 60}, edge));   // the first column inside carries the border
    EXPECT_TRUE(near(image, {110, 60}, fill));  // the middle
    EXPECT_TRUE(near(image, {209, 60}, edge));  // last column inside
    EXPECT_TRUE(near(image, {210, 60}, back));
  }
}

TEST_F(KitTest, GoldButtonFillsAndBorders) {
  struct Case {
    Look look;
    bool prominent, destructive;
    QColor centreLeft;  // a pixel in the fill, left of the title
  };
  // The two gold values are written out as numbers, so a change to the accent shows up here, while
  // the red cases follow the palette.
  for (const Case& c : {Case{Look::dark, true, true, P::notProtected.dark},
                        Case{Look::light, true, true, P::notProtected.light},
                        Case{Look::dark, true, false, QColor(201, 164, 92)},
                        Case{Look::light, true, false, QColor(158, 120, 44)}}) {
    setAppLook(c.look);
    // The spec is filled by position: title, symbol, subtitle, then prominent, destructive,
    // disabled and expand. Four bare booleans in a row are easily swapped.
    GoldButtonSpec spec{"Stop",        std::nullopt, std::nullopt, c.prominent,
                        c.destructive, false,        true};
    QImage image = drawOnBackdrop(new GoldButton(spec, {}), QSize(300, 32));
    saveRender(image, QString("button-%1-%2")
                          .arg(c.look == Look::dark ? "dark" : "light")
                          .arg(c.destructive ? "destructive" : "gold"));
    EXPECT_EQ(image.width(), 300);
    // Row 16 is the middle of a 32-point button, where the gradient has its plain accent, and
    // column 12 is well to the left of the centred title.
    EXPECT_TRUE(near(image, {12, 16}, c.centreLeft));
  }
  // Only destructive: faint fill, a red 1-pt border.
  setAppLook(Look::dark);
  GoldButtonSpec spec{"Delete", std::nullopt, std::nullopt, false, true, false, true};
  QImage image = drawOnBackdrop(new GoldButton(spec, {}), QSize(300, 40), 4);
  // The margin of 4 puts the button's left edge at column 4, and row 24 is half of the 48-pixel
  // image. The 1-point line is centred on the edge, so it covers half of this column: red 229
  // comes out near 114 and green 72 near 36, hence the limits of 100 and 60.
  QColor border = image.pixelColor(4, 24);
  EXPECT_GT(border.red(), 100);
  EXPECT_LT(border.green(), 60);
}

TEST_F(KitTest, GoldButtonSizesAndPresses) {
  int presses = 0;
  GoldButton natural({"Go", std::nullopt, std::nullopt, false, false, false, false},
                     [&] { ++presses; });
  QFontMetrics fm(styleFont(TextStyle::body, QFont::DemiBold));
  // The 20 is the horizontal padding, 10 on either side; with no symbol or subtitle nothing else
  // adds to the width.
  EXPECT_EQ(natural.sizeHint().width(), fm.horizontalAdvance("Go") + 20);
  // One line of text with its padding falls below the minimum height here, so the minimum is what
  // comes back.
  EXPECT_EQ(natural.sizeHint().height(), 32);
  // click() runs the connected action before it returns, so the count can be read at once, with no
  // event loop.
  natural.click();
  EXPECT_EQ(presses, 1);

  GoldButton disabled({"Go", std::nullopt, std::nullopt, false, false, true, false},
                      [&] { ++presses; });
  // Qt ignores click() on a disabled button, so the count stays at 1 from the press before.
  disabled.click();
  EXPECT_EQ(presses, 1);

  // A long title stops at two lines.
  QString longTitle = QString("word ").repeated(60);
  GoldButton wrapped({longTitle, std::string("lock"), QString("sub"), false, false, false, true},
                     {});
  // Sixty words need more than two lines at either width, so both heights stop at the limit.
  // Without that limit the narrower button would be taller.
  EXPECT_EQ(wrapped.heightForWidth(200), wrapped.heightForWidth(100));
  EXPECT_GT(wrapped.heightForWidth(200), 32);

  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* expand = new GoldButton({"Go", std::nullopt, std::nullopt, false, false, false, true}, {});
  layout->addWidget(expand);
  column.resize(300, 100);
  layout->activate();
  // The expand flag makes the horizontal policy expanding, so the button takes the whole column
  // instead of the natural width checked above.
  EXPECT_EQ(expand->width(), 300);
}

// The columns and rows where the title colour shows, over the whole image.
QRect inkOf(const QImage& image, QColor ink) {
  QRect found;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      // The three channel differences are added up, so soft edge pixels blended far towards the
      // background do not count. The rectangle therefore comes out slightly tighter than the
      // letters.
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
              std::abs(c.blue() - ink.blue()) <
          60) {
        // Joining an empty rectangle with a one-pixel one gives that pixel, so the first hit needs
        // no special case. With no hit at all the result stays empty.
        found |= QRect(x, y, 1, 1);
      }
    }
  }
  return found;
}

TEST_F(KitTest, GoldButtonTitlesThatFitStayOnOneLineAtEveryScale) {
  setAppLook(Look::dark);
  QFont titleFont = styleFont(TextStyle::body, QFont::DemiBold);
  struct Case {
    QString title;
    std::optional<QString> subtitle;
  };
  // The titles differ in length, so their widths have different fractions to round. One case has a
  // subtitle, to show that the second row does not disturb the first.
  for (const Case& c :
       {Case{"Check for updates", std::nullopt}, Case{"Always allow", "Also later"},
        Case{"Open guide", std::nullopt}, Case{"Turn off for every app", std::nullopt},
        Case{"Install the Terminal tool (optional)", std::nullopt}}) {
    for (int scale : {1, 2}) {
      std::string what = c.title.toStdString() + " at " + std::to_string(scale) + "x";
      GoldButton button({c.title, std::nullopt, c.subtitle, false, false, false, false}, {});
      QSize hint = button.sizeHint();
      // A button 100 x 32 points in size is drawn into 200 x 64 pixels at scale 2; with the pixel
      // ratio set, the button itself still works in points.
      QImage image(hint * scale, QImage::Format_RGB32);
      image.setDevicePixelRatio(scale);
      image.fill(P::background.resolve(Look::dark));
      button.resize(hint);
      // Leaving out the window background flag keeps the colour filled in above, so the button's
      // faint fill blends with the page colour.
      button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      saveRender(image, QString("gold-button-%1-%2x").arg(c.title.left(12)).arg(scale));
      // The painter's own layout at the width the button gave the title keeps it on one line.
      QFontMetricsF fm(titleFont, &image);
      // The 20 taken off is the button's padding, which leaves the width the title was given.
      // Wrapping stays allowed here, so a width short by a fraction would produce a second line.
      QRectF laid = fm.boundingRect(QRectF(0, 0, hint.width() - 20, 1000),
                                    Qt::TextWordWrap | Qt::AlignHCenter, c.title);
      // One line measures about 1 line spacing and two measure about 2, so 1.5 separates them with
      // room for rounding.
      EXPECT_LT(laid.height(), 1.5 * fm.lineSpacing()) << what;
      if (!c.subtitle) {
        // A subtitle adds its own row and makes the button taller, so the minimum height is
        // expected just for the cases without one.
        EXPECT_EQ(hint.height(), 32) << what;
      }
      // What shows is the whole title on one line: its ink spans the title's width, and the
      // height of one line.
      QRect ink = inkOf(image, P::text.resolve(Look::dark));
      // Stops here when no title colour was found, since the width and height of an empty
      // rectangle would say nothing useful.
      ASSERT_FALSE(ink.isEmpty()) << what;
      // The ink is measured in pixels and the advance in points, hence the factor. The 4 points
      // allow for the space beside the outer letters and for the soft edges inkOf leaves out.
      EXPECT_GE(ink.width(), (fm.horizontalAdvance(c.title) - 4) * scale) << what;
      EXPECT_LE(ink.height(), fm.lineSpacing() * scale) << what;
    }
  }
}

TEST_F(KitTest, EveryControlAndSurfaceDrawsInBothLooks) {
  // canUndo is 2 and the maker below passes an action, so this picture includes the rewind button
  // as well.
  InsightCard card{"Codex", 12, 1, 1, 0, std::nullopt, 3, 2, 0, "A", "Careful with files."};
  // The list holds functions rather than widgets because drawOnBackdrop deletes what it draws, and
  // each entry is needed once for either look. A new control joins the check by adding a line
  // here.
  std::vector<std::pair<QString, std::function<QWidget*()>>> makers{
      {"glass", [] { return new Glass(12, false); }},
      {"gold-text", [] { return new GoldText("Tessiva", 28, QFont::Bold); }},
      {"gold-card", [] { return new GoldCard(true, new WhyLine("Why this matters")); }},
      {"gold-button",
       [] {
         return new GoldButton({"Allow", std::string("checkmark.shield.fill"), QString("Once"),
                                true, false, false, false},
                               {});
       }},
      {"filter-chip", [] { return new FilterChip("Today", true, {}); }},
      {"switch-on",
       [] {
         auto* sw = new Switch;
         sw->setOn(true);
         return sw;
       }},
      {"switch-off", [] { return new Switch; }},
      {"status-ok", [] { return new StatusLine(true, "Protected"); }},
      {"status-not", [] { return new StatusLine(false, "Not connected"); }},
      {"why-line", [] { return new WhyLine("Because it reads your keys"); }},
      {"field-label", [] { return new FieldLabel("Name"); }},
      {"text-link", [] { return new TextLink("Learn more", {}); }},
      {"section-label", [] { return new SectionLabel("WAITING", true); }},
      {"word-button", [] { return new WordButton("Pause", false, {}); }},
      {"privacy-line", [] { return new PrivacyShortLine; }},
      {"ticker", [] { return new PrivacyTicker(false); }},
      {"sparkle", [] { return new GoldDustLayer(false); }},
      {"banner", [] { return new NowProtectingBanner("Cursor"); }},
      {"report-card", [card] { return new ReportCardView(card, [] {}); }},
      {"grade-seal", [] { return new GradeSeal("B", 54); }},
      {"chrome",
       [] {
         auto* chrome = new ScreenChrome("Your week", "calendar");
         chrome->contentLayout()->addWidget(new WhyLine("Seven days of your AI apps"));
         return chrome;
       }},
  };
  for (Look look : {Look::dark, Look::light}) {
    setAppLook(look);
    for (auto& [name, make] : makers) {
      QImage image = drawOnBackdrop(make(), QSize(400, 160), 8);
      saveRender(image, name + (look == Look::dark ? "-dark" : "-light"));
      // The size is 400 + 16 by 160 + 16; a control that forced the page to be larger would show
      // up here.
      EXPECT_EQ(image.size(), QSize(416, 176)) << name.toStdString();
      // This pixel is in the margin, so with tolerance 0 it shows that the page has the right
      // colour and that the control stayed within its area.
      EXPECT_TRUE(near(image, {1, 1}, P::background.resolve(look), 0)) << name.toStdString();
      // Something of the control shows inside the margin.
      bool drawn = false;
      // Scans the area inside the 8-point margin and stops at the first pixel that differs from
      // the page. This shows that something was drawn, not that it looks right; the saved pictures
      // serve for that.
      for (int y = 8; y < 168 && !drawn; ++y) {
        for (int x = 8; x < 408 && !drawn; ++x) {
          drawn = image.pixelColor(x, y) != P::background.resolve(look);
        }
      }
      EXPECT_TRUE(drawn) << name.toStdString();
    }
  }
}

TEST_F(KitTest, SwitchFlipsOnPressOrSpaceReportsOnceAndIsSetBackQuietly) {
  std::vector<bool> reported;
  int clicks = 0;
  int toggles = 0;
  // Three records are kept: the callback, clicked and toggled. Between them they show which route
  // a change of state took.
  Switch sw([&](bool on) { reported.push_back(on); });
  QObject::connect(&sw, &QAbstractButton::clicked, [&] { ++clicks; });
  QObject::connect(&sw, &QAbstractButton::toggled, [&] { ++toggles; });
  EXPECT_FALSE(sw.on());
  EXPECT_EQ(sw.focusPolicy(), Qt::StrongFocus);

  sw.click();
  EXPECT_TRUE(sw.on());
  // A Qt button acts on the release of Space, so both halves of the key press have to be sent.
  // sendEvent delivers them directly, without a shown window.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(&sw, &press);
  QApplication::sendEvent(&sw, &release);
  EXPECT_FALSE(sw.on());
  // One entry for each press, holding the state after the flip: on from click(), then off from
  // Space.
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_EQ(clicks, 2);

  // The owner's model sets it back: shown, but neither reported nor signalled.
  toggles = 0;
  // The counter was reset just before, so a toggled signal from this call could not hide among the
  // two from the presses.
  sw.setOn(true);
  EXPECT_TRUE(sw.on());
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_EQ(toggles, 0);

  // A switch that is off limits takes no press.
  sw.setEnabled(false);
  // The switch is on at this point, so a press that got through would show both as off and as a
  // third report.
  sw.click();
  EXPECT_TRUE(sw.on());
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(KitTest, SwitchTrackIsAccentWhenOnAndTheStrokeWhenOffInBothLooks) {
  for (Look look : {Look::dark, Look::light}) {
    setAppLook(look);
    for (bool on : {true, false}) {
      auto* sw = new Switch;
      sw->setOn(on);
      // Drawn at its own size with no margin, so pixels in the image match the switch's own
      // coordinates.
      QImage image = drawOnBackdrop(sw, sw->sizeHint());
      // Inside the track on the side away from the knob.
      const QPoint track = on ? QPoint(6, 11) : QPoint(31, 11);
      // The knob is 17 wide and starts at 18.5 when on and at 2.5 when off, so its middle is at 27
      // or 11. The track is sampled at 6 or 31, clear of the knob in either state.
      const QPoint knob = on ? QPoint(27, 11) : QPoint(11, 11);
      const QColor fill = (on ? P::accent : P::controlEdge).resolve(look);
      // The fill is blended with the page first, so the check holds even if a track colour is
      // partly transparent.
      EXPECT_TRUE(near(image, track, over(fill, P::background.resolve(look))))
          << (look == Look::dark ? "dark " : "light ") << on;
      // The knob is white in both looks, so this expected value does not depend on the palette.
      EXPECT_TRUE(near(image, knob, Qt::white)) << (look == Look::dark ? "dark " : "light ") << on;
    }
  }
}

TEST_F(KitTest, HairlineIsOnePointInItsColourAndLeavesItsIndentOut) {
  for (Look look : {Look::dark, Look::light}) {
    setAppLook(look);
    const QColor ground = P::background.resolve(look);
    auto* across = new Hairline;
    across->setIndent(56);
    QImage image = drawOnBackdrop(across, QSize(200, 1));
    EXPECT_EQ(across->height(), 1);
    // Column 10 lies within the indent of 56 and must be bare page, while 60 and 199 lie on the
    // line. Together they show that the indent applies at the start alone.
    EXPECT_TRUE(near(image, {10, 0}, ground, 0));
    EXPECT_TRUE(near(image, {60, 0}, over(P::cardStroke.resolve(look), ground)));
    EXPECT_TRUE(near(image, {199, 0}, over(P::cardStroke.resolve(look), ground)));

    auto* down = new Hairline(nullptr, true, P::text, 0.5);
    image = drawOnBackdrop(down, QSize(1, 40));
    EXPECT_EQ(down->width(), 1);
    QColor half = P::text.resolve(look);
    // The expected colour is built by hand: the palette's own alpha multiplied by the opacity
    // given to the line, then blended with the page.
    half.setAlphaF(half.alphaF() * 0.5);
    EXPECT_TRUE(near(image, {0, 20}, over(half, ground)));
  }
}

TEST_F(KitTest, LabelsShowOutsideTextAsTypedAndCutIt) {
  KitLabel label("<b>x</b>", styleFont(TextStyle::body), P::text);
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), "<b>x</b>");
  QFontMetrics fm(label.font());
  // The hint has to cover the tags as well. A label that read them as markup would ask for the
  // width of a single letter.
  EXPECT_GE(label.sizeHint().width(), fm.horizontalAdvance("<b>x</b>"));

  NowProtectingBanner banner("<img src=x>");
  auto labels = banner.findChildren<QLabel*>();
  // The lookup below takes the second label by position, so the count is asserted first; the
  // sentence with the app's name is the second one found.
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[1]->text(), "Now protecting <img src=x>");
  EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);
  EXPECT_LE(banner.maximumWidth(), 360);

  // A long text keeps its end in sight, with the count of what is left out.
  const QString cut = plainCut(QString(1500, 'a') + QString(1000, 'b'));
  // 2,500 characters are 500 over the limit. Of the 2,000 kept, 1,334 come from the start and 666
  // from the end, so roughly two thirds show how the text begins.
  EXPECT_EQ(
      cut, QString(1334, 'a') + QString::fromUtf8(" … 500 more characters … ") + QString(666, 'b'));
  // Exactly at the limit nothing is cut and no note is added, so the length stays 2,000.
  EXPECT_EQ(plainCut(QString(2000, 'a')).size(), 2000);
  // A cut never splits a character made of two UTF-16 units.
  QString emoji = QString(1333, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(700, 'b');
  // The emoji takes two UTF-16 units, at positions 1333 and 1334 counted from zero, so a head of
  // 1,334 units would end between its halves. The whole character must be there before the note
  // begins.
  EXPECT_TRUE(
      plainCut(emoji).startsWith(QString(1333, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80 … ")));
  label.setText(QString(3000, 'z'));
  // setText shortens in the same way as the constructor, and the count left out is written with a
  // thousands separator.
  EXPECT_TRUE(
      label.text().endsWith(QString::fromUtf8(" … 1,000 more characters … ") + QString(666, 'z')));
}

// Inside a button a label draws in the button-text role; it still takes its palette colour.
TEST_F(KitTest, LabelsInsideButtonsTakeTheirPaletteColour) {
  for (Look look : {Look::dark, Look::light}) {
    setAppLook(look);
    auto* backdrop = new PremiumBackdrop;
    backdrop->resize(200, 40);
    auto* button = new FilterChip("", false, {}, backdrop);
    // The chip is sized by hand because no layout manages it, and the label then covers it
    // completely.
    button->setGeometry(0, 0, 200, 40);
    auto* label = new KitLabel("MMMMMMMM", systemFont(20, QFont::Bold), P::text, 1.0, button);
    label->setGeometry(0, 0, 200, 40);
    QImage image = backdrop->grab().toImage().convertToFormat(QImage::Format_RGB32);
    delete backdrop;
    saveRender(image, look == Look::dark ? "label-in-button-dark" : "label-in-button-light");
    QColor want = P::text.resolve(look);
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
      // Only pixels exactly equal to the text colour count. Large bold capitals have plenty of
      // fully covered ones, while their soft edges drop out.
      for (int x = 0; x < image.width(); ++x) matching += image.pixelColor(x, y) == want;
    }
    EXPECT_GT(matching, 50) << (look == Look::dark ? "dark" : "light");
  }
}

TEST_F(KitTest, SymbolsComeFromTheBundledDrawingsInPaletteColours) {
  for (const char* name : {"lock", "checkmark.shield.fill", "xmark.shield.fill",
                           "clock.arrow.circlepath", "square.and.arrow.up", "doc.on.doc", "house",
                           "calendar", "gearshape", "sparkles", "shield.lefthalf.filled"}) {
    QPixmap pm = symbol(name, QColor(201, 164, 92), 24, 2.0);
    ASSERT_FALSE(pm.isNull()) << name;
    // 24 points at ratio 2 gives 48 pixels; the size asked for is in points and the pixmap carries
    // the ratio.
    EXPECT_EQ(pm.size(), QSize(48, 48)) << name;
    QImage image = pm.toImage();
    bool tinted = false;
    for (int y = 0; y < image.height() && !tinted; ++y) {
      for (int x = 0; x < image.width() && !tinted; ++x) {
        QColor c = image.pixelColor(x, y);
        // One fully opaque pixel in exactly the tint is enough. Edge pixels are partly
        // transparent, so they prove nothing about the colour.
        tinted = c.alpha() == 255 && c == QColor(201, 164, 92);
      }
    }
    EXPECT_TRUE(tinted) << name;
  }
  EXPECT_TRUE(symbol("no.such.symbol", Qt::red, 24).isNull());
}

TEST_F(KitTest, EverySymbolThePagesAskForHasADrawing) {
  constexpr int kCell = 36;
  constexpr int kColumns = 12;
  const int count = static_cast<int>(std::size(kNamesThePagesUse));
  for (Look look : {Look::dark, Look::light}) {
    QColor ink = P::accent.resolve(look);
    // The rows are rounded up: 30 symbols give (30 + 11) / 12 = 3 rows of 12. The factor 2 turns
    // points into pixels for the ratio set below.
    QImage sheet(QSize(kColumns, (count + kColumns - 1) / kColumns) * kCell * 2,
                 QImage::Format_RGB32);
    sheet.setDevicePixelRatio(2);
    sheet.fill(P::background.resolve(look));
    QPainter painter(&sheet);
    for (int i = 0; i < count; ++i) {
      const char* name = kNamesThePagesUse[i];
      EXPECT_TRUE(hasSymbol(name)) << name;
      QPixmap pm = symbol(name, ink, 24, 2.0);
      ASSERT_FALSE(pm.isNull()) << name;
      // Something of the shape shows, and not a filled square: the drawing did its work.
      QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
      int covered = 0;
      for (int y = 0; y < image.height(); ++y) {
        // A pixel counts as covered when it is more than half opaque, whatever its colour.
        for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 128;
      }
      // At 48 x 48 pixels there are 2,304 in all, so the shape must cover more than 115 and fewer
      // than 2,073. An empty drawing fails the first limit and a filled square the second.
      EXPECT_GT(covered, image.width() * image.height() / 20) << name;
      EXPECT_LT(covered, image.width() * image.height() * 9 / 10) << name;
      // The 6 centres a 24-point symbol in its 36-point cell. Symbol 13 lands in column 1 of row
      // 1, at (42, 42).
      painter.drawPixmap(QPointF(i % kColumns * kCell + 6, i / kColumns * kCell + 6), pm);
    }
    // Painting has to end before the sheet is saved.
    painter.end();
    saveRender(sheet, look == Look::dark ? "symbols-dark" : "symbols-light");
  }
}

// White drawn over the shape cuts a hole: the tick inside a filled circle shows the backdrop.
TEST_F(KitTest, WhiteInADrawingCutsAHoleInTheShape) {
  // Ratio 4 makes the symbol 96 pixels wide, which gives the stroke of the tick enough width to
  // contain nearly clear pixels.
  QImage circle = symbol("checkmark.circle.fill", Qt::black, 24, 4.0).toImage();
  QImage tick = circle.convertToFormat(QImage::Format_ARGB32);
  bool hole = false;
  // Looks along the middle row between a quarter and three quarters of the width, columns 25 to
  // 71, because outside the circle the picture is clear anyway.
  for (int x = 0; x < tick.width() && !hole; ++x) {
    hole = qAlpha(tick.pixel(x, tick.height() / 2)) < 40 && x > tick.width() / 4 &&
           x < tick.width() * 3 / 4;
  }
  EXPECT_TRUE(hole);
  // A point near the top, above the tick, must be solid; without this check an empty picture would
  // pass as one large hole.
  EXPECT_EQ(qAlpha(tick.pixel(tick.width() / 2, tick.height() / 8)), 255);
}

TEST_F(KitTest, FillScrollKeepsTheDocumentFullAndScrollsOnRequest) {
  // Builds a scroll 300 x 500 in size round content of a fixed height. The empty control is
  // applied after the resize, so each case starts with no tick, no pad and offset 0.
  auto make = [](int contentHeight) {
    auto* content = new QWidget;
    content->setMinimumHeight(contentHeight);
    content->setFixedHeight(contentHeight);
    auto* scroll = new FillScroll(content);
    scroll->resize(300, 500);
    scroll->setControl({});
    return scroll;
  };
  {
    std::unique_ptr<FillScroll> scroll(make(200));
    // Content of 200 is shorter than the view, so the document is stretched to the view's 500.
    EXPECT_EQ(scroll->documentSize().height(), 500);
    EXPECT_EQ(scroll->offset(), 0);
  }
  struct Case {
    int document;
    int wantOffset;
  };
  // A tick moves by 180 when there is room. With 560 the last possible offset is 560 - 500 = 60,
  // and a document as tall as the view cannot move.
  for (Case c : {Case{2000, 180}, Case{560, 60}, Case{500, 0}}) {
    std::unique_ptr<FillScroll> scroll(make(c.document));
    scroll->setControl({1, false, 0});
    EXPECT_EQ(scroll->offset(), c.wantOffset) << c.document;
    scroll->setControl({0, false, 0});
    EXPECT_EQ(scroll->offset(), 0) << "tick back to 0 goes to the top";
  }
  {
    std::unique_ptr<FillScroll> scroll(make(2000));
    scroll->setControl({0, false, 300});
    EXPECT_EQ(scroll->offset(), 300);
    // Sending the same capture offset twice must leave the position alone: it names a place to be,
    // not a distance to move.
    scroll->setControl({0, false, 300});
    EXPECT_EQ(scroll->offset(), 300);
    std::unique_ptr<FillScroll> shortOne(make(560));
    shortOne->setControl({0, false, 300});
    // An offset past the end stops at the last position, again 560 - 500 = 60.
    EXPECT_EQ(shortOne->offset(), 60);
  }
  {
    std::unique_ptr<FillScroll> scroll(make(200));
    scroll->setControl({0, true, 0});
    // The pad is added to the content's own 200, not to the stretched 500, which gives 1,400.
    // Switching it off brings back the height of the view.
    EXPECT_EQ(scroll->documentSize().height(), 200 + FillScroll::kProbePad);
    scroll->setControl({0, false, 0});
    EXPECT_EQ(scroll->documentSize().height(), 500);
  }
  {
    std::unique_ptr<FillScroll> scroll(make(200));
    scroll->resize(0, 500);
    scroll->setControl({});
    // Even with no width the document keeps a width of 1, so it is never empty.
    EXPECT_EQ(scroll->documentSize().width(), 1);
  }
}

TEST_F(KitTest, TickerSizesFollowTheStripWidth) {
  EXPECT_DOUBLE_EQ(TickerGeometry::fade(400), 32);
  // Three times the width gives a fade of 70 and not 96, so the fade does not simply grow in
  // proportion to the strip.
  EXPECT_DOUBLE_EQ(TickerGeometry::fade(1200), 70);
  // One set of sentences is 900 wide and the strip 400, yet three copies are expected; a strip of
  // 1,000, wider than one set, needs a fourth.
  EXPECT_EQ(TickerGeometry::copies(400, 900), 3);
  EXPECT_EQ(TickerGeometry::copies(1000, 900), 4);
  // 900 points at 28 points per second take 32.14 seconds, which lies within the tolerance of
  // 32.1.
  EXPECT_NEAR(TickerGeometry::loopSeconds(900), 32.1, 0.05);
  // The sentences differ by platform, so the expected text is chosen by the same switch that
  // UIStrings offers.
  EXPECT_EQ(PrivacyTicker::accessibleLabel(),
            KestroveProtocol::UIStrings::macDesktop()
                ? "Everything runs on your Mac. Your files, prompts and logs are never uploaded. "
                  "You choose what to share. AI help uses Apple\u2019s on-device model, never a "
                  "cloud AI"
                : "Everything runs on your computer. Your files, prompts and logs are never "
                  "uploaded. You choose what to share. AI help is built in, never a cloud AI");
}

TEST_F(KitTest, TickerMovesOnlyWhenActiveShownAndMotionAllowed) {
  setAppLook(Look::dark);
  PrivacyTicker ticker(true);
  // 37 is the 36-point strip plus the 1-point hairline above it.
  ticker.resize(400, 37);
  TickerStrip* strip = ticker.strip();
  EXPECT_FALSE(strip->moving()) << "not in a window yet";
  ticker.show();
  ticker.resize(400, 37);
  // Showing and resizing are handled through events, so these have to run before the strip knows
  // its width and starts to move.
  QApplication::processEvents();
  EXPECT_TRUE(strip->moving());
  EXPECT_DOUBLE_EQ(strip->fadeWidth(), 32);
  EXPECT_EQ(strip->copies(), TickerGeometry::copies(400, strip->setWidth()));
  // One set is wider than the strip, so a sentence leaving on the left cannot be seen entering on
  // the right at the same moment.
  EXPECT_GT(strip->setWidth(), 400);

  ticker.setActive(false);
  EXPECT_FALSE(strip->moving());
  // Stopping also returns the text to its start, so a paused ticker looks the same each time.
  EXPECT_EQ(strip->offset(), 0);
  ticker.setActive(true);
  EXPECT_TRUE(strip->moving());

  setReduceMotionForTesting(true);
  ticker.resize(500, 37);  // any rebuild decides again
  QApplication::processEvents();
  EXPECT_FALSE(strip->moving());
  setReduceMotionForTesting(false);

  // A new look rebuilds the text and restarts the loop.
  ticker.resize(400, 37);
  QApplication::processEvents();
  EXPECT_TRUE(strip->moving());
  setAppLook(Look::light);
  // The grab repaints the ticker, and that is when it meets the new look; no resize or restart is
  // asked for here.
  QImage image = ticker.grab().toImage();
  EXPECT_TRUE(near(image, {0, 20}, QColor(255, 255, 255), 8)) << "the fade takes the light edge";
  ticker.hide();
  // Hiding alone stops the loop, although the ticker is still set active.
  EXPECT_FALSE(strip->moving());
}

TEST_F(KitTest, StillSparkleIsTheSameEveryRun) {
  auto dots = staticSparkleDots();
  ASSERT_EQ(dots.size(), 40u);
  // These numbers fix the sequence the dots are drawn from. Any change to the generator, or to the
  // order in which size, position and alpha are taken, shows up here.
  EXPECT_NEAR(dots[0].d, 1.046, 0.0005);
  EXPECT_NEAR(dots[0].x, 155.36, 0.005);
  EXPECT_NEAR(dots[0].y, 94.37, 0.005);
  EXPECT_NEAR(dots[0].alpha, 0.16, 1e-12);
  EXPECT_NEAR(dots[2].alpha, 0.44, 1e-12);
  auto hash = [](const QImage& image) {
    // Hashing the raw bytes makes a difference in a single pixel count, and a failure prints two
    // short values instead of two pictures.
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
        QCryptographicHash::Sha256);
  };
  QImage first = staticSparkleImage();
  EXPECT_EQ(first.size(), QSize(320, 240));
  EXPECT_EQ(hash(first), hash(staticSparkleImage()));
  // The first dot sits 94.37 pt above the bottom edge.
  int row = static_cast<int>(240 - 94.37 - 0.5);
  // Dots are measured up from the bottom and image rows down from the top: 240 - 94.37 - 0.5 =
  // 145.13, so row 145. Column 155 comes from x = 155.36.
  EXPECT_GT(first.pixelColor(155, row).alpha(), 0);
}

TEST_F(KitTest, SparkleMovesOnlyWhenActiveShownAndMotionAllowedAndTakesNoClicks) {
  GoldDustLayer layer(true);
  EXPECT_TRUE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
  layer.resize(300, 200);
  // Active and allowed to move, but not yet shown, so it stays still.
  EXPECT_FALSE(layer.motion());
  layer.show();
  EXPECT_TRUE(layer.motion());
  layer.setActive(false);
  EXPECT_FALSE(layer.motion());
  setReduceMotionForTesting(true);
  // The pinned answer is not announced to the layer; setActive is what makes it ask again, and for
  // that reason the call is repeated after every change.
  layer.setActive(true);
  EXPECT_FALSE(layer.motion());
  setReduceMotionForTesting(false);
  layer.setActive(true);
  EXPECT_TRUE(layer.motion());

  // Dots already out live on after motion stops; none are born; a still layer does no work.
  QElapsedTimer waited;
  waited.start();
  // Dots are born over time, so the event loop is run in steps of up to 50 ms until one appears.
  // The 5-second limit keeps a broken layer from hanging the test.
  while (layer.particleCount() == 0 && waited.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_GT(layer.particleCount(), 0);
  layer.setActive(false);
  EXPECT_FALSE(layer.motion());
  // No new dots come, but those already out still need frames to finish, so the animation outlasts
  // the motion.
  EXPECT_TRUE(layer.animating());
  layer.hide();
  EXPECT_FALSE(layer.animating());
  // Hiding does not wait for the dots to finish: they are dropped at once along with the
  // animation.
  EXPECT_EQ(layer.particleCount(), 0);

  GoldDustLayer still(false);
  still.show();
  EXPECT_FALSE(still.animating());
}

TEST_F(KitTest, GradeSealGoldOnlyForExactAOrB) {
  struct Case {
    const char* grade;
    bool gold;
  };
  for (Case c : {Case{"A", true}, Case{"B", true}, Case{"a", false}, Case{"A+", false},
                 Case{"C", false}, Case{"", false}}) {
    // The match is exact, so a small letter, a plus sign or an empty grade gets no gold.
    EXPECT_EQ(goldGrade(c.grade), c.gold) << c.grade;
  }
  setAppLook(Look::dark);
  for (Case c : {Case{"A", true}, Case{"a", false}}) {
    GradeSeal seal(c.grade, 54);
    // The seal has its size straight from construction, without a layout or a show.
    EXPECT_EQ(seal.size(), QSize(54, 54));
    EXPECT_EQ(seal.accessibleName(), QString("Grade ") + c.grade);
    QImage image = drawOnBackdrop(new GradeSeal(c.grade, 54), QSize(54, 54));
    QColor ring = image.pixelColor(27, 0);  // the ring's outer edge touches the frame
    if (c.gold) {
      // Gold has far more red than blue, 201 against 92 for the dark accent, so a margin of 40
      // still holds where the ring covers the pixel just partly.
      EXPECT_GT(ring.red(), ring.blue() + 40) << "gold ring";
    } else {
      // Equal red and blue mean no tint at all; the next check makes sure the pixel is not simply
      // the black page.
      EXPECT_EQ(ring.red(), ring.blue()) << "grey ring";
      EXPECT_GT(ring.red(), 20);
    }
  }
}

TEST_F(KitTest, CountLineAndRewindButton) {
  struct Case {
    InsightCard card;
    const char* line;
  };
  InsightCard base{"Codex", 1, 2, 3, 4, std::nullopt, 1, 0, 0, "B", "ok"};
  InsightCard withZero = base;
  // Zero is a value that was given, so it must be shown as it is; the sum applies only when risky
  // is absent.
  withZero.risky = 0;
  InsightCard plural = base;
  plural.actions = 5;
  plural.files = 0;
  plural.risky = 2;
  // The base card has no risky count, so its parts are added: 2 stopped + 3 asked + 4 flagged = 9.
  // The other cases cover the singular and plural words, with 0 taking the plural.
  for (const Case& c : {Case{base, "1 action \u00b7 9 risky \u00b7 1 file"},
                        Case{withZero, "1 action \u00b7 0 risky \u00b7 1 file"},
                        Case{plural, "5 actions \u00b7 2 risky \u00b7 0 files"}}) {
    EXPECT_EQ(cardCountLine(c.card), QString::fromUtf8(c.line));
  }
  int rewinds = 0;
  InsightCard undoable = base;
  undoable.canUndo = 1;
  ReportCardView with(undoable, [&] { ++rewinds; });
  ASSERT_NE(with.rewindButton(), nullptr);
  with.rewindButton()->click();
  EXPECT_EQ(rewinds, 1);
  // The button needs both conditions: this card has an action but nothing to undo, and the next
  // has something to undo but no action.
  EXPECT_EQ(ReportCardView(base, [] {}).rewindButton(), nullptr);
  EXPECT_EQ(ReportCardView(undoable, {}).rewindButton(), nullptr);
}

// Stands in for the desktop and notes the paths it is asked to reveal, so no file manager opens
// during the test.
class RecordingDesktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string& path) override { revealed.push_back(path); }
  void quit() override {}
  std::vector<std::string> revealed;
};

QWidget* shareCard() {
  auto* card = new PremiumBackdrop;
  auto* layout = new QVBoxLayout(card);
  layout->addWidget(new GoldText("My week", 40, QFont::Bold));
  // The card is never shown, so its size is set by hand; at ratio 2 the picture becomes 1,200 x
  // 1,200. The caller owns the card.
  card->resize(600, 600);
  return card;
}

TEST_F(KitTest, SharerDrawsDarkAtTwiceTheSizeIntoAPrivateFolder) {
  setAppLook(Look::light);
  std::unique_ptr<QWidget> card(shareCard());
  std::string folder = (std::filesystem::path(qgetenv("KESTROVE_TEST_TMP").isEmpty()
                                                  ? QDir::tempPath().toStdString()
                                                  : qgetenv("KESTROVE_TEST_TMP").toStdString()) /
                        ("kit-share-" + std::to_string(getpid())))
                           .string();
  // A folder left by an earlier run is removed, so the share has to create it and the permissions
  // checked below are its own work.
  std::filesystem::remove_all(folder);
  // The share folder's parent is the test's to make: no other test may have made it yet.
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  RecordingDesktop desktop;
  ShareResult result = Sharer::share(card.get(), "My week with AI", desktop, folder);
  ASSERT_TRUE(result.path);
  EXPECT_EQ(*result.path, folder + "/My week with AI.png");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Only the permission bits are compared; the mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QImage png(QString::fromStdString(*result.path));
  saveRender(png, "share-card");
  EXPECT_EQ(png.size(), QSize(1200, 1200));
  // The app is light here, so a black corner shows that the card was switched to dark for the
  // picture.
  EXPECT_TRUE(near(png, {4, 4}, QColor(0, 0, 0), 0)) << "dark while the app is light";
  EXPECT_EQ(lookOf(card.get()), Look::light) << "the card follows the app again afterwards";
  // No active window: the file is written and nothing is revealed.
  EXPECT_FALSE(result.anchor);
  EXPECT_TRUE(desktop.revealed.empty());

  // A second share replaces the file; an active window gets the file revealed and an anchor.
  QWidget window;
  window.resize(800, 500);
  window.show();
  QApplication::setActiveWindow(&window);
  // Some platforms do not let a test make its window active, so this part runs only where that
  // worked; anchorFor is checked for itself further down.
  if (QApplication::activeWindow() == &window) {
    result = Sharer::share(card.get(), "My week with AI", desktop, folder);
    ASSERT_TRUE(result.anchor);
    // 120 in from the right edge of an 800-wide window is 680, and 90 down from the top; the size
    // is 2 x 2.
    EXPECT_EQ(*result.anchor, QRect(680, 90, 2, 2));
    // Exactly one path: the first share revealed nothing, and the second wrote to the same name.
    EXPECT_EQ(desktop.revealed, std::vector<std::string>{folder + "/My week with AI.png"});
  }
  EXPECT_EQ(Sharer::anchorFor(&window), QRect(680, 90, 2, 2));

  // A folder that is not ours alone is refused: nothing written.
  std::string open = folder + "-open";
  std::filesystem::create_directories(open);
  // The process's umask may narrow the permissions of a newly made folder, so they are opened to
  // everyone explicitly.
  chmod(open.c_str(), 0777);
  EXPECT_FALSE(Sharer::share(card.get(), "x", desktop, open).path);
  EXPECT_FALSE(std::filesystem::exists(open + "/x.png"));
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(open);
}

TEST_F(KitTest, CopyLeavesExactlyOneImageOnTheClipboard) {
  // Text is put there first, so the check below shows that the copy replaces what was on the
  // clipboard instead of adding to it.
  QGuiApplication::clipboard()->setText("before");
  std::unique_ptr<QWidget> card(shareCard());
  ASSERT_TRUE(Sharer::copy(card.get()));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->hasText());
  // A single format means that a paste can yield the picture and nothing else, such as a path or a
  // title.
  EXPECT_EQ(data->formats(), QStringList{"application/x-qt-image"});
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1200, 1200));

  QWidget empty;
  empty.resize(0, 0);
  // A card without size gives a null image, which copy reports as false.
  EXPECT_FALSE(Sharer::copy(&empty));
}

}  // namespace
}  // namespace KestroveKit
