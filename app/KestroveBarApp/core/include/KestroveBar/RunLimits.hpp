#pragma once
// How long the app lets one command-line run take. A run that hangs (a stuck child, a lock
// held elsewhere) would otherwise keep its worker and its busy flag for ever.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace KestroveBar {

inline constexpr std::chrono::seconds kCliTimeLimit{60};
// The reason a run that was stopped at the limit gives after "Could not run Tessiva Kestrove. ".
inline constexpr const char* kCliTimeLimitReason = "It did not finish within 60 seconds.";

// The limit for a run with these arguments; none for runs that are meant to last: the daemon
// the app runs itself, phone pairing (which waits for the person) and the tracker's commands.
std::optional<std::chrono::seconds> cliTimeLimit(const std::vector<std::string>& arguments);

}  // namespace KestroveBar
