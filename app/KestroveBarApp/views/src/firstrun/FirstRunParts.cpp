#include "firstrun/FirstRunParts.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <set>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/OnboardingMedia.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews::FirstRun {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;

QString text(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// ---- Symbols ----

namespace {

const std::set<std::string_view>& drawnHere() {
  static const std::set<std::string_view> names{"eye.fill",
                                                "externaldrive.fill.badge.checkmark",
                                                "bell.badge.fill",
                                                "iphone",
                                                "checkmark.circle.fill",
                                                "chevron.down",
                                                "chevron.right",
                                                "arrow.right",
                                                "shield.fill",
                                                "play.fill",
                                                "checkmark",
                                                "arrow.up.forward.app"};
  return names;
}

QPainterPath shieldPath(double s) {
  QPainterPath path;
  path.moveTo(0.5 * s, 0.04 * s);
  path.lineTo(0.88 * s, 0.18 * s);
  path.cubicTo(0.88 * s, 0.58 * s, 0.74 * s, 0.82 * s, 0.5 * s, 0.96 * s);
  path.cubicTo(0.26 * s, 0.82 * s, 0.12 * s, 0.58 * s, 0.12 * s, 0.18 * s);
  path.closeSubpath();
  return path;
}

QPainterPath checkPath(double x, double y, double w) {
  QPainterPath path;
  path.moveTo(x, y + 0.5 * w);
  path.lineTo(x + 0.38 * w, y + 0.85 * w);
  path.lineTo(x + w, y + 0.12 * w);
  return path;
}

// Draws one of the symbols above, `s` points square, in `c`; cut-outs are cleared.
void drawSymbol(QPainter& p, std::string_view name, double s, const QColor& c) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen line(c, std::max(1.5, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  auto clearPen = [&](double width) {
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
  };
  if (name == "checkmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s));
    clearPen(s * 0.11);
    p.drawPath(checkPath(0.28 * s, 0.3 * s, 0.44 * s));
  } else if (name == "eye.fill") {
    QPainterPath eye;
    eye.moveTo(0.02 * s, 0.5 * s);
    eye.quadTo(0.5 * s, 0.02 * s, 0.98 * s, 0.5 * s);
    eye.quadTo(0.5 * s, 0.98 * s, 0.02 * s, 0.5 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(eye);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0.5 * s, 0.5 * s), 0.2 * s, 0.2 * s);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawEllipse(QPointF(0.5 * s, 0.5 * s), 0.11 * s, 0.11 * s);
  } else if (name == "externaldrive.fill.badge.checkmark") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0.02 * s, 0.3 * s, 0.8 * s, 0.44 * s), 0.1 * s, 0.1 * s);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0.74 * s, 0.72 * s), 0.27 * s, 0.27 * s);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawEllipse(QPointF(0.74 * s, 0.72 * s), 0.22 * s, 0.22 * s);
    clearPen(s * 0.07);
    p.drawPath(checkPath(0.64 * s, 0.63 * s, 0.2 * s));
  } else if (name == "bell.badge.fill") {
    QPainterPath bell;
    bell.moveTo(0.12 * s, 0.76 * s);
    bell.lineTo(0.22 * s, 0.62 * s);
    bell.lineTo(0.22 * s, 0.42 * s);
    bell.cubicTo(0.22 * s, 0.2 * s, 0.34 * s, 0.12 * s, 0.46 * s, 0.12 * s);
    bell.cubicTo(0.58 * s, 0.12 * s, 0.7 * s, 0.2 * s, 0.7 * s, 0.42 * s);
    bell.lineTo(0.7 * s, 0.62 * s);
    bell.lineTo(0.8 * s, 0.76 * s);
    bell.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(bell);
    p.drawEllipse(QPointF(0.46 * s, 0.86 * s), 0.09 * s, 0.09 * s);
    p.drawEllipse(QPointF(0.82 * s, 0.2 * s), 0.14 * s, 0.14 * s);
  } else if (name == "iphone") {
    p.setPen(QPen(c, std::max(1.2, s * 0.08)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.26 * s, 0.04 * s, 0.48 * s, 0.92 * s), 0.1 * s, 0.1 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0.4 * s, 0.1 * s, 0.2 * s, 0.06 * s), 0.03 * s, 0.03 * s);
  } else if (name == "chevron.right" || name == "chevron.down") {
    p.setPen(line);
    QPolygonF v = name == "chevron.right"
                      ? QPolygonF{{0.36 * s, 0.18 * s}, {0.68 * s, 0.5 * s}, {0.36 * s, 0.82 * s}}
                      : QPolygonF{{0.18 * s, 0.36 * s}, {0.5 * s, 0.68 * s}, {0.82 * s, 0.36 * s}};
    p.drawPolyline(v);
  } else if (name == "arrow.right") {
    p.setPen(line);
    p.drawLine(QPointF(0.12 * s, 0.5 * s), QPointF(0.86 * s, 0.5 * s));
    p.drawPolyline(QPolygonF{{0.56 * s, 0.2 * s}, {0.86 * s, 0.5 * s}, {0.56 * s, 0.8 * s}});
  } else if (name == "shield.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(shieldPath(s));
  } else if (name == "play.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF{{0.22 * s, 0.1 * s}, {0.88 * s, 0.5 * s}, {0.22 * s, 0.9 * s}});
  } else if (name == "checkmark") {
    p.setPen(line);
    p.drawPath(checkPath(0.12 * s, 0.18 * s, 0.76 * s));
  } else if (name == "arrow.up.forward.app") {
    p.setPen(QPen(c, std::max(1.2, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.08 * s, 0.08 * s, 0.84 * s, 0.84 * s), 0.2 * s, 0.2 * s);
    p.drawLine(QPointF(0.34 * s, 0.66 * s), QPointF(0.66 * s, 0.34 * s));
    p.drawPolyline(QPolygonF{{0.4 * s, 0.34 * s}, {0.66 * s, 0.34 * s}, {0.66 * s, 0.6 * s}});
  }
}

}  // namespace

