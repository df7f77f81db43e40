/*
 * Decides whether a widget draws in the light or the dark look, and supplies the colours, fonts,
 * symbols, text label and rounded shapes for it. A forced look is a dynamic property on a widget
 * or on the application; lookOf() walks up to the nearest one, and colour() resolves a Themed pair
 * through it at the moment of drawing. Changing a look therefore means setting the property,
 * swapping the QPalette and asking for repaints. KitLabel recolours itself as it paints, while
 * symbol() tints a bundled drawing with the colour its caller passes.
 */
#include "KestroveKit/Palette.hpp"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <map>

#include "KestroveKit/Contrast.hpp"
#include "kestrove_core/text/visible.hpp"

// The symbol drawings live in a resource of this static library; nothing else refers to its
// initialiser, so it is called by name before the first look-up.
static void initKitResources() { Q_INIT_RESOURCE(kit); }

namespace KestroveKit {
namespace {

// Kept as a dynamic property, so any QObject can carry a pin without a subclass.
constexpr const char* kLookProperty = "kestroveLook";
// The palette a widget (or the application) had before its look was first pinned.
constexpr const char* kOwnPaletteProperty = "kestroveOwnPalette";

QColor rgba(int r, int g, int b, double a) {
  QColor c(r, g, b);
  c.setAlphaF(static_cast<float>(a));
  return c;
}

Themed same(QColor c) { return {c, c}; }

// Gives nothing when the object has no pin of its own, which tells the caller to look further up.
std::optional<Look> lookFromProperty(const QObject* object) {
  QVariant value = object->property(kLookProperty);
  if (!value.isValid()) return std::nullopt;
  // A value that names neither look counts as dark.
  return value.toString() == QLatin1String("light") ? Look::light : Look::dark;
}

}  // namespace

// A pin on the application wins; otherwise the window colour decides. A window of (236, 236, 236)
// has a lightness of 236, which is at least 128 and so counts as light.
Look appLook() {
  if (auto forced = qApp ? lookFromProperty(qApp) : std::nullopt) return *forced;
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightness() >= 128 ? Look::light : Look::dark;
}

// The nearest pin wins over an outer one and over the application's. parentWidget() also leads
// from a dialog to its parent window, so the dialog takes on a pin set there. A null widget gets
// appLook().
Look lookOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto look = lookFromProperty(w)) return *look;
  }
  return appLook();
}

// Pins a look on a widget and what lies inside it, or releases it when given nullopt. Pinning
// light, then dark, then releasing brings back the palette from before light, because the first
// saved copy is carried through later pins. The widget must not be null.
void forceLook(QWidget* widget, std::optional<Look> look) {
  // The colours the widget set for itself before its look was first pinned stay its own.
  QVariant saved = widget->property(kOwnPaletteProperty);
  if (!saved.isValid()) saved = QVariant::fromValue(widget->palette());
  const QPalette own = saved.value<QPalette>();
  if (!look) {
    // Setting an invalid QVariant removes a dynamic property. The widget then inherits its look
    // again, and a later pin saves a fresh palette.
    widget->setProperty(kLookProperty, QVariant());
    widget->setProperty(kOwnPaletteProperty, QVariant());
    widget->setPalette(own);
  } else {
    widget->setProperty(kLookProperty,
                        QString::fromLatin1(*look == Look::light ? "light" : "dark"));
    widget->setProperty(kOwnPaletteProperty, saved);
    QPalette pinned = lookPalette(*look);
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
      for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto g = static_cast<QPalette::ColorGroup>(group);
        const auto r = static_cast<QPalette::ColorRole>(role);
        // Copies just the entries that the saved palette marks as set; copying all of them would
        // bury the pinned look under the old colours.
        if (own.isBrushSet(g, r)) pinned.setBrush(g, r, own.brush(g, r));
      }
    }
    widget->setPalette(pinned);
  }
  widget->update();
  // Widgets that call lookOf() while painting may not react to a palette change, so descendants at
  // any depth are asked to repaint.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

