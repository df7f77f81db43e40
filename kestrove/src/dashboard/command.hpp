#pragma once
// `kestrove dashboard --json`: the timeline printed for the menu-bar app; `--link` and
// `--revoke`: share links made and revoked from the command line.

namespace kestrove::dashboard {

// Prints `timeline(5000)` as pretty JSON and a line feed. Fails (status 1, "error: " and the
// message on standard error) without HOME or when the timeline cannot be built.
int print_json();

// Makes a share link and prints it (with `json`, as {"url":…,"expires_in_seconds":3600}).
int print_link(bool json);

// Empties the share-link table: every link made before stops working.
int revoke();

}  // namespace kestrove::dashboard
