/*
 * Registers the block widgets with the view registry, each under a fixed name with a factory that
 * builds a new widget for the parent it is given. The approval and stop-confirm factories pass on
 * the store they receive when called, the live banner uses the shared screen model, and the footer
 * needs neither.
 */
#include "KestroveViews/BlockViews.hpp"

#include "KestroveBar/ScreenModel.hpp"
#include "KestroveViews/ApprovalContent.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HarnessCapture.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ScreenCard.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

// The store passed here goes unused and is not captured by a factory, so registering ties no view
// to one store.
void registerBlockViews(KestroveBar::KestroveStore& /*store*/) {
  // The captures draw the mark with its own drawings, at twice the point size.
  setMarkDrawings(
      {[](bool slashed, bool dark) { return KestroveMark::menuBarPreview(slashed, dark, 2); },
       [](int size) { return KestroveMark::appIconImage(size, 2); }});
  registerView("approval", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new SimpleApproval(store, parent);
  });
  registerView("live-banner", [](KestroveBar::KestroveStore&, QWidget* parent) -> QWidget* {
    return new LiveWatchBanner(KestroveBar::ScreenModel::shared(), parent);
  });
  registerView("stop-confirm", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new StopAgentConfirm(store, parent);
  });
  registerView("footer", [](KestroveBar::KestroveStore&, QWidget* parent) -> QWidget* {
    return new SimpleFooter(parent);
  });
}

}  // namespace KestroveViews