// Does for the whole application what forceLook() does for one widget, and needs a live
// QApplication. After a release, appLook() judges by the restored palette's window colour. Widgets
// with a pin of their own keep it.
void setAppLook(std::optional<Look> look) {
  QVariant saved = qApp->property(kOwnPaletteProperty);
  if (!saved.isValid()) saved = QVariant::fromValue(QApplication::palette());
  if (!look) {
    qApp->setProperty(kLookProperty, QVariant());
    qApp->setProperty(kOwnPaletteProperty, QVariant());
    QApplication::setPalette(saved.value<QPalette>());
  } else {
    qApp->setProperty(kLookProperty, QString::fromLatin1(*look == Look::light ? "light" : "dark"));
    qApp->setProperty(kOwnPaletteProperty, saved);
    QApplication::setPalette(lookPalette(*look));
  }
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

// Fills the active, inactive and disabled groups alike, so a window that loses focus keeps its
// colours, and then adjusts the disabled group.
QPalette lookPalette(Look look) {
  const bool light = look == Look::light;
  const QColor window = KestrovePalette::windowColor(look);
  const QColor text = light ? QColor(0, 0, 0) : QColor(255, 255, 255);
  const QColor field = light ? QColor(255, 255, 255) : QColor(28, 28, 30);
  const QColor button = light ? QColor(236, 236, 236) : QColor(44, 44, 46);
  const QColor accent = KestrovePalette::accent.resolve(look);
  QPalette palette;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::Base, field);
    palette.setColor(group, QPalette::AlternateBase, button);
    palette.setColor(group, QPalette::Button, button);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::BrightText, light ? QColor(255, 255, 255) : QColor(0, 0, 0));
    palette.setColor(group, QPalette::ToolTipBase, field);
    palette.setColor(group, QPalette::ToolTipText, text);
    // The shades of edges and grooves, from the button colour towards the window's opposite.
    palette.setColor(group, QPalette::Light, light ? QColor(255, 255, 255) : QColor(84, 84, 88));
    palette.setColor(group, QPalette::Midlight, light ? QColor(246, 246, 246) : QColor(64, 64, 68));
    palette.setColor(group, QPalette::Mid, light ? QColor(196, 196, 196) : QColor(36, 36, 38));
    palette.setColor(group, QPalette::Dark, light ? QColor(160, 160, 160) : QColor(22, 22, 24));
    palette.setColor(group, QPalette::Shadow, light ? QColor(120, 120, 120) : QColor(0, 0, 0));
    palette.setColor(group, QPalette::Highlight, accent);
    palette.setColor(group, QPalette::HighlightedText, KestrovePalette::onGold.resolve(look));
    palette.setColor(group, QPalette::Link, KestrovePalette::link.resolve(look));
    palette.setColor(group, QPalette::PlaceholderText,
                     light ? QColor(0, 0, 0, 100) : QColor(255, 255, 255, 100));
  }
  // Disabled controls keep the look's surfaces and dim their text.
  QColor dim = text;
  dim.setAlphaF(0.45F);
  // Has to follow the loop above, which writes full-strength text into the disabled group and
  // would undo the dimming.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dim);
  }
  palette.setColor(QPalette::Disabled, QPalette::Base,
                   light ? QColor(246, 246, 246) : QColor(18, 18, 20));
  return palette;
}

namespace KestrovePalette {
// In these pairs the first colour serves the dark look and the second the light one, as here:
// black, then white. Swapping them would put white text on a white window.
const Themed background{rgba(0, 0, 0, 1), rgba(255, 255, 255, 1)};
const Themed cardFill{rgba(255, 255, 255, 0.03), rgba(0, 0, 0, 0.025)};
const Themed cardStroke{rgba(255, 255, 255, 0.20), rgba(0, 0, 0, 0.16)};
const Themed accent{rgba(201, 164, 92, 1), rgba(158, 120, 44, 1)};
// Text needs a darker gold in the light look: on white, accent reaches a contrast of about 4.1 to
// 1 and this one about 5.8 to 1.
const Themed accentText{rgba(201, 164, 92, 1), rgba(128, 96, 32, 1)};
// Objects in one file are initialised from top to bottom, so an alias must stand below the colour
// it copies. Static objects in other files cannot count on these being ready.
const Themed accentHi = accent;
const Themed accentLo = accent;
const Themed goldGlass{rgba(201, 164, 92, 0.10), rgba(158, 120, 44, 0.09)};
const Themed goldEdge{rgba(201, 164, 92, 0.85), rgba(158, 120, 44, 0.85)};
const Themed text{rgba(255, 255, 255, 1), rgba(0, 0, 0, 1)};
const Themed onGold = same(rgba(0, 0, 0, 1));
const Themed protectedTick = accentText;
const Themed pending = accentText;
const Themed link = text;
const Themed paused{rgba(255, 255, 255, 0.74), rgba(0, 0, 0, 0.68)};
const Themed notProtected{rgba(229, 72, 77, 1), rgba(205, 45, 52, 1)};
const Themed onAlert{rgba(0, 0, 0, 1), rgba(255, 255, 255, 1)};
const Themed controlEdge{rgba(255, 255, 255, 0.45), rgba(0, 0, 0, 0.45)};

// TickerStrip fades its ends into the same white and black, so a change here has to be made there
// as well.
QColor windowColor(Look look) {
  return look == Look::light ? QColor(Qt::white) : QColor(Qt::black);
}
}  // namespace KestrovePalette

