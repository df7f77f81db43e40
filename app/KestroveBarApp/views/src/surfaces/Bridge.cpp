#include "surfaces/Bridge.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariant>

#include "KestroveProtocol/NoticePolicy.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews::surfaces {

namespace K = KestroveKit;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using KestroveBar::KestroveStore;

HomeStatusKind homeStatusKind(const KestroveStore& store) {
  if (store.isPaused() || store.agentsStopped()) return HomeStatusKind::paused;
  if (!store.connected()) return HomeStatusKind::off;
  if (!store.appsNeedingFix().empty()) return HomeStatusKind::needsFix;
  return HomeStatusKind::protected_;
}

std::string statusSubtitle(const KestroveStore& store) {
  switch (homeStatusKind(store)) {
    case HomeStatusKind::protected_:
      return S::v3StoppedCount(store.todayStoppedCount());
    case HomeStatusKind::needsFix: {
      auto broken = store.appsNeedingFix();
      if (!broken.empty()) return S::v3NotConnected(broken.front().title);
      return std::string(S::v3PartlySetUp);
    }
    case HomeStatusKind::off:
      return std::string(S::v3OffSubtitle);
    case HomeStatusKind::paused:
      return std::string(store.agentsStopped() ? S::v3StoppedSubtitle : S::v3PausedSubtitle);
  }
  return {};
}

std::vector<P::AuditLogEntry> todayEntries(const KestroveStore& store) {
  std::vector<P::AuditLogEntry> mine;
  for (const auto& e : store.auditEntries()) {
    if (e.session != "demo") mine.push_back(e);
  }
  auto visible = P::V3Feed::visible(mine, std::nullopt, {});
  return P::V3Feed::today(visible, store.now(), P::Calendar::local());
}

namespace {
std::int64_t countToday(const KestroveStore& store, std::optional<P::Outcome> only) {
  std::string stamp = P::NoticePolicy::dayStamp(store.now(), P::Calendar::local());
  std::int64_t n = 0;
  for (const auto& e : store.auditEntries()) {
    if (e.ts.rfind(stamp, 0) != 0) continue;
    if (only && e.decision != *only) continue;
    ++n;
  }
  return n;
}
}  // namespace

std::int64_t todayCheckedCount(const KestroveStore& store) { return countToday(store, {}); }
std::int64_t todayAskedCount(const KestroveStore& store) {
  return countToday(store, P::Outcome::ask);
}

std::optional<P::AuditLogEntry> blockedDetailEntry(const KestroveStore& store) {
  const auto& id = store.blockedDetailId();
  if (!id) return std::nullopt;
  for (const auto& e : store.auditEntries()) {
    if (e.id() == *id) return e;
  }
  return std::nullopt;
}

void closeDetailAndReceipt(KestroveStore& store) {
  if (!store.blockedDetailId() && !store.showReceipt()) return;
  // The store's own reset of the home page clears both; the page and the onboarding flag it
  // also sets are put back.
  auto page = store.page();
  bool onboarding = store.showOnboarding();
  store.handleHarnessCommand("real-home");
  store.setShowOnboarding(onboarding);
  store.setPage(page);
}

void showMessage(KestroveStore& store, const std::string& text) {
  store.setProperty("lastMessage", QString::fromStdString(text));
}

bool confirmQuit(const KestroveStore& store) { return store.property("confirmQuit").toBool(); }
void setConfirmQuit(KestroveStore& store, bool on) { store.setProperty("confirmQuit", on); }

// ---- Building blocks ----

QWidget* bigButton(const QString& title, const std::string& symbol, BigStyle style, bool disabled,
                   K::Action action, QWidget* parent) {
  K::GoldButtonSpec spec;
  spec.title = title;
  spec.systemName = symbol;
  spec.prominent = style == BigStyle::gold || style == BigStyle::stop;
  spec.destructive = style == BigStyle::stop || style == BigStyle::remove;
  spec.disabled = disabled;
  spec.expand = true;
  auto* button = new K::GoldButton(spec, std::move(action), parent);
  button->setText(title);
  button->setAccessibleName(title);
  return button;
}