bool drawsSymbol(std::string_view name) {
  return KestroveKit::hasSymbol(name) || drawnHere().count(name) > 0;
}

Symbol::Symbol(std::string name, const KestroveKit::Themed& colour, int points, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colour_(colour), points_(points) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Symbol::setColour(const KestroveKit::Themed& colour) {
  colour_ = colour;
  update();
}

void Symbol::setName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  update();
}

QSize Symbol::sizeHint() const { return {points_, points_}; }

void Symbol::paintEvent(QPaintEvent*) {
  const QColor tint = KestroveKit::colour(colour_, this);
  const double dpr = devicePixelRatioF();
  QPixmap pm;
  if (KestroveKit::hasSymbol(name_)) {
    pm = KestroveKit::symbol(name_, tint, points_, dpr);
  } else if (drawnHere().count(name_)) {
    pm = QPixmap(QSize(static_cast<int>(std::ceil(points_ * dpr)),
                       static_cast<int>(std::ceil(points_ * dpr))));
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      p.scale(dpr, dpr);
      drawSymbol(p, name_, points_, tint);
    }
    pm.setDevicePixelRatio(dpr);
  }
  if (pm.isNull()) return;
  QPainter p(this);
  const QSizeF size = pm.deviceIndependentSize();
  p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pm);
}

// ---- Building blocks ----

BigButton* bigButton(const QString& title, const std::string& symbol, BigStyle style, bool disabled,
                     std::function<void()> action, QWidget* parent) {
  return new BigButton(title, symbol,
                       style == BigStyle::gold ? BigButton::Style::gold : BigButton::Style::plain,
                       disabled, std::move(action), parent);
}

QWidget* productMark(int points, QWidget* parent) {
  return new KestroveMark(points, false, Pal::accent, false, parent);
}

QWidget* foilMark(int points, bool active, QWidget* parent) {
  return new FoilKestrove(active, points, false, parent);
}

QWidget* onboardingMedia(const KestroveBar::KestroveStore& store, const std::string& name,
                         const QString& caption, QWidget* parent) {
  return new OnboardingMedia(name, caption, parent, store.seams().env);
}

QWidget* decisionPill(P::Outcome outcome, QWidget* parent) {
  return new DecisionPill(outcome, parent);
}

QWidget* madeInMark(QWidget* parent) { return new MadeInJapanMark(parent); }

QWidget* advancedProtectionCard(QWidget* parent) { return new AdvancedProtectionCard(parent); }

// ---- Store operations ----
// The store gains the guide's selection, its step setter, the check form and the setup links
// with its onboarding work; until a store has one of them the guide shows what it can.

namespace {

template <typename Store>
std::vector<P::AgentInstallRow> appRowsOf(const Store& store) {
  if constexpr (requires { store.onboardingAppRows(); }) {
    return store.onboardingAppRows();
  } else {
    return store.detectedCodingAgents();
  }
}

template <typename Store>
void prepareSelectionOf(Store& store) {
  if constexpr (requires { store.prepareOnboardingSelection(); }) {
    store.prepareOnboardingSelection();
  } else if (store.refreshDashboard) {
    store.refreshDashboard(store);
  }
}

template <typename Store>
void setStepOf(Store& store, int step) {
  if constexpr (requires { store.setOnboardingStep(step); }) store.setOnboardingStep(step);
}

template <typename Store>
void tryItOf(Store& store) {
  if constexpr (requires {
                  store.setCheckKind(P::CheckKind::shell);
                  store.setCheckShell(std::string());
                  store.runCheck();
                }) {
    store.setCheckKind(P::CheckKind::shell);
    store.setCheckShell("cat ~/.ssh/id_rsa");
    store.runCheck();
  }
}

template <typename Store>
std::optional<P::CheckOutcome> checkOutcomeOf(const Store& store) {
  if constexpr (requires { store.checkOutcome(); }) {
    return store.checkOutcome();
  } else {
    return std::nullopt;
  }
}

template <typename Store>
void openSetupLinkOf(Store& store, const std::string& link) {
  if constexpr (requires { store.openSetupLink(link); }) store.openSetupLink(link);
}

}  // namespace

std::vector<P::AgentInstallRow> onboardingAppRows(const KestroveBar::KestroveStore& store) {
  return appRowsOf(store);
}

void prepareOnboardingSelection(KestroveBar::KestroveStore& store) { prepareSelectionOf(store); }

void setOnboardingStep(KestroveBar::KestroveStore& store, int step) { setStepOf(store, step); }

void tryIt(KestroveBar::KestroveStore& store) { tryItOf(store); }

std::optional<P::CheckOutcome> checkOutcome(const KestroveBar::KestroveStore& store) {
  return checkOutcomeOf(store);
}

void openSetupLink(KestroveBar::KestroveStore& store, const std::string& link) {
  openSetupLinkOf(store, link);
}

}  // namespace KestroveViews::FirstRun