namespace {
// Relative luminance, from 0 for black to 1 for white. channel() undoes the sRGB curve first,
// because the weights apply to linear light. Alpha is ignored, so a translucent colour needs
// composite() beforehand.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
}  // namespace

// The order of the arguments does not matter. Equal colours give 1, and black against white gives
// (1 + 0.05) / (0 + 0.05) = 21; the 0.05 also keeps the divisor above zero.
double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Mixes by the upper colour's alpha, treats the lower one as opaque and returns an opaque colour.
// White at 0.20 over black gives 0.20 in each channel, which is 51 of 255.
QColor composite(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
  return QColor::fromRgbF(static_cast<float>(mix(over.redF(), under.redF())),
                          static_cast<float>(mix(over.greenF(), under.greenF())),
                          static_cast<float>(mix(over.blueF(), under.blueF())));
}

QColor colour(const Themed& themed, const QWidget* widget, double opacity) {
  QColor c = themed.resolve(lookOf(widget));
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

int pointSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle:
      return 26;
    case TextStyle::title1:
      return 22;
    case TextStyle::title2:
      return 17;
    case TextStyle::title3:
      return 15;
    case TextStyle::headline:
      return 13;
    case TextStyle::subheadline:
      return 11;
    case TextStyle::body:
      return 13;
    case TextStyle::callout:
      return 12;
    case TextStyle::footnote:
      return 10;
    case TextStyle::caption:
      return 10;
    case TextStyle::caption2:
      return 10;
  }
  // Reached for a value that is none of the enumerators; it gets the body size.
  return 13;
}

QFont systemFont(double points, QFont::Weight weight, bool rounded) {
  QFont font = rounded ? QFont(QStringLiteral("DejaVu Sans")) : QApplication::font();
  // The rounded form names a fixed family whatever the application font is; the hint steers the
  // substitution where that family is not installed.
  if (rounded) font.setStyleHint(QFont::SansSerif);
  // Sizes are set in pixels, so they do not follow the screen's dots per inch as point sizes
  // would. They are rounded, 12.5 to 13, and held to at least 1, because Qt refuses a pixel size
  // of zero.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  font.setWeight(weight);
  return font;
}

// A headline requested in Normal comes out bold, so that weight cannot be had for it; other
// weights pass through unchanged.
QFont styleFont(TextStyle style, QFont::Weight weight, bool rounded) {
  // The headline style is the body size in bold.
  if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::Bold;
  return systemFont(pointSize(style), weight, rounded);
}

// Bounds the length of text shown in labels. A text of exactly the limit passes whole, and size()
// counts UTF-16 units, so a character outside the basic plane counts as two.
QString plainCut(const QString& text) {
  if (text.size() <= kMaxLabelCharacters) return text;
  // The end of a long text stays in sight: it may be the part that matters.
  return QString::fromStdString(
      kestrove_core::text::keep_ends(text.toStdString(), kMaxLabelCharacters));
}

