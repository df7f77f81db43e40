#include "KestroveKit/TextFit.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>
#include <optional>

namespace KestroveKit {

namespace {

// A pixel of the font's leading may fall outside a line without cutting a glyph.
constexpr int kSlack = 1;

// A scroll area's viewport cuts its document on purpose.
bool scrolls(const QWidget* parent) {
  const auto* area =
      parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
  return area && area->viewport() == parent;
}

QString sizes(int have, int need) { return QString("%1 < %2").arg(have).arg(need); }

std::optional<QString> labelCut(const QLabel& label) {
  const QString text = label.text();
  if (text.isEmpty() || label.textFormat() == Qt::RichText) return std::nullopt;
  if (text.endsWith(QChar(0x2026))) return std::nullopt;
  const QRect room = label.contentsRect();
  const QFontMetrics fm(label.font());
  if (label.wordWrap()) {
    const int need = label.heightForWidth(label.width()) - kSlack;
    if (label.height() < need) return "wrapped height " + sizes(label.height(), need);
    return std::nullopt;
  }
  const QRect need = fm.boundingRect(QRect(0, 0, 100000, 100000), label.alignment(), text);
  if (room.width() < need.width()) return "width " + sizes(room.width(), need.width());
  const int lines = static_cast<int>(text.count('\n')) + 1;
  const int tall = lines * fm.height() - kSlack;
  if (room.height() < tall) return "height " + sizes(room.height(), tall);
  return std::nullopt;
}

void walk(const QWidget* widget, const QWidget* root, std::vector<CutText>& out) {
  for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisibleTo(root) || child->isWindow()) continue;
    QString text;
    std::optional<QString> cut;
    if (auto* label = qobject_cast<const QLabel*>(child)) {
      text = label->text();
      cut = labelCut(*label);
    } else if (auto* drawn = dynamic_cast<const DrawnTitle*>(child)) {
      text = child->accessibleName();
      cut = drawn->titleCut();
    } else if (auto* button = qobject_cast<const QAbstractButton*>(child);
               button && !button->text().isEmpty() && !button->hasHeightForWidth()) {
      // A button draws its title on one line; less width than it asks for cuts it.
      text = button->text();
      const int need = button->sizeHint().width();
      if (button->width() < need) cut = "width " + sizes(button->width(), need);
    } else if (!child->layout() && child->hasHeightForWidth()) {
      // Text the widget draws itself and wraps to its width.
      text = child->accessibleName();
      const int need = child->heightForWidth(child->width()) - kSlack;
      if (!text.isEmpty() && child->height() < need)
        cut = "wrapped height " + sizes(child->height(), need);
    }
    if (!cut && !text.isEmpty() && !scrolls(widget) &&
        !widget->rect().contains(child->geometry())) {
      const QRect g = child->geometry();
      cut = QString("stands out of its holder (%1,%2 %3x%4 in %5x%6)")
                .arg(g.x())
                .arg(g.y())
                .arg(g.width())
                .arg(g.height())
                .arg(widget->width())
                .arg(widget->height());
    }
    if (cut) out.push_back({text, *cut});
    walk(child, root, out);
  }
}

}  // namespace

std::vector<CutText> cutTexts(const QWidget* root) {
  std::vector<CutText> out;
  if (root) walk(root, root, out);
  return out;
}

}  // namespace KestroveKit
