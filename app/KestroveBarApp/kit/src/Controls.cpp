/*
 * Draws the kit's surfaces, buttons, labels and switch by hand, looking palette colours up at
 * paint time, so a change of look needs a repaint and no rebuilding. A control's sizeHint or fixed
 * size tells the layout what room it needs, and paintEvent then draws into the room it was given.
 * GoldButton sends measuring and painting through the same layoutFor, which keeps the two in step.
 * Buttons pass a press on to the action given at construction, while Switch reports from
 * nextCheckState, so that setting it from code stays silent. Glass is the one surface that has to
 * keep a child, its border, above all later content.
 */
#include "KestroveKit/Controls.hpp"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "KestroveKit/Contrast.hpp"

namespace KestroveKit {

namespace P = KestrovePalette;

// The border is its own child, kept above the content so it draws over it, and lets clicks
// through.
class Glass::Border : public QWidget {
 public:
  // Runs while Glass is still initialising its members, so it keeps the pointer and reads nothing
  // from it; radius_ and glow_ are read when the border paints.
  explicit Border(Glass* glass) : QWidget(glass), glass_(glass) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border takes radius and glow from its Glass, so its curve follows the edge of the fill
    // below. A glowing card gets a 1.6 line instead of 1.2, and the inset keeps either width
    // inside the bounds.
    strokeRoundedInside(p, rect(), glass_->radius_,
                        colour(glass_->glow_ ? P::goldEdge : P::cardStroke, this),
                        glass_->glow_ ? 1.6 : 1.2);
  }

 private:
  Glass* glass_;
};

// The border is the first child, so content added later would be stacked above it. resizeEvent and
// childEvent therefore raise it again.
Glass::Glass(double radius, bool glow, QWidget* parent)
    : QWidget(parent), radius_(radius), glow_(glow), border_(new Border(this)) {
  border_->raise();
}

// Draws just the fill. Qt paints a parent before its children, so the order is fill, content, then
// the raised border.
void Glass::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillRounded(p, rect(), radius_, colour(glow_ ? P::goldGlass : P::cardFill, this));
}

void Glass::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The border belongs to no layout, so it has to be given the card's new size by hand.
  border_->setGeometry(rect());
  border_->raise();
}

void Glass::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // A polished child has finished its construction and by then sits on top, so the border goes
  // back above it. The type is tested first because the border's own ChildAdded event arrives
  // before border_ has been assigned.
  if (event->type() == QEvent::ChildPolished && border_) border_->raise();
}

PremiumBackdrop::PremiumBackdrop(QWidget* parent) : QWidget(parent) {}

void PremiumBackdrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour(P::background, this));
}

// Despite the name, the words take the ordinary text colour; what sets this label apart is the
// rounded system font.
GoldText::GoldText(const QString& text, double size, QFont::Weight weight, QWidget* parent)
    : KitLabel(text, systemFont(size, weight, true), P::text, 1.0, parent) {}

SymbolView::SymbolView(std::string_view name, const Themed& colour, int points, QWidget* parent)
    : QWidget(parent), name_(name), colour_(colour), points_(points) {
  // With a fixed policy the layout gives the view exactly its sizeHint, a square of points_ by
  // points_, whatever the shape of the drawing.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const { return {points_, points_}; }

void SymbolView::paintEvent(QPaintEvent*) {
  // The pixmap is asked for at each paint with the current tint and pixel ratio, so a new look or
  // a move to a denser screen needs no extra handling.
  QPixmap pm = symbol(name_, colour(colour_, this), points_, devicePixelRatioF());
  // An unknown name leaves the square empty, but its place in the layout stays.
  if (pm.isNull()) return;
  QPainter p(this);
  // Centring has to be done in points. At ratio 2 a 24-point symbol is 48 pixels wide; using 48 in
  // a 24-point view would shift it by (24 - 48) / 2 = -12.
  QSizeF size = pm.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pm);
}

