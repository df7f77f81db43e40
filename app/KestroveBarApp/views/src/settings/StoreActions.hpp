#pragma once
// The maintenance actions the expert settings and the about page start: the audit log check,
// the Terminal tool, the guide and disconnecting every app. Each runs its command-line work off
// the main thread through the store's runner (with its time limit) and answers on the main
// thread while the store exists.

#include <functional>
#include <string>

namespace KestroveBar {
class KestroveStore;
}

namespace KestroveViews::settings::actions {

// Runs `log verify`; `done` gets the line to show: both outputs trimmed and joined by a line
// break, the button's own text when both are empty, or why the program did not run.
void verifyActivityLog(KestroveBar::KestroveStore& store, std::function<void(std::string)> done);

// Copies the command-line program into KESTROVE_CLI_DIR (else /usr/local/bin) as "kestrove";
// answers "Command-line tool installed." or the error's text.
std::string installCommandLineTool();

}  // namespace KestroveViews::settings::actions

namespace KestroveViews::settings::actions {

// Runs `uninstall` and, only once it has ended, `uninstall --mcp` (both rewrite the agents'
// files), then refreshes the store.
void uninstallAll(KestroveBar::KestroveStore& store);

// Opens the first "README.md" beside the program's folder, in its resources or in the working
// folder through the desktop; answers "Opened the guide." or "The guide was not found in this
// app.".
std::string openReadme(KestroveBar::KestroveStore& store);

}  // namespace KestroveViews::settings::actions
