#include "KestroveViews/BlockViews.hpp"

#include "KestroveViews/ApprovalContent.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

void registerBlockViews(KestroveBar::KestroveStore& /*store*/) {
  registerView("approval", [](KestroveBar::KestroveStore& store, QWidget* parent) -> QWidget* {
    return new SimpleApproval(store, parent);
  });
}

}  // namespace KestroveViews
