#include "everyday/EverydayShare.hpp"

#include <QPointer>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Sharer.hpp"

namespace KestroveViews::everyday {

namespace {
// Where the store has no desktop, the picture is still written; nothing is revealed.
class NoDesktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string&) override {}
  void quit() override {}
};
}  // namespace

ShareCardAction shareAction(KestroveBar::KestroveStore& store) {
  QPointer<KestroveBar::KestroveStore> guard(&store);
  return [guard](QWidget* card, const std::string& name) {
    static NoDesktop none;
    KestroveBar::Desktop* desktop = guard ? guard->desktop() : nullptr;
    return KestroveKit::Sharer::note(
        KestroveKit::Sharer::share(card, name, desktop ? *desktop : none));
  };
}

}  // namespace KestroveViews::everyday
