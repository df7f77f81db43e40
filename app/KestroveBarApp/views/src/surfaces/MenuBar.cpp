#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/RawText.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews {

namespace K = KestroveKit;
namespace KP = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using surfaces::qs;

namespace {

// The popover's window: frameless, closed by any click outside it, the backdrop behind the
// column; it reports every close to the status item.
class PopoverWindow : public QWidget {
 public:
  PopoverWindow(MenuBarStatus& owner)
      : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), owner_(owner) {
    setObjectName("popover");
    setAttribute(Qt::WA_NoMouseReplay);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), K::colour(KP::background, this));
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    owner_.popoverDidClose();
  }

 private:
  MenuBarStatus& owner_;
};

// A tray cannot tell the app the colour of the panel it sits on, so the mark carries a thin edge
// of the opposite colour: it reads on a light panel and on a dark one alike. `markOpacity` dims
// the mark itself (never its edge), for the off state.
QIcon legibleOnAnyPanel(const QIcon& mark, const QColor& edge, double markOpacity = 1.0) {
  QIcon out;
  for (int points : {16, 18, 22}) {
    for (int scale : {1, 2}) {
      const QSize size(points * scale, points * scale);
      const QImage shape =
          mark.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QImage outline(shape.size(), QImage::Format_ARGB32_Premultiplied);
      outline.fill(Qt::transparent);
      {
        QPainter p(&outline);
        const int r = scale;
        for (int dx = -r; dx <= r; ++dx) {
          for (int dy = -r; dy <= r; ++dy) {
            if (dx != 0 || dy != 0) p.drawImage(QPoint(dx, dy), shape);
          }
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(outline.rect(), edge);
      }
      QImage image(shape.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.drawImage(QPoint(0, 0), outline);
      p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      p.drawImage(QPoint(0, 0), shape);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setOpacity(markOpacity);
      p.drawImage(QPoint(0, 0), shape);
      p.end();
      image.setDevicePixelRatio(scale);
      out.addPixmap(QPixmap::fromImage(image));
    }
  }
  return out;
}

}  // namespace

MenuBarStatus::MenuBarStatus(KestroveStore& store, InsightsModel& model, bool tray, QObject* parent)
    : QObject(parent), store_(store), model_(model) {
  tint();
  // A look switch (the app's own or the desktop's) re-tints the mark at once.
  qApp->installEventFilter(this);
  auto* window = new PopoverWindow(*this);
  popover_ = window;
  auto* frame = new QVBoxLayout(window);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSizeConstraint(QLayout::SetFixedSize);
  view_ = new PopoverView(store_, model_, window);
  frame->addWidget(view_);
  if (tray) {
    item_ = new QSystemTrayIcon(this);
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // Both mouse buttons toggle; there is no menu.
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context) toggle();
    });
  }
  syncIcon();
  if (item_) item_->show();
  // However many changes one turn of the event loop brings, the icon is brought up to date
  // once, after them.
  connect(&store_, &KestroveStore::changed, this, [this] {
    if (syncQueued_) return;
    syncQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          syncQueued_ = false;
          syncIcon();
        },
        Qt::QueuedConnection);
  });
}

MenuBarStatus::~MenuBarStatus() {
  if (qApp) qApp->removeEventFilter(this);
  delete popover_;
}

void MenuBarStatus::tint() {
  const K::Look look = K::appLook();
  tintLook_ = look;
  const QColor ink = KP::text.resolve(look);
  const QColor edge = KP::background.resolve(look);
  onImage_ = legibleOnAnyPanel(surfaces::menuBarIcon(false, ink), edge);
  pausedImage_ = legibleOnAnyPanel(surfaces::menuBarIcon(true, ink), edge);
  // Off is told from paused by a fainter mark, slash and all.
  offImage_ = legibleOnAnyPanel(surfaces::menuBarIcon(true, ink), edge, 0.45);
  waitingImage_ =
      legibleOnAnyPanel(surfaces::menuBarWaitingIcon(ink, KP::pending.resolve(look)), edge);
}

