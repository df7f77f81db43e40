// The first-run guide. The step it shows is the store's, so closing and reopening the window
// keeps it; each step's widgets are made when the step is entered and then follow the store.
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/FirstRun.hpp"
#include "firstrun/FirstRunParts.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using FirstRun::text;
using KestroveKit::KitLabel;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;

// Store numbers outside 1 to 3 still land on a step: 0 or a negative number gives meet, 7 gives
// done. Several numbers can therefore mean the same step, and sync() compares the enum, so a move
// from 3 to 4 rebuilds nothing.
OnboardingStep onboardingStepFor(int step) {
  if (step <= 1) return OnboardingStep::meet;
  if (step == 2) return OnboardingStep::protect;
  return OnboardingStep::done;
}

// Uses the same limits as onboardingStepFor, so the dots agree with the step on screen: 0 shows as
// step 1 and 7 as step 3.
int stepDotsCurrent(int step) { return std::clamp(step, 1, 3); }

// ---- Step dots ----

StepDots::StepDots(int current, QWidget* parent) : QWidget(parent), current_(current) {
  // sizeHint() measures with font() and paintEvent() draws with it, so setting it once here keeps
  // the reserved width and the drawn text in agreement.
  setFont(styleFont(TextStyle::callout));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text());
}

void StepDots::setCurrent(int current) {
  // sync() calls this on every store change, so an unchanged step must cost no relayout or
  // repaint.
  if (current == current_) return;
  current_ = current;
  setAccessibleName(text());
  // The size policy is fixed and the hint includes the text's width, so a new text needs the
  // layout to ask for the size again.
  updateGeometry();
  update();
}

// The qualified call is needed because plain text() here would name this method, not the helper.
// The accessible name is a copy of this string, so it has to be set again whenever current_
// changes.
QString StepDots::text() const { return FirstRun::text(UI::v3StepOf(current_, 3)); }

QSize StepDots::sizeHint() const {
  const QFontMetrics fm(font());
  // Three dots of 9 and a gap of 8 after each make 51, which is exactly where x stands when
  // paintEvent() starts the text. Change the dot size or the gap in both places.
  return {3 * 9 + 3 * 8 + fm.horizontalAdvance(text()), std::max(9, fm.height())};
}

void StepDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double mid = height() / 2.0;
  double x = 0;
  for (int n = 1; n <= 3; ++n) {
    p.setPen(Qt::NoPen);
    // Dots fill up to and including the current step: at step 2 the first two are in the accent
    // colour and the third is in the stroke colour.
    p.setBrush(KestroveKit::colour(n <= current_ ? Pal::accent : Pal::cardStroke, this));
    p.drawEllipse(QRectF(x, mid - 4.5, 9, 9));
    x += 9 + 8;
  }
  p.setPen(KestroveKit::colour(Pal::paused, this));
  p.setFont(font());
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

