/*
 * Starts the program's command-line verbs through the store's background runner and turns outcomes
 * into one line of text for the page. The log check hands its line to a callback, while the tool
 * install and the guide lookup work in the calling thread and return theirs directly.
 * Disconnecting chains two runs through nested callbacks and ends in a refresh instead of a text.
 */
#include "settings/StoreActions.hpp"

#include <filesystem>
#include <vector>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_platform/current_exe.hpp"

namespace KestroveViews::settings::actions {

namespace UI = KestroveProtocol::UIStrings;

void verifyActivityLog(KestroveBar::KestroveStore& store, std::function<void(std::string)> done) {
  store.runInBackground({"log", "verify"},
                        [done = std::move(done)](KestroveBar::KestroveStore&,
                                                 const KestroveBar::CliOutcome& outcome) {
                          // The exit status is not read: the command's own words say whether the
                          // chain holds.
                          std::string line;
                          // Output is read only from a finished run; otherwise the runner's error
                          // text stands in. Either path reaches the single call of done below.
                          if (!outcome.finished) {
                            line = outcome.error;
                          } else {
                            line = outcome.combined();
                            if (line.empty()) line = std::string(UI::logVerify);
                          }
                          done(std::move(line));
                        });
}

std::string installCommandLineTool() {
  auto installed =
      KestroveProtocol::CommandLineInstaller::install(KestroveProtocol::Host::process());
  return installed ? std::string(UI::cliInstalled) : installed.error().description();
}

}  // namespace KestroveViews::settings::actions

namespace KestroveViews::settings::actions {

void uninstallAll(KestroveBar::KestroveStore& store) {
  store.runInBackground(
      {"uninstall"}, [](KestroveBar::KestroveStore& s, const KestroveBar::CliOutcome&) {
        // Neither outcome is looked at, so the second run and the refresh follow even when the
        // first uninstall reports a failure.
        s.runInBackground({"uninstall", "--mcp"},
                          [](KestroveBar::KestroveStore& after, const KestroveBar::CliOutcome&) {
                            if (after.refreshDashboard) after.refreshDashboard(after);
                          });
      });
}

std::string openReadme(KestroveBar::KestroveStore& store) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (auto exe = kestrove_platform::current_exe()) {
    fs::path bundle = fs::path(*exe).parent_path();
    candidates.push_back(bundle.parent_path() / "README.md");
    candidates.push_back(bundle / "Contents/Resources/README.md");
  }
  std::error_code ec;
  // Added last and outside the test above, so there is one place to look even when the program's
  // own path is unknown. The error_code overloads here and below report failure without throwing,
  // and a candidate that can't be read counts as absent.
  candidates.push_back(fs::current_path(ec) / "README.md");
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) {
      if (auto* desktop = store.desktop()) desktop->openUrl("file://" + candidate.string());
      return std::string(UI::openedReadme);
    }
  }
  return std::string(UI::readmeMissing);
}

}  // namespace KestroveViews::settings::actions