bool MenuBarStatus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && (event->type() == QEvent::DynamicPropertyChange ||
                          event->type() == QEvent::ApplicationPaletteChange)) {
    // The property is set before the event arrives, so the look read here is the new one.
    if (K::appLook() != tintLook_) {
      tint();
      syncIcon();
    }
  }
  return QObject::eventFilter(watched, event);
}

void MenuBarStatus::syncIcon() {
  ++syncCount_;
  auto state = store_.iconState();
  using KestroveBar::KestroveIconState;
  slashed_ = state == KestroveIconState::paused || state == KestroveIconState::notProtected;
  waiting_ = state == KestroveIconState::promptPending;
  toolTip_ = qs(S::shortName) + QStringLiteral(" \u2014 ") + qs(S::iconTitle(P::rawValue(state)));
  shownIcon_ = waiting_                                   ? waitingImage_
               : state == KestroveIconState::notProtected ? offImage_
               : slashed_                                 ? pausedImage_
                                                          : onImage_;
  if (item_) {
    item_->setIcon(shownIcon_);
    item_->setToolTip(toolTip_);
  }
}

bool MenuBarStatus::popoverShown() const { return popover_ && popover_->isVisible(); }

void MenuBarStatus::popoverDidClose() {
  QTimer::singleShot(0, this, [this] { closedAt_ = std::chrono::steady_clock::now(); });
}

namespace {
// Where the popover hangs from: under the tray icon, else at the pointer.
QPoint popoverAnchor(const QSystemTrayIcon* item) {
  QRect icon = item ? item->geometry() : QRect();
  return icon.isValid() ? QPoint(icon.center().x(), icon.bottom() + 1) : QCursor::pos();
}

// The free part of the screen the popover opens on.
QRect screenAreaAt(QPoint anchor) {
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// The popover keeps this much of the screen free at its far end.
constexpr int kScreenMargin = 8;
}  // namespace

QPoint MenuBarStatus::popoverOrigin() const {
  QRect icon = item_ ? item_->geometry() : QRect();
  QPoint anchor = popoverAnchor(item_);
  QRect area = screenAreaAt(anchor);
  QSize size = popover_->size();
  int x = anchor.x() - size.width() / 2;
  int y = anchor.y();
  // A tray at the foot of the screen: open above the icon instead.
  if (icon.isValid() && y + size.height() > area.bottom()) y = icon.top() - size.height() - 1;
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width() + 1));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height() + 1));
  return {x, y};
}

void MenuBarStatus::toggle() {
  auto now = std::chrono::steady_clock::now();
  if (popoverShown()) {
    popover_->hide();
    closedAt_ = now;
    return;
  }
  // The click that closed the popover outside it arrives here too: it must not reopen it.
  if (now - closedAt_ < kReopenGap) return;
  if (!item_) return;
  // The popover hangs below the icon, or above it when the tray sits at the foot of the
  // screen: it may take the taller of the two rooms, never covering the icon. On a short
  // screen the waiting requests scroll instead of running off its edge.
  const QPoint anchor = popoverAnchor(item_);
  const QRect area = screenAreaAt(anchor);
  const QRect icon = item_->geometry();
  const int below = area.bottom() - anchor.y() + 1;
  const int above = icon.isValid() ? icon.top() - area.top() : 0;
  view_->setHeightLimit(std::max(below, above) - kScreenMargin);
  view_->rebuild();
  popover_->show();
  // Sized once its content is on screen: the fitting size, but at least 360 by 220.
  QSize fitting = view_->sizeHint();
  popover_->setMinimumSize(std::max(360, fitting.width()), std::max(220, fitting.height()));
  popover_->adjustSize();
  popover_->move(popoverOrigin());
  view_->appeared();
  popover_->raise();
  popover_->activateWindow();
  if (auto* desktop = surfacesDesktop()) desktop->activate();
}

}  // namespace KestroveViews