namespace {

KitLabel* onboardLabel(std::string_view s, const QFont& font, const KestroveKit::Themed& colour,
                       QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
  auto* l = new KitLabel(text(s), font, colour, 1.0, parent);
  // Wrapping makes the label's height depend on its width, so a layout holding one has to be
  // measured at its real width, as placeActions() does.
  l->setWordWrap(true);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

QFont titleFont() { return KestroveKit::systemFont(30, QFont::Bold, true); }

}  // namespace

// The greeting's "What can go wrong?" toggle: its text and a chevron, in the link colour.
// Outside the anonymous namespace: OnboardingView::Parts holds one, and the compiler warns when a
// named class holds a type that only one file can name once that file shares a unit with others.
class RisksToggle : public QAbstractButton {
 public:
  RisksToggle(bool open, std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(FirstRun::text(UI::v3WhatCanGoWrong));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* words = new KitLabel(FirstRun::text(UI::v3WhatCanGoWrong),
                               styleFont(TextStyle::title3, QFont::DemiBold), Pal::link, 1.0, this);
    // The label covers most of the button, so it lets mouse events through and a press on the
    // words reaches the button itself.
    words->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(words);
    chevron_ = new blocks::BlockSymbol(open ? "chevron.down" : "chevron.right", Pal::link,
                                       KestroveKit::pointSize(TextStyle::title3), 1.0, this);
    row->addWidget(chevron_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The button is not checkable and keeps no open state of its own. The action passed in flips
    // the state and then calls setOpen() to turn the chevron.
    connect(this, &QAbstractButton::clicked, this, std::move(action));
  }
  void setOpen(bool open) { chevron_->setName(open ? "chevron.down" : "chevron.right"); }
  // With a fixed size policy this hint is the button's size, so it follows the words, the gap and
  // the chevron held in the row.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // QAbstractButton leaves painting pure virtual, so an override is required. It is empty because
  // the two child widgets draw themselves.
  void paintEvent(QPaintEvent*) override {}

 private:
  blocks::BlockSymbol* chevron_;
};

namespace {

// The protect step's band: the product mark in a thin gold frame.
class MarkBand : public QWidget {
 public:
  explicit MarkBand(QWidget* parent) : QWidget(parent) {
    setFixedHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text(UI::v3WelcomeProtectCaption));
    auto* row = new QHBoxLayout(this);
    row->addStretch(1);
    row->addWidget(FirstRun::productMark(132, this), 0, Qt::AlignVCenter);
    row->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KestroveKit::strokeRoundedInside(p, rect(), 12, KestroveKit::colour(Pal::accent, this, 0.8),
                                     1.6);
  }
};

// Removes and deletes every item of `layout`.
void clear(QLayout* layout) {
  // Taking an item only hands it over, so its widget has to be deleted separately. A nested layout
  // is its own item: it is emptied first, then deleted by the last line. Widgets die at once, so
  // pointers to them must be reset or replaced by the caller.
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) delete w;
    if (auto* l = item->layout()) clear(l);
    delete item;
  }
}

}  // namespace

// The widgets of the step on screen that follow the store.
struct OnboardingView::Parts {
  // The pointers here own nothing: the widgets belong to their Qt parents. They are valid only
  // until the next buildStep(), which puts a fresh Parts in place, and those of the other steps
  // stay null.
  QWidget* step = nullptr;
  // meet
  RisksToggle* risksToggle = nullptr;
  QWidget* risksMedia = nullptr;
  // protect
  KitLabel* found = nullptr;
  QVBoxLayout* rows = nullptr;
  // The id and title of each row now on screen, in order, which syncProtect() compares with the
  // store's list to decide whether to rebuild.
  std::vector<std::pair<std::string, std::string>> builtRows;
  BigButton* protect = nullptr;
  KitLabel* error = nullptr;
  // done
  PermissionsPanel* panel = nullptr;
  KitLabel* protecting = nullptr;
  BigButton* tryIt = nullptr;
  QHBoxLayout* result = nullptr;
  QWidget* bar = nullptr;  // in the pinned strip, not in the step
  std::optional<P::CheckOutcome> builtOutcome;
  // Tells "nothing built yet" from "built for no outcome", since builtOutcome is empty in both
  // cases.
  bool resultBuilt = false;
};