namespace {
// The mark: a shield with a keyhole, in a square of `side`.
QPainterPath markPath(double side) {
  double s = side / 24.0;
  QPainterPath shield;
  shield.moveTo(12 * s, 1.5 * s);
  shield.lineTo(21 * s, 5 * s);
  shield.cubicTo(21 * s, 14 * s, 17.5 * s, 19.5 * s, 12 * s, 22.5 * s);
  shield.cubicTo(6.5 * s, 19.5 * s, 3 * s, 14 * s, 3 * s, 5 * s);
  shield.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(QPointF(12 * s, 10 * s), 2.6 * s, 2.6 * s);
  hole.addRect(QRectF(11 * s, 11 * s, 2 * s, 6 * s));
  return shield.subtracted(hole);
}

class MarkStandIn : public QWidget {
 public:
  MarkStandIn(double points, bool slashed, const K::Themed& colour, QWidget* parent)
      : QWidget(parent), points_(points), slashed_(slashed), colour_(colour) {
    int side = static_cast<int>(std::ceil(points));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(markPath(points_), K::colour(colour_, this));
    (void)slashed_;
  }

 private:
  double points_;
  bool slashed_;
  K::Themed colour_;
};
}  // namespace

QWidget* productMark(double points, bool slashed, const K::Themed& colour, QWidget* parent) {
  return new MarkStandIn(points, slashed, colour, parent);
}

QIcon menuBarIcon(bool slashed, const QColor& tint) {
  QIcon icon;
  for (int side : {16, 18, 22, 24, 32, 44}) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(markPath(side), tint);
    if (slashed) {
      // The gap beside the slash is cut out of the mark, then the slash drawn in it.
      double w = side / 12.0;
      p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
      p.setPen(QPen(Qt::black, w * 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(side * 0.12, side * 0.08), QPointF(side * 0.88, side * 0.92));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setPen(QPen(tint, w, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(side * 0.12, side * 0.08), QPointF(side * 0.88, side * 0.92));
    }
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QWidget* betaTag(QWidget* parent) {
  auto* label = new K::KitLabel(qs(S::v4Beta), K::systemFont(9, QFont::Bold),
                                K::KestrovePalette::accent, 1.0, parent);
  label->setToolTip(qs(S::v4BetaWhy));
  return label;
}

QWidget* exampleDataBadge(QWidget* parent) {
  return new K::KitLabel(QStringLiteral("Example"), K::systemFont(11, QFont::DemiBold),
                         K::KestrovePalette::paused, 1.0, parent);
}

QWidget* recentRow(const P::RecorderRow& row, bool compact, QWidget* parent) {
  (void)compact;
  auto* box = new QWidget(parent);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* sentence =
      new K::KitLabel(qs(row.event.plain.value_or(row.event.summary)),
                      K::systemFont(13, QFont::DemiBold), K::KestrovePalette::text, 1.0, box);
  sentence->setWordWrap(true);
  line->addWidget(sentence, 1);
  return box;
}

namespace {
// The fallback picture: the symbol as large as the area allows, with space around it.
class FallbackPicture : public QWidget {
 public:
  FallbackPicture(std::string symbol, double aspect, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), aspect_(aspect > 0 ? aspect : 1.0) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override { return {static_cast<int>(120 * aspect_), 120}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    int side = std::min(width(), height());
    int pad = std::min(18, side / 5);
    QPixmap pm = surfaceSymbol(symbol_, K::colour(K::KestrovePalette::accent, this),
                               std::max(1, side - 2 * pad), devicePixelRatioF());
    if (pm.isNull()) return;
    QPainter p(this);
    QSizeF size = pm.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pm);
  }

 private:
  std::string symbol_;
  double aspect_;
};
}  // namespace

QWidget* mediaView(const std::string& name, const QString& label, const std::string& fallback,
                   double aspect, QWidget* parent) {
  (void)name;
  auto* picture = new FallbackPicture(fallback, aspect, parent);
  picture->setAccessibleName(label);
  return picture;
}

}  // namespace KestroveViews::surfaces

namespace KestroveViews::surfaces {

QWidget* receiptCard(const ReceiptData& data, QWidget* parent) {
  auto* card = new K::Glass(16, true, parent);
  K::forceLook(card, K::Look::dark);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  column->addWidget(new K::GoldText(qs(S::product), 18, QFont::Bold, card));
  auto line = [&](const QString& text) {
    auto* l = new K::KitLabel(text, K::systemFont(13), K::KestrovePalette::text, 1.0, card);
    l->setWordWrap(true);
    column->addWidget(l);
  };
  line(QStringLiteral("Checked %1 · Stopped %2 · Asked %3")
           .arg(data.checked)
           .arg(data.blocked)
           .arg(data.asked));
  std::vector<std::string> names = data.agents;
  line(qs(S::listForm(names, "")));
  if (data.topCatch) line(qs(*data.topCatch));
  card->setFixedWidth(420);
  return card;
}

}  // namespace KestroveViews::surfaces
