/*
 * Builds the shared widgets of the first-run screens and passes the guide's operations on to the
 * store. The widget functions return new widgets under the given parent, with the media slot
 * wrapped in a holder that controls its height. Each store operation is a plain function that
 * calls a template, which checks at compile time whether the store type has the method and
 * otherwise uses a fallback or does nothing. Running a check and reading its verdict are separate
 * operations, so a caller starts one and later asks for the other.
 */
#include "firstrun/FirstRunParts.hpp"

#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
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

// ---- Building blocks ----

QWidget* productMark(int points, QWidget* parent) {
  return new KestroveMark(points, false, Pal::accent, false, parent);
}

QWidget* foilMark(int points, bool active, QWidget* parent) {
  // FoilKestrove takes the active flag before the size, the reverse of this function's order. Bool
  // and int convert to each other silently, so a swap could compile and turn 56 and true into true
  // and 1.
  return new FoilKestrove(active, points, false, parent);
}

namespace {

// Holds the media slot at the height it asks for at the width it gets. The slot has a layout of
// its own, and a box layout asks that layout rather than the slot for its height, which leaves
// it no height at all; this holder has no layout, so the slot's own answer is used.
class MediaHolder : public QWidget {
 public:
  MediaHolder(QWidget* media, QWidget* parent) : QWidget(parent), media_(media) {
    // Reparenting gives the holder ownership of the slot, which may arrive without a parent.
    media_->setParent(this);
    // The fixed vertical policy together with height-for-width makes a layout give the holder
    // exactly the height that heightForWidth returns, neither stretched nor squeezed.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(media_->accessibleName());
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return media_->heightForWidth(width); }
  QSize sizeHint() const override { return media_->sizeHint(); }
  // The zero width lets the column become narrow, while the height still follows the current width
  // so the picture is not cut off.
  QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // With no layout in the holder, nothing else would resize the slot.
    media_->setGeometry(rect());
  }

 private:
  QWidget* media_;
};

}  // namespace

QWidget* onboardingMedia(const KestroveBar::KestroveStore& store, const std::string& name,
                         const QString& caption, QWidget* parent) {
  return new MediaHolder(new OnboardingMedia(name, caption, nullptr, store.seams().env), parent);
}

QWidget* onboardingRisks(const KestroveBar::KestroveStore& store, QWidget* parent) {
  const QString caption = text(UI::v3WhatCanGoWrongCaption);
  const bool light = KestroveKit::lookOf(parent) == KestroveKit::Look::light;
  // The clip is looked up for the parent's light or dark look and the store's environment. Only
  // the fallback kind leads to the text list below; any other result uses the media slot.
  if (OnboardingGifFiles::choose("risks", light, store.seams().env).kind !=
      OnboardingGifFiles::Kind::fallback) {
    return onboardingMedia(store, "risks", caption, parent);
  }
  auto* list = new QWidget(parent);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* intro =
      new KestroveKit::KitLabel(caption, KestroveKit::styleFont(KestroveKit::TextStyle::callout),
                                KestroveKit::KestrovePalette::paused, 1.0, list);
  intro->setWordWrap(true);
  column->addWidget(intro);
  // The five the caption speaks of, in the words their rules' stories use.
  for (const char* rule : {"destructive.rm_home_root", "secrets.ssh_private_key",
                           "exfil.secret_to_network", "rce.pipe_to_shell", "self.tamper"}) {
    const auto& story = UI::riskStory(std::string_view(rule));
    auto* line = new KestroveKit::KitLabel(
        QStringLiteral("\u2022 ") + text(story.headline) + QStringLiteral(" ") + text(story.why),
        KestroveKit::styleFont(KestroveKit::TextStyle::callout), KestroveKit::KestrovePalette::text,
        1.0, list);
    line->setWordWrap(true);
    // The first-run tests find the risk lines by this name and expect five of them.
    line->setObjectName(QStringLiteral("riskLine"));
    column->addWidget(line);
  }
  list->setAccessibleName(caption);
  return list;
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

// These helpers are templates because a requires expression only yields false for a missing method
// when it depends on a template parameter. In an ordinary function the same test would fail to
// compile, and so would the branch not taken.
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
  // Without a selection method, the dashboard refresh stands in for it. That hook can be unset, so
  // it is tested before it is called.
  if constexpr (requires { store.prepareOnboardingSelection(); }) {
    store.prepareOnboardingSelection();
  } else if (store.refreshDashboard) {
    store.refreshDashboard(store);
  }
}

template <typename Store>
void setStepOf(Store& store, int step) {
  // There is no else branch: with a store type that lacks the setter, the step stays as it is and
  // the caller is not told.
  if constexpr (requires { store.setOnboardingStep(step); }) store.setOnboardingStep(step);
}

template <typename Store>
void tryItOf(Store& store) {
  // The three calls are tested as a group, so a store type with only some of them is left alone
  // rather than running a check on a half-filled form.
  if constexpr (requires {
                  store.setCheckKind(P::CheckKind::shell);
                  store.setCheckShell(std::string());
                  store.runCheck();
                }) {
    // runCheck takes no arguments, so the kind and the command must be in the form first. The
    // command is handed over as text, and nothing here executes it.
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
    // An empty result also stands for a store type that has no check outcome to offer.
    return std::nullopt;
  }
}

template <typename Store>
void openSetupLinkOf(Store& store, const std::string& link) {
  if constexpr (requires { store.openSetupLink(link); }) store.openSetupLink(link);
}

}  // namespace

// From here on, the plain functions declared in the header fix the template parameter to
// KestroveStore, so callers never see the compile-time tests.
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