OnboardingView::OnboardingView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store), parts_(std::make_unique<Parts>()) {
  setObjectName("onboarding");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* backdrop = new KestroveKit::PremiumBackdrop(this);
  backdrop->setObjectName("onboarding-backdrop");
  dust_ = new KestroveKit::GoldDustLayer(false, this);
  dust_->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* content = new QWidget;
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(36, 28, 36, 28);
  centre->addStretch(1);
  auto* column = new QWidget(content);
  column->setMaximumWidth(560);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // A stretch of 100 against 1 on each side gives the column nearly all the width until its
  // maximum of 560, after which the side stretches share the rest. At a content width of 800 the
  // margins leave 728, so each side gets 84.
  centre->addWidget(column, 100);
  centre->addStretch(1);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(18);
  dots_ = new StepDots(stepDotsCurrent(store.onboardingStep()), column);
  layout->addWidget(dots_, 0, Qt::AlignLeft);
  stepHolder_ = new QVBoxLayout;
  stepHolder_->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(stepHolder_);
  layout->addStretch(1);
  auto* footer = new QHBoxLayout;
  skip_ = new KestroveKit::TextLink(
      text(UI::skipSetup), [this] { store_.skipOnboarding(P::KestrovePage::home); }, column);
  skip_->setObjectName("skip-setup");
  footer->addWidget(skip_);
  footer->addStretch(1);
  footer->addWidget(FirstRun::madeInMark(column));
  layout->addLayout(footer);

  content_ = content;
  scroll_ = new KestroveKit::FillScroll(content, this);
  // Sets the stacking from back to front: backdrop, dust, scroller. The action strip is created
  // after them and so lies on top.
  backdrop->lower();
  dust_->stackUnder(scroll_);
  actions_ = new QWidget(this);
  actions_->setObjectName("onboarding-actions");
  auto* strip = new QHBoxLayout(actions_);
  strip->setContentsMargins(36, 10, 36, 18);
  strip->addStretch(1);
  auto* stripColumn = new QWidget(actions_);
  // Same maximum width, side margins and stretches as the page's column, so the pinned buttons
  // line up with the text above them.
  stripColumn->setMaximumWidth(560);
  stripColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  actionsColumn_ = new QVBoxLayout(stripColumn);
  actionsColumn_->setContentsMargins(0, 0, 0, 0);
  strip->addWidget(stripColumn, 100);
  strip->addStretch(1);
  actions_->hide();

  // With this view as the context object, the connection ends when the view is destroyed, so a
  // later store change cannot call into it.
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  // The first call builds the current step and creates the timer; the view is not visible yet, so
  // detection waits for showEvent().
  sync();
}

// Defined here because the unique_ptr has to see the whole of Parts in order to delete it.
OnboardingView::~OnboardingView() = default;

// The panel is deleted when another step is built, so a caller should ask again after a step
// change and not keep the pointer.
PermissionsPanel* OnboardingView::permissions() const {
  return built_ == OnboardingStep::done ? parts_->panel : nullptr;
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows come from the window system, such as a restored window, and leave the
  // selection alone. When the application shows the view, the selection is prepared before sync()
  // reads the store.
  if (!event->spontaneous()) FirstRun::prepareOnboardingSelection(store_);
  // The widget counts as visible by now, so this is the call that can start the detection timer on
  // the protect step.
  sync();
}

void OnboardingView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (detect_) detect_->stop();
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeActions();
}

void OnboardingView::placeActions() {
  // The backdrop, the dust and the scroller have no layout, so each direct child widget except the
  // strip is stretched over the whole view. The scroller is shortened again below if the strip is
  // in use.
  for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child != actions_) child->setGeometry(rect());
  }
  // isHidden() reports only an explicit hide, so a strip that has been shown is measured even
  // while the view itself is not on screen yet.
  if (!actions_->isHidden()) {
    auto* strip = actions_->layout();
    strip->activate();
    // Measured at the width the column really gets: the strip's own guess for a row gives a
    // wrapped result line the full width, and the buttons above it were squeezed for the lines
    // it then needed.
    const QMargins margins = strip->contentsMargins();
    QWidget* column = actionsColumn_->parentWidget();
    // At a view width of 600 the margins of 36 leave 528 for the column; at 800 they leave 728,
    // which is capped at 560.
    const int columnWidth = std::min(column->maximumWidth(), width() - margins.left() - margins.right());
    const int columnTall = actionsColumn_->hasHeightForWidth()
                               ? actionsColumn_->heightForWidth(columnWidth)
                               : actionsColumn_->sizeHint().height();
    // A column 90 tall plus margins of 10 and 18 makes 118. In a view 700 high the strip then
    // starts at 582, and the scroller ends there, so the strip covers no page content.
    const int tall = margins.top() + margins.bottom() +
                     std::max(columnTall, actionsColumn_->minimumSize().height());
    actions_->setGeometry(0, height() - tall, width(), tall);
    scroll_->setGeometry(0, 0, width(), height() - tall);
    actions_->raise();
  }
  // The column's spacer pushes the footer to the bottom of a short page.
  content_->setMinimumHeight(scroll_->maximumViewportSize().height());
}

bool OnboardingView::detecting() const { return detect_ && detect_->isActive(); }

