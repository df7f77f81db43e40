/*
 * Links page names to factories that build the expert pages on the given store, and adds a harness
 * command that runs the scroll probe.
 */
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/ScrollProbe.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {

void registerExpertViews(KestroveBar::KestroveStore& store) {
  // The command's text argument is ignored; the report path is worked out from the store.
  store.addHarnessCommand("scroll-probe", [](KestroveBar::KestroveStore& s, const std::string&) {
    ScrollProbe::run(s, ScrollProbe::reportPath(s));
  });
  using Store = KestroveBar::KestroveStore;
  registerView("rules", [](Store& s, QWidget* p) -> QWidget* { return new RulesView(s, p); });
  registerView("doctor", [](Store& s, QWidget* p) -> QWidget* { return new HealthView(s, p); });
  // The true means embedded, which gives a padding of 12 instead of 16.
  registerView("log",
               [](Store& s, QWidget* p) -> QWidget* { return new LogMonitorView(s, true, p); });
  // The log window shows the same page with the wider padding.
  registerView("log-window",
               [](Store& s, QWidget* p) -> QWidget* { return new LogMonitorView(s, false, p); });
  registerView("check", [](Store& s, QWidget* p) -> QWidget* { return new CheckView(s, p); });
  registerView("folders", [](Store& s, QWidget* p) -> QWidget* { return new FoldersView(s, p); });
  // Shares FoldersView with the name above, so a change to that view shows under both.
  registerView("protection",
               [](Store& s, QWidget* p) -> QWidget* { return new FoldersView(s, p); });
}

}  // namespace KestroveViews
