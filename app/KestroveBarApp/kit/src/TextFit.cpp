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

// A text the walk met, where it lies in the root.
struct Placed {
  const QWidget* widget;
  QString text;
  QRect area;
};

// `clip` is the part of the root where texts under `widget` can show: a scroll area's viewport
// hides what is scrolled out of it, so a text there is drawn over nothing.
void walk(const QWidget* widget, const QWidget* root, const QRect& clip, std::vector<CutText>& out,
          std::vector<Placed>& placed) {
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
    const QRect area(child->mapTo(root, QPoint(0, 0)), child->size());
    if (!text.isEmpty() && area.intersects(clip)) {
      placed.push_back({child, text, area.intersected(clip)});
    }
    walk(child, root, scrolls(child) ? clip.intersected(area) : clip, out, placed);
  }
}

}  // namespace

std::vector<CutText> cutTexts(const QWidget* root) {
  std::vector<CutText> out;
  if (!root) return out;
  std::vector<Placed> placed;
  walk(root, root, root->rect(), out, placed);
  // Two texts drawn over one another: neither can be read where they meet. A text inside
  // another (a title inside its button) is the inner one's place, not an overlap.
  for (std::size_t i = 0; i < placed.size(); ++i) {
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const Placed& a = placed[i];
      const Placed& b = placed[j];
      if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
      const QRect both = a.area.intersected(b.area);
      if (both.width() <= kSlack || both.height() <= kSlack) continue;
      out.push_back(
          {b.text,
           QString("overlaps \"%1\" by %2x%3").arg(a.text).arg(both.width()).arg(both.height())});
    }
  }
  return out;
}

}  // namespace KestroveKit