void OnboardingView::sync() {
  // The scroll self-check drives this page's scroller like every other page's.
  const KestroveKit::ScrollControl control{store_.scrollProbeTick(), store_.scrollProbeOverflow(),
                                           store_.scrollCaptureY()};
  const auto& shown = scroll_->control();
  // The control is passed on only when one of its three values differs, since sync() also runs for
  // store changes that have nothing to do with scrolling.
  if (control.tick != shown.tick || control.overflow != shown.overflow ||
      control.captureY != shown.captureY) {
    scroll_->setControl(control);
  }
  const int step = store_.onboardingStep();
  shown_ = onboardingStepFor(step);
  dots_->setCurrent(stepDotsCurrent(step));
  skip_->setVisible(step <= 2);
  // Must come before syncProtect() and syncDone(), which use the widgets that buildStep() creates.
  // While the step stays the same its widgets are kept.
  if (built_ != shown_) buildStep(shown_);
  if (!detect_) {
    detect_ = new QTimer(this);
    detect_->setInterval(kDetectEveryMs);
    connect(detect_, &QTimer::timeout, this, [this] {
      // The callback is a replaceable member of the store and may be empty, so it is tested at
      // each tick.
      if (store_.refreshDashboard) store_.refreshDashboard(store_);
    });
  }
  // Polling for apps is useful only while their list is on screen, so both the step and the
  // visibility count.
  const bool listing = shown_ == OnboardingStep::protect && isVisible();
  // Starting a running QTimer begins its interval again. Without the isActive() test, frequent
  // store changes could keep putting off the next tick.
  if (listing && !detect_->isActive()) detect_->start();
  if (!listing && detect_->isActive()) detect_->stop();
  if (shown_ == OnboardingStep::protect) syncProtect();
  if (shown_ == OnboardingStep::done) syncDone();
}

void OnboardingView::buildStep(OnboardingStep step) {
  clear(stepHolder_);
  // The bar's parent is the pinned strip, so clearing the step does not delete it. This must
  // happen before Parts is reset, which would lose the pointer. For the meet and protect steps it
  // is null, and deleting null does nothing.
  delete parts_->bar;
  actions_->hide();
  *parts_ = Parts{};
  parts_->step = new QWidget;
  parts_->step->setObjectName(step == OnboardingStep::meet      ? "step-meet"
                              : step == OnboardingStep::protect ? "step-protect"
                                                                : "step-done");
  // The build methods cast the step's layout back to QVBoxLayout without a check, so its type has
  // to change in all of them together.
  auto* column = new QVBoxLayout(parts_->step);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  stepHolder_->addWidget(parts_->step);
  built_ = step;
  switch (step) {
    case OnboardingStep::meet:
      buildMeet();
      break;
    case OnboardingStep::protect:
      buildProtect();
      break;
    case OnboardingStep::done:
      buildDone();
      break;
  }
}

void OnboardingView::buildMeet() {
  auto* w = parts_->step;
  auto* column = static_cast<QVBoxLayout*>(w->layout());
  auto* ask = FirstRun::onboardingMedia(store_, "ask", text(UI::v3WelcomeAskCaption), w);
  ask->setObjectName("ask-media");
  column->addWidget(ask);
  column->addWidget(onboardLabel(UI::v3WelcomeTitle, titleFont(), Pal::text, w));
  column->addWidget(onboardLabel(UI::v3WelcomeBody, styleFont(TextStyle::title3), Pal::paused, w));
  parts_->risksToggle = new RisksToggle(
      showRisks_,
      [this] {
        showRisks_ = !showRisks_;
        parts_->risksToggle->setOpen(showRisks_);
        parts_->risksMedia->setVisible(showRisks_);
      },
      w);
  parts_->risksToggle->setObjectName("risks-toggle");
  column->addWidget(parts_->risksToggle, 0, Qt::AlignLeft);
  parts_->risksMedia = FirstRun::onboardingRisks(store_, w);
  parts_->risksMedia->setObjectName("risks-media");
  parts_->risksMedia->setVisible(showRisks_);
  column->addWidget(parts_->risksMedia);
  auto* next = new BigButton(
      text(UI::v3Next), "arrow.right", BigButton::Style::gold, false,
      [this] {
        // The selection is prepared before the step changes, so the protect step finds it ready
        // when it lists the apps.
        FirstRun::prepareOnboardingSelection(store_);
        FirstRun::setOnboardingStep(store_, 2);
      },
      w);
  next->setObjectName("next-button");
  column->addWidget(next);
}

