#pragma once
// `kestrove dashboard --json`: the timeline printed for the menu-bar app.

namespace kestrove::dashboard {

// Prints `timeline(5000)` as pretty JSON and a line feed. Fails (status 1, "error: " and the
// message on standard error) without HOME or when the timeline cannot be built.
int print_json();

}  // namespace kestrove::dashboard
