#pragma once
// The settings page: protection with the one-hour pause, permissions, theme, the every-day
// switches, screen sharing, privacy, updates, plans, clearing the logs, and the expert
// settings opened in place under "For experts".

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "KestroveKit/Palette.hpp"

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveKit {
class KitLabel;
}

namespace KestroveViews {

namespace settings {
class AdaptiveGrid;
class Column;
class SwitchRow;
}  // namespace settings

class SimpleSettings : public QWidget {
 public:
  explicit SimpleSettings(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  ~SimpleSettings() override;

  settings::AdaptiveGrid* grid() const { return grid_; }
  bool experts() const { return experts_ != nullptr; }
  void toggleExperts();
  // The open pause confirmation, if any.
  QMessageBox* pauseDialog() const { return pauseDialog_; }
  // The state folder shown on the privacy card, with the home folder written as "~".
  static QString shownStateFolder(const std::string& stateFolder, const std::string& home);

 private:
  class ProtectionCard;
  void sync();
  void syncPauseDialog();
  QWidget* everydayCard();
  QWidget* privacyCard();

  KestroveBar::KestroveStore& store_;
  settings::AdaptiveGrid* grid_;
  settings::Column* column_;
  ProtectionCard* protection_;
  settings::SwitchRow* startAtLogin_;
  settings::SwitchRow* autoProtect_;
  settings::SwitchRow* quiet_;
  QWidget* experts_ = nullptr;
  int expertsIndex_ = 0;
  QPointer<QMessageBox> pauseDialog_;
};

}  // namespace KestroveViews