void OnboardingView::buildProtect() {
  auto* w = parts_->step;
  auto* column = static_cast<QVBoxLayout*>(w->layout());
  column->addWidget(new MarkBand(w));
  column->addWidget(onboardLabel(UI::v3OnboardTitle, titleFont(), Pal::text, w));
  parts_->found = onboardLabel(UI::v3OnboardBody, styleFont(TextStyle::title3), Pal::text, w);
  parts_->found->setObjectName("apps-found");
  column->addWidget(parts_->found);
  parts_->rows = new QVBoxLayout;
  parts_->rows->setContentsMargins(0, 0, 0, 0);
  parts_->rows->setSpacing(14);
  column->addLayout(parts_->rows);
  // The button only starts the setup. Progress and failure come back through the store's busy flag
  // and welcome error, which syncProtect() shows.
  parts_->protect = new BigButton(
      text(UI::protectMyMac), "shield.fill", BigButton::Style::gold, false,
      [this] { store_.runOneStepSetup(); }, w);
  parts_->protect->setObjectName("protect-button");
  column->addWidget(parts_->protect);
  // Starts empty; syncProtect() runs right after the build, and fills and shows it only when the
  // store has an error.
  parts_->error = onboardLabel("", styleFont(TextStyle::callout), Pal::pending, w);
  parts_->error->setObjectName("welcome-error");
  column->addWidget(parts_->error);
  column->addWidget(
      onboardLabel(UI::v3WelcomeConsent, styleFont(TextStyle::callout), Pal::paused, w));
}

void OnboardingView::syncProtect() {
  auto* w = parts_->step;
  const auto appRows = FirstRun::onboardingAppRows(store_);
  parts_->found->setText(text(appRows.empty() ? UI::v3OnboardNone : UI::v3OnboardBody));
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& row : appRows) keyed.emplace_back(row.id, row.title);
  // Ids, titles and order all count, so a renamed or moved app rebuilds the list, while a refresh
  // that finds the same apps keeps it. The second test also rebuilds when the layout and the list
  // disagree on being empty.
  if (keyed != parts_->builtRows || parts_->rows->isEmpty() != keyed.empty()) {
    clear(parts_->rows);
    for (const auto& [id, title] : keyed) {
      auto* line = new QWidget(w);
      line->setObjectName(QString::fromStdString("app-row-" + id));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      h->addWidget(new blocks::BlockSymbol("checkmark.circle.fill", Pal::text,
                                           KestroveKit::pointSize(TextStyle::title3), 1.0, line));
      h->addWidget(new KitLabel(QString::fromStdString(title), styleFont(TextStyle::title3),
                                Pal::text, 1.0, line),
                   1);
      line->setAccessibleName(QString::fromStdString(title));
      parts_->rows->addWidget(line);
    }
    parts_->builtRows = std::move(keyed);
  }
  const bool busy = store_.busy();
  parts_->protect->setTitle(text(busy ? UI::v3Protecting : UI::protectMyMac));
  // Disabled while the store is busy, so a second click cannot start the setup again during a run.
  parts_->protect->setDisabled(busy);
  const auto& error = store_.welcomeError();
  parts_->error->setText(error ? QString::fromStdString(*error) : QString());
  parts_->error->setVisible(error.has_value());
}

