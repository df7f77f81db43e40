/*
 * Cuts a wrapped text to a line count. The whole text stays in full_, and each resize cuts it
 * afresh from there for the new width, so a wider label gets back words that a narrower one
 * dropped.
 */
#include "everyday/EverydayLabels.hpp"

#include <QTextLayout>

namespace KestroveViews::everyday {

LineLimitLabel::LineLimitLabel(const QString& text, QFont font, const KestroveKit::Themed& colour,
                               int lines, QWidget* parent)
    : KitLabel(text, std::move(font), colour, 1.0, parent),
      full_(KestroveKit::plainCut(text)),
      lines_(lines) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setProperty("fullText", full_);
  setMaximumHeight(fontMetrics().lineSpacing() * lines_ + 2);
}

QString LineLimitLabel::fitted(const QString& text, const QFont& font, int width, int lines) {
  if (width <= 0 || lines <= 0) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<int> starts;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    starts.push_back(line.textStart());
  }
  layout.endLayout();
  if (static_cast<int>(starts.size()) <= lines) return text;
  // With 3 lines allowed and 5 laid out, starts[2] is where the last shown line begins; all the
  // text from there on is elided into that one line.
  const int lastStart = starts[static_cast<std::size_t>(lines - 1)];
  QString last = QFontMetrics(font).elidedText(text.mid(lastStart), Qt::ElideRight, width);
  return text.left(lastStart) + last;
}

void LineLimitLabel::resizeEvent(QResizeEvent* event) {
  KitLabel::resizeEvent(event);
  QString shown = fitted(full_, font(), contentsRect().width(), lines_);
  // An unchanged result is not set again, so a resize that alters no words asks for no new layout.
  if (shown != text()) KitLabel::setText(shown);
}

}  // namespace KestroveViews::everyday