namespace {
// Catalogue name to bundled drawing.
const std::map<std::string_view, const char*>& symbolFiles() {
  // The keys are views of string literals, which live as long as the program, so they cannot
  // dangle. Several names may share one drawing, as lock and lock.fill do. If a key were listed
  // twice, the first entry would win without an error.
  static const std::map<std::string_view, const char*> files{
      {"lock", "lock"},
      {"lock.fill", "lock"},
      {"checkmark.shield.fill", "checkmark-shield"},
      {"xmark.shield.fill", "xmark-shield"},
      {"clock.arrow.circlepath", "clock-arrow"},
      {"square.and.arrow.up", "share"},
      {"doc.on.doc", "copy"},
      {"house", "house"},
      {"calendar", "calendar"},
      {"gearshape", "gear"},
      {"sparkles", "sparkles"},
      {"shield.lefthalf.filled", "shield"},
      {"app.dashed", "app-dashed"},
      {"arrow.clockwise", "arrow-clockwise"},
      {"arrow.right", "arrow-right"},
      {"arrow.triangle.2.circlepath", "arrow-2-circle"},
      {"arrow.up.forward.app", "arrow-up-forward-app"},
      {"arrow.up.right.square", "arrow-up-right-square"},
      {"arrow.uturn.backward", "arrow-uturn-backward"},
      {"bell", "bell"},
      {"bell.badge.fill", "bell-badge-fill"},
      {"book", "book"},
      {"bubble.left.and.bubble.right", "bubbles"},
      {"c.circle.fill", "c-circle-fill"},
      {"chart.bar", "chart-bar"},
      {"checkmark", "checkmark"},
      {"checkmark.circle", "checkmark-circle"},
      {"checkmark.circle.fill", "checkmark-circle-fill"},
      {"checkmark.seal", "checkmark-seal"},
      {"checkmark.seal.fill", "checkmark-seal-fill"},
      {"checkmark.shield", "checkmark-shield-outline"},
      {"checkmark.square", "checkmark-square"},
      {"chevron.down", "chevron-down"},
      {"chevron.left.forwardslash.chevron.right", "chevron-code"},
      {"chevron.right", "chevron-right"},
      {"crown.fill", "crown-fill"},
      {"curlybraces", "curlybraces"},
      {"doc.badge.ellipsis", "doc-badge-ellipsis"},
      {"doc.badge.plus", "doc-badge-plus"},
      {"doc.text", "doc-text"},
      {"doc.text.magnifyingglass", "doc-text-magnifyingglass"},
      {"envelope.fill", "envelope-fill"},
      {"exclamationmark.shield", "exclamationmark-shield"},
      {"exclamationmark.shield.fill", "exclamationmark-shield-fill"},
      {"exclamationmark.triangle", "exclamationmark-triangle"},
      {"exclamationmark.triangle.fill", "exclamationmark-triangle-fill"},
      {"externaldrive", "drive"},
      {"externaldrive.fill", "drive"},
      {"externaldrive.fill.badge.checkmark", "drive-checkmark"},
      {"eye", "eye"},
      {"eye.fill", "eye-fill"},
      {"eye.slash", "eye-slash"},
      {"folder", "folder"},
      {"folder.badge.minus", "folder-badge-minus"},
      {"folder.badge.plus", "folder-badge-plus"},
      {"gearshape.2", "gear-pair"},
      {"hand.raised", "hand-outline"},
      {"hand.raised.fill", "hand"},
      {"info.circle", "info-circle"},
      {"iphone", "iphone"},
      {"iphone.gen3.radiowaves.left.and.right", "iphone-waves"},
      {"iphone.slash", "iphone-slash"},
      {"link", "link"},
      {"list.bullet", "list-bullet"},
      {"list.bullet.rectangle", "list-bullet-rectangle"},
      {"lock.laptopcomputer", "lock-laptop"},
      {"lock.open", "lock-open"},
      {"lock.shield.fill", "lock-shield-fill"},
      {"macwindow", "macwindow"},
      {"paperplane", "paperplane"},
      {"pause.circle", "pause-circle"},
      {"pause.circle.fill", "pause-circle-fill"},
      {"pencil.circle.fill", "pencil-circle-fill"},
      {"person.crop.circle", "person-crop-circle"},
      {"person.crop.circle.badge.xmark", "person-crop-circle-badge-xmark"},
      {"play.fill", "play-fill"},
      {"plus", "plus"},
      {"qrcode", "qrcode"},
      {"questionmark.bubble", "questionmark-bubble"},
      {"questionmark.circle", "questionmark-circle"},
      {"questionmark.circle.fill", "questionmark-circle-fill"},
      {"questionmark.diamond.fill", "questionmark-diamond-fill"},
      {"safari", "safari"},
      {"server.rack", "server-rack"},
      {"shield", "shield-outline"},
      {"shield.fill", "shield"},
      {"shield.slash", "shield-slash"},
      {"shield.slash.fill", "shield-slash-fill"},
      {"square.and.arrow.down", "tray-arrow-down"},
      {"square.grid.2x2", "square-grid"},
      {"stethoscope", "stethoscope"},
      {"stop.fill", "stop-fill"},
      {"terminal", "terminal"},
      {"terminal.fill", "terminal-fill"},
      {"trash", "trash"},
      {"trash.fill", "trash-fill"},
      {"wrench.and.screwdriver", "wrench-screwdriver"},
      {"wrench.fill", "wrench-fill"},
      {"xmark", "xmark"},
      {"xmark.circle", "xmark-circle"},
  };
  return files;
}
}  // namespace

// Looks in the table alone: true does not prove that the drawing can be loaded, and symbol() can
// still return a null pixmap.
bool hasSymbol(std::string_view name) { return symbolFiles().count(name) > 0; }

