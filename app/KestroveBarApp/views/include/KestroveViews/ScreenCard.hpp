#pragma once
// The settings card "SCREEN" (snapshots and live viewing, the running viewing with its stop,
// the screen-recording warning) and the one-line banner shown while someone watches. Both
// read the screen model and call its operations; neither keeps state of its own.

#include <QString>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;

namespace KestroveKit {
class Switch;
}

namespace KestroveBar {
class ScreenModel;
}

namespace KestroveViews {

class BigButton;

// "HH:mm" of a Unix time, local and 24-hour.
QString screenClock(double unixSeconds);

class ScreenSettingsCard : public QWidget {
 public:
  explicit ScreenSettingsCard(KestroveBar::ScreenModel& model, QWidget* parent = nullptr);

  QAbstractButton* snapshotsSwitch() const;
  QAbstractButton* liveSwitch() const;
  // The running viewing's row, its text and its stop button.
  QWidget* liveRow() const { return liveRow_; }
  QString liveText() const;
  BigButton* stopButton() const { return stop_; }
  QWidget* warning() const { return warning_; }
  QString warningText() const { return warnText_->text(); }
  QAbstractButton* settingsButton() const { return settings_; }
  QLabel* note() const { return note_; }

 private:
  void sync();
  KestroveBar::ScreenModel& model_;
  KestroveKit::Switch* snapshots_;
  KestroveKit::Switch* live_;
  QWidget* liveRow_;
  QLabel* liveLabel_;
  BigButton* stop_;
  QWidget* warning_;
  QLabel* warnText_;
  QAbstractButton* settings_ = nullptr;  // only where a Screen Recording pane exists
  QLabel* note_;
};

class LiveWatchBanner : public QWidget {
 public:
  explicit LiveWatchBanner(KestroveBar::ScreenModel& model, QWidget* parent = nullptr);
  QString text() const;
  QAbstractButton* stopButton() const { return stop_; }

 private:
  void sync();
  KestroveBar::ScreenModel& model_;
  QLabel* label_;
  QAbstractButton* stop_;
};

}  // namespace KestroveViews
