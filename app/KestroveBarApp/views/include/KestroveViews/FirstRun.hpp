#pragma once
// The first-run views: the three-step onboarding guide with its step dots, the connect-consent
// screen, the Mac setup section and the permissions card. They keep almost no state of their
// own: they read the store (or the card's own permissions model) and redraw on its changes.

#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "KestroveBar/PermissionsModel.hpp"

class QTimer;
class QVBoxLayout;

namespace KestroveKit {
class FillScroll;
}

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews {

// The step the guide shows for the store's step number: at most 1 is the greeting, 2 the
// protect step, 3 and above the last step.
enum class OnboardingStep { meet, protect, done };
OnboardingStep onboardingStepFor(int step);
// The number the step dots show: the step clamped to 1…3.
int stepDotsCurrent(int step);

// Three dots, filled up to `current`, and "Step N of 3".
class StepDots : public QWidget {
 public:
  explicit StepDots(int current, QWidget* parent = nullptr);
  void setCurrent(int current);
  int current() const { return current_; }
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int current_;
};

// The seams a permissions model gets from the store: its runner, its desktop and the state
// folder that holds the recorder's access report.
KestroveBar::PermissionsSeams permissionsSeams(const KestroveBar::KestroveStore& store);

// The card of the four things a user turns on once. It owns its own model, reads the state
// when shown and every 4 s while on screen, and stops when hidden.
class PermissionsPanel : public QWidget {
 public:
  enum Row { tracking = 0, disk = 1, notifications = 2, phone = 3 };
  static constexpr int kRefreshMs = 4000;

  // `openPhone` given: the phone row offers "Set up"; none: it reads "Later, in Phone".
  PermissionsPanel(KestroveBar::PermissionsSeams seams, std::function<void()> openPhone,
                   QWidget* parent = nullptr);
  ~PermissionsPanel() override;

  KestroveBar::PermissionsModel& model() { return *model_; }
  bool polling() const;

  // What a row shows now, for tests and the harness: "On", the button's title ("…" while
  // busy) or the "later" text; and whether its button takes presses.
  QString trailingText(Row row) const;
  // The line under a row's reason telling why its last press changed nothing; empty when none.
  QString noteText(Row row) const;
  bool rowOn(Row row) const;
  bool buttonEnabled(Row row) const;
  // Presses a row's button as a click would.
  void press(Row row);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct RowWidgets;
  void sync();
  void act(Row row);

  KestroveBar::PermissionsModel* model_;
  std::function<void()> openPhone_;
  std::array<RowWidgets*, 4> rows_{};
  QTimer* timer_;
};

// The connect-consent screen: one "Connect" button and no way to decline.
class ConsentView : public QWidget {
 public:
  explicit ConsentView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
};

// The Mac setup section: its heading, explanation, a row per offered step and, when asked
// for, the advanced-protection card.
class SetupView : public QWidget {
 public:
  SetupView(KestroveBar::KestroveStore& store, bool showAdvanced, QWidget* parent = nullptr);

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  QVBoxLayout* steps_;
};

// The first-run guide: meet, protect, done.
class OnboardingView : public QWidget {
 public:
  explicit OnboardingView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  ~OnboardingView() override;

  OnboardingStep shownStep() const { return shown_; }
  StepDots* dots() const { return dots_; }
  bool showRisks() const { return showRisks_; }
  // The done step's permissions card, while that step is shown.
  PermissionsPanel* permissions() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Parts;
  void sync();
  void buildStep(OnboardingStep step);
  void buildMeet();
  void buildProtect();
  void buildDone();
  void syncProtect();
  void syncDone();
  // The scroller above, the last step's buttons pinned below it.
  void placeActions();

  KestroveBar::KestroveStore& store_;
  StepDots* dots_;
  QWidget* dust_;
  KestroveKit::FillScroll* scroll_;
  // The last step's "Try it" and "Done" with the try's result: always on screen, however short
  // the window, while the words above them scroll.
  QWidget* actions_;
  QVBoxLayout* actionsColumn_;
  QWidget* content_;
  QVBoxLayout* stepHolder_;
  QWidget* skip_;
  std::unique_ptr<Parts> parts_;
  std::optional<OnboardingStep> built_;
  OnboardingStep shown_ = OnboardingStep::meet;
  bool showRisks_ = false;
  // While the app list is on screen, the apps are looked for again now and then, so one
  // installed meanwhile joins the list.
  QTimer* detect_ = nullptr;

 public:
  static constexpr int kDetectEveryMs = 3000;
  bool detecting() const;
};

// Registers "onboarding", "consent", "mac-setup" (with the advanced card, as the health page
// shows it) and "permissions" (with "Set up" opening the phone page, as the settings page
// shows it).
void registerFirstRunViews(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews
