/*
 * Draws named symbols into pixmaps, and empties and refills layouts in views that are already on
 * screen.
 */
#include "surfaces/SurfaceKit.hpp"

#include <QLayout>
#include <QPainter>
#include <cmath>

#include "blocks/BlockSymbols.hpp"

namespace KestroveViews::surfaces {

namespace K = KestroveKit;

QPixmap surfaceSymbol(std::string_view name, const QColor& tint, int points, double dpr) {
  if (points <= 0 || !blocks::canDrawSymbol(name)) return {};
  // Rounded up so no edge is lost: 15 points at ratio 1.5 is 22.5, so 23 pixels.
  const int pixels = static_cast<int>(std::ceil(points * dpr));
  QPixmap pixmap(pixels, pixels);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  blocks::drawSymbol(p, name, QRectF(0, 0, points, points), tint);
  return pixmap;
}

void showAdded(QWidget* parent) {
  if (!parent || !parent->isVisible()) return;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A child explicitly shown or hidden before keeps that state.
    if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
  }
}

void clearLayout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    // takeAt passes ownership to the caller. A nested layout is its own item, so it is emptied
    // before this delete.
    delete item;
  }
}

}  // namespace KestroveViews::surfaces
