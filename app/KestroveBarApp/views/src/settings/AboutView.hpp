#pragma once
// The about page: the product and its version, the on-device promise, checking for updates,
// the guide, the Terminal tool, and turning protection off for every app after a confirmation.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <string>

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveKit {
class KitLabel;
}

namespace KestroveViews {

class AboutView : public QWidget {
 public:
  explicit AboutView(KestroveBar::KestroveStore& store, QWidget* parent = nullptr);
  ~AboutView() override;
  QMessageBox* uninstallDialog() const { return dialog_; }
  // Opens the turn-off-for-every-app confirmation.
  void askUninstallAll();

 protected:
  // The switches may have changed on the settings page meanwhile.
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  KestroveBar::KestroveStore& store_;
  KestroveKit::KitLabel* networkLine_;
  KestroveKit::KitLabel* updateLine_;
  KestroveKit::KitLabel* guideLine_;
  QPointer<QMessageBox> dialog_;
};

}  // namespace KestroveViews