void OnboardingView::buildDone() {
  auto* w = parts_->step;
  auto* column = static_cast<QVBoxLayout*>(w->layout());
  auto* shield = new QHBoxLayout;
  shield->addStretch(1);
  shield->addWidget(new blocks::BlockSymbol("checkmark.shield.fill", Pal::accent, 64, 1.0, w));
  shield->addStretch(1);
  column->addLayout(shield);
  column->addWidget(onboardLabel(UI::v3PermTitle, titleFont(), Pal::text, w, Qt::AlignHCenter));
  column->addWidget(
      onboardLabel(UI::v3PermBody, styleFont(TextStyle::title3), Pal::paused, w, Qt::AlignHCenter));
  parts_->panel = new PermissionsPanel(permissionsSeams(store_), nullptr, w);
  parts_->panel->setObjectName("permissions");
  column->addWidget(parts_->panel);
  parts_->protecting = onboardLabel("", styleFont(TextStyle::callout), Pal::paused, w);
  parts_->protecting->setObjectName("welcome-protecting");
  column->addWidget(parts_->protecting);
  column->addWidget(
      onboardLabel(UI::livesInMenuBar, styleFont(TextStyle::callout), Pal::paused, w));
  // Parented to the strip's column, so the buttons stay in place while the page scrolls. This is
  // why buildStep() deletes the bar separately.
  parts_->bar = new QWidget(actionsColumn_->parentWidget());
  auto* bar = new QVBoxLayout(parts_->bar);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  parts_->tryIt = new BigButton(
      text(UI::v3TryIt), "play.fill", BigButton::Style::plain, false,
      [this] { FirstRun::tryIt(store_); }, parts_->bar);
  parts_->tryIt->setObjectName("try-button");
  buttons->addWidget(parts_->tryIt);
  auto* doneButton = new BigButton(
      text(UI::v3Done), "checkmark", BigButton::Style::gold, false,
      [this] { store_.finishOnboarding(); }, parts_->bar);
  doneButton->setObjectName("done-button");
  buttons->addWidget(doneButton);
  bar->addLayout(buttons);
  parts_->result = new QHBoxLayout;
  parts_->result->setSpacing(8);
  bar->addLayout(parts_->result);
  actionsColumn_->addWidget(parts_->bar);
  // The strip has to be shown first, because placeActions() skips a hidden one and would leave the
  // scroller at full height.
  actions_->show();
  placeActions();
}

void OnboardingView::syncDone() {
  const auto& names = store_.welcomeProtected();
  parts_->protecting->setVisible(!names.empty());
  parts_->protecting->setText(names.empty() ? QString() : text(UI::v3WelcomeProtecting(names)));

  parts_->tryIt->setDisabled(store_.busy());

  // The result line changes only when a new outcome arrives.
  const auto outcome = FirstRun::checkOutcome(store_);
  // Without the resultBuilt test, a first call with no outcome would equal the empty builtOutcome
  // and return before the strip is placed.
  if (parts_->resultBuilt && outcome == parts_->builtOutcome) return;
  clear(parts_->result);
  parts_->builtOutcome = outcome;
  parts_->resultBuilt = true;
  // A decision takes precedence over an error. With neither, the row stays empty and the strip
  // holds only the buttons.
  if (outcome && outcome->decision) {
    auto* pill = FirstRun::decisionPill(outcome->decision->outcome, parts_->bar);
    pill->setObjectName("check-pill");
    parts_->result->addWidget(pill);
    auto* note =
        onboardLabel(UI::v3TryItResult, styleFont(TextStyle::callout), Pal::paused, parts_->bar);
    note->setObjectName("check-result");
    // The stretch gives the note the width left beside the pill, and its text wraps within that.
    parts_->result->addWidget(note, 1);
  } else if (outcome && outcome->error) {
    auto* error = new KitLabel(QString::fromStdString(*outcome->error),
                               styleFont(TextStyle::callout), Pal::pending, 1.0, parts_->bar);
    error->setWordWrap(true);
    error->setObjectName("check-error");
    parts_->result->addWidget(error, 1);
  }
  // A widget added to a shown parent appears only once the event loop runs, and until then no
  // layout counts it: shown now, the result line is measured with the strip, which then keeps
  // the buttons' height instead of squeezing them under it.
  for (int i = 0; i < parts_->result->count(); ++i) {
    if (QWidget* part = parts_->result->itemAt(i)->widget()) part->show();
  }
  // The result line can change the strip's height, so the strip and the scroller are placed again,
  // after the new widgets have been shown and can be measured.
  placeActions();
}

}  // namespace KestroveViews
