/*
 * Forwards the surfaces' reads and small state changes to the store, and creates the shared
 * widgets and icons behind plain QWidget and QIcon results. Widgets are made with new and given
 * the caller's parent, which in Qt owns them; with a null parent the caller must take ownership.
 * Media is the one place with a choice: a themed file goes to the media view, and anything else is
 * painted by a local fallback widget.
 */
#include "surfaces/Bridge.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariant>

#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/OnboardingMedia.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews::surfaces {

namespace K = KestroveKit;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using KestroveBar::KestroveStore;

HomeStatusKind homeStatusKind(const KestroveStore& store) { return store.homeStatusKind(); }

std::string statusSubtitle(const KestroveStore& store) { return store.v3StatusSubtitle(); }

std::vector<P::AuditLogEntry> todayEntries(const KestroveStore& store) {
  return store.v3TodayEntries();
}

std::int64_t todayCheckedCount(const KestroveStore& store) { return store.todayCheckedCount(); }
std::int64_t todayAskedCount(const KestroveStore& store) { return store.todayAskedCount(); }

std::optional<P::AuditLogEntry> blockedDetailEntry(const KestroveStore& store) {
  return store.blockedDetailEntry();
}

// Each setter is called only when its item is open, so a navigation click with nothing open makes
// no change to the store here.
void closeDetailAndReceipt(KestroveStore& store) {
  if (store.blockedDetailId()) store.setBlockedDetailId(std::nullopt);
  if (store.showReceipt()) store.setShowReceipt(false);
}

void showMessage(KestroveStore& store, const std::string& text) { store.setLastMessage(text); }

// Kept as a dynamic Qt property. Until it is first set, property() returns an invalid QVariant,
// which toBool() reads as false. The name must match in both functions, since a misspelt one would
// simply read as false.
bool confirmQuit(const KestroveStore& store) { return store.property("confirmQuit").toBool(); }
void setConfirmQuit(KestroveStore& store, bool on) { store.setProperty("confirmQuit", on); }

// ---- Building blocks ----

QWidget* productMark(double points, bool slashed, const K::Themed& colour, QWidget* parent) {
  return new KestroveViews::KestroveMark(points, slashed, colour, false, parent);
}

QIcon menuBarIcon(bool slashed, const QColor& tint) {
  return KestroveViews::KestroveMark::menuBarImage(slashed, tint);
}

QIcon menuBarWaitingIcon(const QColor& tint, const QColor& dot) {
  return KestroveViews::KestroveMark::menuBarWaitingImage(tint, dot);
}

QWidget* betaTag(QWidget* parent) { return new KestroveViews::BetaTag(parent); }

QWidget* exampleDataBadge(QWidget* parent) { return new KestroveViews::ExampleDataBadge(parent); }

QWidget* recentRow(const P::RecorderRow& row, bool compact, QWidget* parent) {
  return new KestroveViews::RecentActivityRow(row, compact, parent);
}

QWidget* sentenceLines(const QString& text, QFont font, int maxLines, QWidget* parent) {
  auto* lines = new KestroveViews::HighlightText(std::move(font), maxLines, parent);
  lines->setSentence(text, 0, 0);
  return lines;
}

namespace {
// The fallback picture: the symbol as large as the area allows, with space around it.
class FallbackPicture : public QWidget {
 public:
  // A zero or negative aspect is replaced by 1.0, so the width in sizeHint stays positive. An
  // aspect of 1.5 gives a hint of 180 by 120.
  FallbackPicture(std::string symbol, double aspect, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), aspect_(aspect > 0 ? aspect : 1.0) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Clicks pass through to the widget underneath, so the picture doesn't swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override { return {static_cast<int>(120 * aspect_), 120}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    int side = std::min(width(), height());
    // The margin is a fifth of the shorter side, up to 18. A side of 50 gives a margin of 10 and a
    // symbol of 30; a side of 120 gives 18 and 84. The max below keeps the requested size at one
    // or more when the widget has no area yet.
    int pad = std::min(18, side / 5);
    QPixmap pm = surfaceSymbol(symbol_, K::colour(K::KestrovePalette::accent, this),
                               std::max(1, side - 2 * pad), devicePixelRatioF());
    if (pm.isNull()) return;
    QPainter p(this);
    // Centring needs the size in widget units; the pixmap's plain size() counts device pixels and
    // would shift the symbol up and left on a high-density screen.
    QSizeF size = pm.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pm);
  }

 private:
  std::string symbol_;
  double aspect_;
};
}  // namespace

// A clip or picture when one exists for the look; otherwise the symbol, drawn here because the
// surfaces' symbols are more than the media view knows.
QWidget* mediaView(const std::string& name, const QString& label, const std::string& fallback,
                   double aspect, QWidget* parent) {
  // The look is read once, when the view is made, so the choice between file and symbol is not
  // made again here if the look changes later.
  bool light = K::appLook() == K::Look::light;
  auto choice = OnboardingGifFiles::choose(name, light, P::Env::process());
  if (choice.kind != OnboardingGifFiles::Kind::fallback) {
    return new KestroveViews::GoldGif(name, label, fallback, aspect, parent);
  }
  auto* picture = new FallbackPicture(fallback, aspect, parent);
  // The painted symbol carries no text of its own, so the label is given to assistive tools here;
  // the media view receives the same label through its constructor.
  picture->setAccessibleName(label);
  return picture;
}

}  // namespace KestroveViews::surfaces

namespace KestroveViews::surfaces {

QWidget* receiptCard(const ReceiptData& data, QWidget* parent) {
  return new KestroveViews::ReceiptCardView(data, parent);
}

}  // namespace KestroveViews::surfaces
