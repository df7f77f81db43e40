#pragma once
// The settings area of the main window: the settings page with its cards, the expert settings
// shown under it, the about page, the updates card and the phone page with the daily summary
// row. The pages keep almost nothing of their own: they read the store and the feature models
// and change them only through their operations.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "KestroveBar/PhoneModel.hpp"
#include "KestroveProtocol/KestrovePage.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"

namespace KestroveKit {
class Switch;
}

class QLabel;
class QLineEdit;
#include <QMessageBox>

namespace KestroveBar {
class KestroveStore;
class InsightsModel;
}  // namespace KestroveBar

namespace KestroveKit {
class KitLabel;
class TextButton;
}  // namespace KestroveKit

namespace KestroveViews {

namespace settings {
class Switch;
class SwitchRow;
class AdaptiveGrid;
}  // namespace settings

// Registers "settings", "about" and "phone" (and their harness rows) with the view registry,
// and applies the saved theme to the application.
void registerSettingsViews(KestroveBar::KestroveStore& store);

// "Updates and rules": the daily update check and remote rules switches, and "Check now".
class OnlineSettingsCard : public QWidget {
 public:
  OnlineSettingsCard(KestroveBar::KestroveStore& store, std::string onlineFile,
                     KestroveProtocol::OnlineSettings settings,
                     std::optional<std::string> note = std::nullopt, QWidget* parent = nullptr);
  const KestroveProtocol::OnlineSettings& settings() const { return settings_; }
  const std::optional<std::string>& note() const { return note_; }
  void checkNow();
  // Reads `online.json` again, as when the card comes on screen.
  void reload();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void set(std::vector<std::string> arguments);
  void sync();
  KestroveBar::KestroveStore& store_;
  std::string onlineFile_;
  KestroveProtocol::OnlineSettings settings_;
  std::optional<std::string> note_;
  bool checking_ = false;  // the note follows the store's update check once one was asked here
  settings::SwitchRow* update_;
  settings::SwitchRow* remote_;
  KestroveKit::KitLabel* noteLabel_;
};

// "Daily summary": the evening summary switch and "Send one now".
class DailySummaryRow : public QWidget {
 public:
  explicit DailySummaryRow(KestroveBar::InsightsModel& insights, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  QPointer<KestroveBar::InsightsModel> insights_;
  settings::SwitchRow* toggle_;
  KestroveKit::KitLabel* message_;
};

// The phone page: pairing with the QR code and key line, the paired block, or "Connect my
// phone". A pairing child still running when the page goes (or the main window leaves the
// phone page) is ended, so no unread child is left behind.
class PhoneView : public QWidget {
 public:
  // `seams` none: the app's runner and the program found from the process environment.
  explicit PhoneView(KestroveBar::KestroveStore& store,
                     std::optional<KestroveBar::PhoneSeams> seams = std::nullopt,
                     QWidget* parent = nullptr);
  ~PhoneView() override;
  KestroveBar::PhoneModel& model() const { return *model_; }
  // The QR code's drawing size, in points.
  static constexpr int kQrSide = 260;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  KestroveBar::PhoneModel* model_;
  KestroveProtocol::KestrovePage lastPage_;
  QWidget* pairingBlock_;
  QWidget* pairedBlock_;
  QWidget* connectBlock_;
  QWidget* qrView_;
  QWidget* spinner_;
  QLabel* keyLine_;
  KestroveKit::Switch* alerts_;
  KestroveKit::KitLabel* message_;
};

}  // namespace KestroveViews
