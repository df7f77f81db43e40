#include "everyday/EverydayShare.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Sharer.hpp"

namespace KestroveViews::everyday {

namespace {
// Shows the written picture's folder in the file manager; there is no sharing picker here.
class FolderReveal final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string& path) override {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
  }
  void quit() override {}
};
}  // namespace

ShareCardAction shareAction(KestroveBar::KestroveStore& store) {
  (void)store;
  return [](QWidget* card, const std::string& name) {
    static FolderReveal desktop;
    KestroveKit::Sharer::share(card, name, desktop);
  };
}

}  // namespace KestroveViews::everyday
