/*
 * Registers the timeline's views and one harness command with the store by name, each building its
 * seams from the store when it is called.
 */
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

void registerTimelineViews(KestroveBar::KestroveStore& store) {
  // The activity page's "Open in browser", for runs that check what it leaves behind.
  store.addHarnessCommand("open-in-browser", [](KestroveBar::KestroveStore& s, const std::string&) {
    // Parented to the store, so the model lives on after this call returns.
    auto* model = new KestroveBar::RecorderModel(TimelineSeams::fromStore(s).recorderSeams(), &s);
    model->openDashboard();
  });
  registerView("activity", [](KestroveBar::KestroveStore& s, QWidget* parent) -> QWidget* {
    return new TimelineView(TimelineSeams::fromStore(s), &s, parent);
  });
  registerView("unknown-apps", [](KestroveBar::KestroveStore& s, QWidget* parent) -> QWidget* {
    auto seams = TimelineSeams::fromStore(s);
    // Loaded first, because seams is moved into the card on the next line.
    auto unknown = KestroveBar::UnknownAgent::load(seams.stateDirectory());
    return new UnknownAgentsCard(std::move(unknown), std::move(seams), parent);
  });
}

}  // namespace KestroveViews
