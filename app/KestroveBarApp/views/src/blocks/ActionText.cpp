/*
 * Draws an action as wrapped monospace text in a rounded frame and reports the height that text
 * needs. The constructor makes the short and the whole wording once, and text_ holds the one on
 * show; painting, measuring and the accessible name all read it. Measuring and painting go through
 * the same line layout with the same padding, so a parent that honours the reported height fits
 * the drawn text.
 */
#include "ActionText.hpp"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "KestroveKit/Palette.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveViews::blocks {

namespace Pal = KestroveKit::KestrovePalette;

ActionText::ActionText(const std::string& action, std::size_t shownChars, QWidget* parent,
                       bool small, std::optional<kestrove_core::text::ByteSpan> keep)
    : QWidget(parent),
      short_(KestroveKit::qs(kestrove_core::text::visible(action, shownChars, keep))),
      whole_(KestroveKit::qs(kestrove_core::text::visible(action))),
      text_(short_),
      small_(small) {
  QFont font = KestroveKit::styleFont(small ? KestroveKit::TextStyle::caption
                                            : KestroveKit::TextStyle::body);
  font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text_);
}

void ActionText::showWhole(bool whole) {
  text_ = whole ? whole_ : short_;
  setAccessibleName(text_);
  // The other wording can need another height, so the parent layout is told to ask again; update()
  // alone would repaint inside the old size.
  updateGeometry();
  update();
}

int ActionText::pad() const { return small_ ? 6 : 10; }

int ActionText::heightForWidth(int width) const {
  // Rounded up so the last line is not clipped: text 33.2 high with a pad of 10 gives 34 + 20 =
  // 54.
  return static_cast<int>(std::ceil(laidOut(width - 2 * pad()).height())) + 2 * pad();
}
QSize ActionText::sizeHint() const { return {360, heightForWidth(360)}; }
QSize ActionText::minimumSizeHint() const { return {160, heightForWidth(160)}; }

void ActionText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  KestroveKit::fillRounded(p, r, 8, KestroveKit::colour(Pal::background, this));
  KestroveKit::strokeRoundedOnEdge(p, r, 8, KestroveKit::colour(Pal::cardStroke, this), 1);
  QTextLayout layout(text_, font());
  lay(layout, width() - 2 * pad());
  p.setPen(KestroveKit::colour(Pal::text, this));
  layout.draw(&p, QPointF(pad(), pad()));
}

void ActionText::lay(QTextLayout& layout, int width) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Padding can use up a narrow width: 15 less twice 10 is -5, and the line is then laid out at
    // 1.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
}

QRectF ActionText::laidOut(int width) const {
  QTextLayout layout(text_, font());
  lay(layout, width);
  return layout.boundingRect();
}

}  // namespace KestroveViews::blocks