GoldCard::GoldCard(bool goldEdge, QWidget* content, QWidget* parent)
    : QWidget(parent), goldEdge_(goldEdge) {
  // Adding the content to this layout makes the card its parent, so the card also deletes it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  // The content takes the card's whole width: the card's height is measured at that width, so
  // content held to its preferred width wrapped to more lines than the card made room for.
  layout->addWidget(content, 0, Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void GoldCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillRounded(p, rect(), 12, colour(P::cardFill, this));
  // The line is centred on the card's edge and painting is clipped to the widget, so the inner
  // half of the 1-point line is what shows.
  strokeRoundedOnEdge(p, rect(), 12, colour(P::cardStroke, this), 1);
}

// ---- GoldButton ----

namespace {
// All in points. The padding counts once on either side, so a title with neither symbol nor
// subtitle makes the button 20 points wider than its text.
constexpr int kSymbolGap = 6;
constexpr int kRowGap = 3;
constexpr int kPadX = 10;
constexpr int kPadY = 8;
constexpr int kMinHeight = 32;

// The width `text` takes on one line. The painter lays text out with fractional advances, so
// the whole-pixel advance can fall short of it by a pixel and wrap the last word.
int naturalWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Height of `text` wrapped to `width`, at most `maxLines` lines.
int wrappedHeight(const QFontMetrics& fm, const QString& text, int width, int maxLines) {
  // The rectangle is tall enough never to limit the text, so the result is the full wrapped
  // height. A width of zero or less is measured as 1.
  QRect r = fm.boundingRect(QRect(0, 0, std::max(1, width), 100000),
                            Qt::TextWordWrap | Qt::AlignHCenter, text);
  // With a line spacing of 17, five wrapped lines measure about 85 and are held to 34. drawText
  // clips what does not fit its rectangle, so lines past the limit are not seen.
  return std::min(r.height(), fm.lineSpacing() * maxLines);
}

// How a text laid out by `layoutFor` is drawn: a text given all of its natural width is drawn
// on one line (no rounding at draw time can then push a word onto a second line); a narrower
// one wraps.
int drawFlags(int width, int natural) {
  return Qt::AlignHCenter | Qt::AlignTop |
         (width >= natural ? Qt::TextSingleLine : Qt::TextWordWrap);
}
}  // namespace

// One measured arrangement, in the button's own coordinates. The natural widths travel with the
// rectangles so that painting makes the same choice between one line and wrapping as measuring
// did. Without a symbol or subtitle their rectangles stay empty.
struct GoldButton::Layout {
  QFont titleFont;
  QFont subtitleFont;
  int symbolSize = 0;
  QRect titleRect;
  QRect symbolRect;
  QRect subtitleRect;
  QSize size;
  int titleNatural = 0;
  int subtitleNatural = 0;
};

GoldButton::GoldButton(GoldButtonSpec spec, Action action, QWidget* parent)
    : QAbstractButton(parent), spec_(std::move(spec)) {
  // Cut on the stored copy before anything measures it; layoutFor, paintEvent and the accessible
  // name all use this shortened title.
  spec_.title = plainCut(spec_.title);
  if (spec_.subtitle) spec_.subtitle = plainCut(*spec_.subtitle);
  setEnabled(!spec_.disabled);
  // The title is painted, not set as the button's text: name the button for assistive tools.
  setAccessibleName(spec_.title);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(spec_.expand ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                     QSizePolicy::Fixed);
  // Without this flag a layout would not ask heightForWidth, and a title that wraps in a narrow
  // column would get the height of a single line.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // An empty action is left unconnected; the button still presses and emits clicked.
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

// Measures the title, wraps it if the width demands, and centres the block. Take a button 100 wide
// with no symbol, a title 120 wide and a line height and spacing of 16: inner is 80, the title
// wraps to two lines of 32, the height is 32 + 16 = 48, and the block starts at 8. Changes here
// move both the size hints and the painting.
GoldButton::Layout GoldButton::layoutFor(int width) const {
  Layout l;
  l.titleFont = styleFont(TextStyle::body, QFont::DemiBold);
  l.subtitleFont = styleFont(TextStyle::caption2);
  QFontMetrics tfm(l.titleFont), sfm(l.subtitleFont);
  l.symbolSize = spec_.systemName ? pointSize(TextStyle::body) + 1 : 0;
  // Symbol and gap count as one piece, and as zero without a symbol, so a lone title is centred by
  // itself.
  int symbolPart = spec_.systemName ? l.symbolSize + kSymbolGap : 0;
  int titleNatural = naturalWidth(l.titleFont, spec_.title);
  int subtitleNatural = spec_.subtitle ? naturalWidth(l.subtitleFont, *spec_.subtitle) : 0;
  int natural = std::max(symbolPart + titleNatural, subtitleNatural) + 2 * kPadX;
  // Zero or less means no width has been decided yet, which is how sizeHint asks for the size with
  // everything on one line.
  if (width <= 0) width = natural;
  int inner = std::max(1, width - 2 * kPadX);
  // The title never gets more than its natural width, so the spare room ends up outside the row.
  // The inner max keeps it at 1 or more when the symbol alone fills the button.
  int titleWidth = std::min(titleNatural, std::max(1, inner - symbolPart));
  int titleHeight =
      titleWidth >= titleNatural ? tfm.height() : wrappedHeight(tfm, spec_.title, titleWidth, 2);
  int rowHeight = std::max(titleHeight, l.symbolSize);
  int subtitleWidth = std::min(subtitleNatural, inner);
  int subtitleHeight = !spec_.subtitle ? 0
                       : subtitleWidth >= subtitleNatural
                           ? sfm.height()
                           : wrappedHeight(sfm, *spec_.subtitle, std::max(1, subtitleWidth), 2);
  int contentHeight = rowHeight + (spec_.subtitle ? kRowGap + subtitleHeight : 0);
  // The minimum wins for short content: a 15-point line needs 15 + 16 = 31, so the button is 32
  // high and top becomes (32 - 15) / 2 = 8.
  int height = std::max(kMinHeight, contentHeight + 2 * kPadY);
  int top = (height - contentHeight) / 2;
  int rowWidth = symbolPart + titleWidth;
  // Symbol and title are centred together as one row. Each is then centred vertically within
  // rowHeight, whichever of them is taller.
  int rowLeft = (width - rowWidth) / 2;
  if (spec_.systemName) {
    l.symbolRect = QRect(rowLeft, top + (rowHeight - l.symbolSize) / 2, l.symbolSize, l.symbolSize);
  }
  l.titleRect =
      QRect(rowLeft + symbolPart, top + (rowHeight - titleHeight) / 2, titleWidth, titleHeight);
  if (spec_.subtitle) {
    l.subtitleRect = QRect((width - subtitleWidth) / 2, top + rowHeight + kRowGap, subtitleWidth,
                           subtitleHeight);
  }
  l.size = QSize(width, height);
  l.titleNatural = titleNatural;
  l.subtitleNatural = subtitleNatural;
  return l;
}

QSize GoldButton::sizeHint() const { return layoutFor(0).size; }

// Two lines are the limit for title and subtitle alike, so making the button narrower stops adding
// height once both have reached it.
int GoldButton::heightForWidth(int width) const { return layoutFor(width).size.height(); }

void GoldButton::paintEvent(QPaintEvent*) {
  // The rectangles are placed for the height that layoutFor works out, not for height(). The fixed
  // vertical policy, together with height for width, is what makes the two agree.
  Layout l = layoutFor(width());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The fading follows spec_.disabled rather than isEnabled(), and it applies to everything drawn
  // after this line.
  p.setOpacity(spec_.disabled ? 0.55 : 1.0);
  QRectF frame = rect();
  if (!spec_.prominent) {
    fillRounded(p, frame, 8, colour(P::cardFill, this));
  } else if (spec_.destructive) {
    fillRounded(p, frame, 8, colour(P::notProtected, this));
  } else {
    // The gradient runs from top to bottom with the plain accent at mid-height. The tests hold
    // accentHi and accentLo equal to accent, so at present it shows as one flat colour.
    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    gradient.setColorAt(0, colour(P::accentHi, this));
    gradient.setColorAt(0.5, colour(P::accent, this));
    gradient.setColorAt(1, colour(P::accentLo, this));
    fillRounded(p, frame, 8, gradient);
  }
  if (!spec_.prominent) {
    strokeRoundedOnEdge(p, frame, 8,
                        colour(spec_.destructive ? P::notProtected : P::cardStroke, this), 1);
  }
  // The text colour has to match the fill chosen above: onAlert on red, onGold on gold, and on the
  // faint fill either red for a destructive button or ordinary text.
  const Themed& fore = spec_.prominent     ? (spec_.destructive ? P::onAlert : P::onGold)
                       : spec_.destructive ? P::notProtected
                                           : P::text;
  QColor f = colour(fore, this);
  if (spec_.systemName) {
    QPixmap pm = symbol(*spec_.systemName, f, l.symbolSize, devicePixelRatioF());
    // A missing drawing leaves a gap before the title, since the layout reserved its room from the
    // name alone.
    if (!pm.isNull()) p.drawPixmap(l.symbolRect.topLeft(), pm);
  }
  p.setPen(f);
  p.setFont(l.titleFont);
  p.drawText(l.titleRect, drawFlags(l.titleRect.width(), l.titleNatural), spec_.title);
  if (spec_.subtitle) {
    p.setPen(spec_.prominent ? colour(fore, this, 0.85) : colour(P::paused, this));
    p.setFont(l.subtitleFont);
    p.drawText(l.subtitleRect, drawFlags(l.subtitleRect.width(), l.subtitleNatural),
               *spec_.subtitle);
  }
}

// ---- FilterChip ----

FilterChip::FilterChip(const QString& title, bool selected, Action action, QWidget* parent)
    : QAbstractButton(parent), selected_(selected) {
  setText(plainCut(title));
  setFont(styleFont(TextStyle::caption2, QFont::DemiBold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize FilterChip::sizeHint() const {
  QFontMetrics fm(font());
  // Ten points of padding at either end and six above and below, but at least 28 high: a font
  // height of 14 gives 26, which is raised to 28.
  return {fm.horizontalAdvance(text()) + 20, std::max(28, fm.height() + 12)};
}

void FilterChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Selection shows in the fill alone; border and text are the same either way.
  p.fillRect(rect(), selected_ ? colour(P::cardFill, this) : colour(P::background, this, 0.4));
  strokeRoundedOnEdge(p, rect(), 8, colour(P::cardStroke, this), 1);
  p.setPen(colour(P::text, this));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- Lines and labels ----

StatusLine::StatusLine(bool ok, const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The shape of the symbol carries the state. The tests hold protectedTick and pending to the
  // same colour, so colour cannot tell the two apart.
  row->addWidget(new SymbolView(ok ? "checkmark.shield.fill" : "xmark.shield.fill",
                                ok ? P::protectedTick : P::pending,
                                pointSize(TextStyle::caption) + 2, this));
  // Stretch 1 gives the text all the width the symbol leaves.
  row->addWidget(new KitLabel(text, styleFont(TextStyle::caption), P::text, 1.0, this), 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

WhyLine::WhyLine(const QString& text, QWidget* parent)
    : KitLabel(text, styleFont(TextStyle::caption), P::paused, 1.0, parent) {
  setWordWrap(true);
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent)
    : KitLabel(text, styleFont(TextStyle::caption, QFont::DemiBold), P::paused, 1.0, parent) {}

namespace {
QFont tracked(QFont font, double spacing) {
  // Absolute spacing adds a fixed amount after each letter, whatever the font size. The font came
  // in by value, so the caller's copy keeps its own spacing.
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return font;
}
}  // namespace

SectionLabel::SectionLabel(const QString& text, bool gold, QWidget* parent)
    : KitLabel(text, tracked(systemFont(12, QFont::DemiBold), 1.1), gold ? P::accentText : P::text,
               gold ? 1.0 : 0.72, parent) {}

TextButton::TextButton(const QString& title, QFont font, const Themed& colour, double opacity,
                       bool underline, Action action, QWidget* parent)
    : QAbstractButton(parent), colour_(colour), opacity_(opacity), underline_(underline) {
  // The underline has to be in the font before setFont, because sizeHint and paintEvent read the
  // font back from the widget.
  font.setUnderline(underline);
  setFont(font);
  setText(plainCut(title));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize TextButton::sizeHint() const {
  QFontMetrics fm(font());
  // The whole-pixel advance can fall short of what the painter uses; the extra point keeps the
  // last letter from being clipped.
  return {fm.horizontalAdvance(text()) + 1, fm.height()};
}

void TextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(colour(colour_, this, opacity_));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

TextLink::TextLink(const QString& title, Action action, QWidget* parent)
    : TextButton(title, styleFont(TextStyle::caption, QFont::DemiBold), P::paused, 1.0, true,
                 std::move(action), parent) {}

WordButton::WordButton(const QString& title, bool dim, Action action, QWidget* parent)
    : TextButton(title, systemFont(13, QFont::Bold), P::text, dim ? 0.85 : 1.0, false,
                 std::move(action), parent) {}

// ---- Hairline ----

Hairline::Hairline(QWidget* parent, bool vertical, const Themed& colour, double opacity)
    : QWidget(parent), colour_(colour), opacity_(opacity) {
  if (vertical) {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  } else {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void Hairline::setIndent(int points) {
  // A negative indent would push the line out past the widget's start, so it counts as zero.
  indent_ = std::max(0, points);
  update();
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The direction is read from the shape, not remembered from the constructor. It works because
  // the constructor fixes one side at 1 point.
  const bool across = width() >= height();
  const QRect line = across ? rect().adjusted(indent_, 0, 0, 0) : rect().adjusted(0, indent_, 0, 0);
  // An indent as long as the line or longer leaves nothing to draw: 40 wide with an indent of 56
  // gives a width of -16, which is not valid.
  if (line.isValid()) p.fillRect(line, colour(colour_, this, opacity_));
}

// ---- Switch ----

namespace {
constexpr int kTrackWidth = 38;
constexpr int kTrackHeight = 22;
}  // namespace

Switch::Switch(std::function<void(bool)> changed, QWidget* parent)
    : QAbstractButton(parent), changed_(std::move(changed)) {
  // Without this the inherited nextCheckState would flip nothing and isChecked would stay false.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
}

// Sets the state from code. setChecked does not pass through nextCheckState, so changed_ is not
// called, and the blocker holds back toggled; a model can therefore write its value back without
// starting a loop.
void Switch::setOn(bool on) {
  if (isChecked() == on) return;
  QSignalBlocker quiet(this);
  setChecked(on);
  update();
}

QSize Switch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

// Qt calls this for a press by mouse, by Space or through click(). The base class flips the state
// first, so changed_ receives the new value; it runs before clicked is emitted.
void Switch::nextCheckState() {
  QAbstractButton::nextCheckState();
  if (changed_) changed_(isChecked());
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  // The half-point inset gives a 37 x 21 track with its right edge at 37.5, and so a radius of
  // 10.5.
  const QRectF track(0.5, 0.5, kTrackWidth - 1, kTrackHeight - 1);
  const double radius = track.height() / 2;
  fillRounded(p, track, radius, colour(isChecked() ? P::accent : P::controlEdge, this));
  const double knob = track.height() - 4;
  // The knob is 21 - 4 = 17 wide and keeps 2 points from the track: it starts at 37.5 - 2 - 17 =
  // 18.5 when on and at 2.5 when off.
  const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  if (hasFocus()) {
    // A keyboard user sees where Space will act.
    p.setPen(QPen(colour(P::text, this), 1.2));
    p.setBrush(Qt::NoBrush);
    // An inset of 0.6 is half the pen's width, so the ring stays within the track; the radius
    // shrinks by the same amount to keep the curves parallel.
    p.drawRoundedRect(track.adjusted(0.6, 0.6, -0.6, -0.6), radius - 0.6, radius - 0.6);
  }
}

}  // namespace KestroveKit
