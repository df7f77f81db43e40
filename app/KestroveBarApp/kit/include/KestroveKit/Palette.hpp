#pragma once
// The app's colours, fonts, symbols and plain-text labels. Every colour is a dark/light pair
// chosen when a widget paints, never when it is built, so switching the look repaints every
// window without rebuilding any widget.

#include <QColor>
#include <QPalette>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <optional>
#include <string_view>

class QPainter;
class QWidget;

namespace KestroveKit {

// Our texts are UTF-8 std::strings; Qt wants QString.
inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

enum class Look { dark, light };

// A themed colour: its dark and its light value.
struct Themed {
  QColor dark;
  QColor light;
  QColor resolve(Look look) const { return look == Look::light ? light : dark; }
};

// The look a widget paints in: the nearest "kestroveLook" property on the widget or one of its
// parents ("light" is light, any other value dark), else the app-wide look. The app-wide look
// follows the application palette that the app sets from the saved theme: a light window colour
// is the light look, anything else the dark one.
Look lookOf(const QWidget* widget);
Look appLook();
// Pins a widget and everything inside it to one look (share cards are always dark), or lets it
// follow its parents again. Qt's own widgets inside (text fields, check boxes, scroll bars) get
// the look's palette; colours the widget set for itself stay.
void forceLook(QWidget* widget, std::optional<Look> look);
// Switches the app-wide look, with the application palette to match (nullopt: back to the
// palette from before the first switch, and the look follows it), and asks every widget to
// repaint; none is rebuilt.
void setAppLook(std::optional<Look> look);
// The palette a look gives Qt's own widgets: window, fields, buttons, their edges and shades
// (which scroll bars and check boxes are drawn from), selection, and dimmed disabled text.
QPalette lookPalette(Look look);

namespace KestrovePalette {
extern const Themed background;
extern const Themed cardFill;
extern const Themed cardStroke;
extern const Themed accent;
extern const Themed accentHi;
extern const Themed accentLo;
extern const Themed goldGlass;
extern const Themed goldEdge;
extern const Themed text;
extern const Themed onGold;
extern const Themed protectedTick;  // the tick of a satisfied status line
extern const Themed pending;
extern const Themed link;
extern const Themed paused;
extern const Themed notProtected;
// The colour of window areas outside the views.
QColor windowColor(Look look);
}  // namespace KestrovePalette

// The colour `themed` takes in `widget`'s look, at `opacity`.
QColor colour(const Themed& themed, const QWidget* widget, double opacity = 1.0);

// Named text styles, at the sizes of the desktop the app was designed on (points are
// device-independent pixels; fonts are set by pixel size).
enum class TextStyle {
  largeTitle,
  title1,
  title2,
  title3,
  headline,
  subheadline,
  body,
  callout,
  footnote,
  caption,
  caption2
};
int pointSize(TextStyle style);
QFont styleFont(TextStyle style, QFont::Weight weight = QFont::Normal, bool rounded = false);
QFont systemFont(double points, QFont::Weight weight = QFont::Normal, bool rounded = false);

// Most characters of a text any label shows; a longer text keeps its start and its end.
inline constexpr int kMaxLabelCharacters = 2000;
// `text` when it has at most kMaxLabelCharacters characters; else its first and last
// characters, kMaxLabelCharacters in all, with "… N more characters …" between.
QString plainCut(const QString& text);

// A symbol by its catalogue name, drawn from the bundled SVG files, tinted `tint`, `points`
// high, at `dpr`. Unknown names give a null pixmap.
QPixmap symbol(std::string_view name, const QColor& tint, int points, double dpr = 1.0);
bool hasSymbol(std::string_view name);

// The only label the kit makes: plain text always (markup from outside shows as typed), cut at
// 2,000 characters, coloured from the palette at paint time.
class KitLabel : public QLabel {
 public:
  KitLabel(const QString& text, QFont font, const Themed& colour, double opacity = 1.0,
           QWidget* parent = nullptr);
  void setText(const QString& text);
  void setColour(const Themed& colour, double opacity = 1.0);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  using QLabel::setTextFormat;
  Themed colour_;
  double opacity_;
};

// A rounded rectangle of `radius` with circular-arc corners.
void fillRounded(QPainter& p, const QRectF& rect, double radius, const QBrush& brush);
// Strokes the rounded rectangle inside `rect` (inset by half the line width).
void strokeRoundedInside(QPainter& p, const QRectF& rect, double radius, const QColor& colour,
                         double width);
// Strokes the rounded rectangle on its edge (half the line outside `rect`).
void strokeRoundedOnEdge(QPainter& p, const QRectF& rect, double radius, const QColor& colour,
                         double width);

}  // namespace KestroveKit