// Renders a drawing at the given height and recolours it. An unknown name, a height of zero or
// less, or a drawing that fails to load gives a null pixmap, so callers that need a picture must
// test for it.
QPixmap symbol(std::string_view name, const QColor& tint, int points, double dpr) {
  static const bool loaded = (initKitResources(), true);
  (void)loaded;
  auto it = symbolFiles().find(name);
  if (it == symbolFiles().end() || points <= 0) return {};
  QSvgRenderer renderer(QStringLiteral(":/kestrove-kit/icons/%1.svg").arg(it->second));
  if (!renderer.isValid()) return {};
  QSizeF natural = renderer.defaultSize();
  // The points set the height, and the width follows the drawing's proportions: a 24 by 18 drawing
  // at 12 points is 16 wide, or 32 by 24 pixels at a ratio of 2. Without a natural height it falls
  // back to a square.
  double width = natural.height() > 0 ? points * natural.width() / natural.height() : points;
  QSize pixels(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(points * dpr)));
  // Not premultiplied, because the loop below reads grey and alpha as separate values; in a
  // premultiplied image a half-covered white pixel would already look grey.
  QImage drawn(pixels, QImage::Format_ARGB32);
  drawn.fill(Qt::transparent);
  {
    // The painter must end with this block, before the pixels are read back.
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
  }
  // The drawings are single-colour shapes: black is the shape and white, drawn over it, cuts a
  // hole in it (a tick inside a filled circle). The coverage that is left takes the palette
  // colour.
  QImage tinted(pixels, QImage::Format_ARGB32);
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
    for (int x = 0; x < pixels.width(); ++x) {
      // Opaque black gives 255 * 255 / 255 = 255, opaque white gives 0, and a black rim pixel with
      // alpha 128 stays at 128, so smooth edges survive. The tint's own alpha then scales the
      // result.
      int coverage = qAlpha(in[x]) * (255 - qGray(in[x])) / 255;
      out[x] = qRgba(tint.red(), tint.green(), tint.blue(), coverage * tint.alpha() / 255);
    }
  }
  QPixmap pixmap = QPixmap::fromImage(tinted);
  // Tells Qt that the pixmap holds dpr pixels per point; without it the symbol would be drawn dpr
  // times too large.
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}

KitLabel::KitLabel(const QString& text, QFont font, const Themed& colour, double opacity,
                   QWidget* parent)
    : QLabel(parent), colour_(colour), opacity_(opacity) {
  // Plain text, so markup inside a name or path is shown as typed and not interpreted.
  QLabel::setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFont(font);
  setText(text);
}

// QLabel::setText() is not virtual, so this hides it rather than overriding it. A call through a
// QLabel pointer skips the cut.
void KitLabel::setText(const QString& text) { QLabel::setText(plainCut(text)); }

void KitLabel::setColour(const Themed& colour, double opacity) {
  colour_ = colour;
  opacity_ = opacity;
  // The new colour reaches the palette in paintEvent(), so a repaint is all that is needed.
  update();
}

void KitLabel::paintEvent(QPaintEvent* event) {
  // The label draws in its foreground role, which is the button text inside a button, not the
  // window text: the colour goes on the role actually used.
  QColor want = colour(colour_, this, opacity_);
  // setPalette() asks for another repaint, so without this comparison the label would repaint
  // itself endlessly. Checking at each paint is also how the label picks up a changed look.
  if (palette().color(foregroundRole()) != want) {
    QPalette pal = palette();
    pal.setColor(foregroundRole(), want);
    setPalette(pal);
  }
  QLabel::paintEvent(event);
}

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QBrush& brush) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  p.fillPath(path, brush);
}

// Shrinks the path by half the width so that the whole stroke stays within rect. For 100 by 40
// with radius 12 and width 2 the path is 98 by 38 with radius 11, and the outer edge falls back on
// the original outline. The radius stops at 0 for wide strokes.
void strokeRoundedInside(QPainter& p, const QRectF& rect, double radius, const QColor& colour,
                         double width) {
  double half = width / 2;
  strokeRoundedOnEdge(p, rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                      colour, width);
}

// Centres the stroke on the outline, so half its width falls outside rect; use
// strokeRoundedInside() where that would be clipped.
void strokeRoundedOnEdge(QPainter& p, const QRectF& rect, double radius, const QColor& colour,
                         double width) {
  // A QPen of width 0 still draws a one-pixel line, so a zero width has to return before the pen
  // is made.
  if (width <= 0 || colour.alpha() == 0) return;
  QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  // Saved and restored so that the caller's pen and brush survive the call.
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(rect, radius, radius);
  p.restore();
}

}  // namespace KestroveKit
