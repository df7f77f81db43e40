#pragma once
// Turning an "always_allow" answer into an allow rule in the user policy file.

#include <string>
#include <string_view>

namespace kestrove_ipc::always_allow {

// The summary's words joined by single spaces (split at Unicode white space).
std::string normalised_action(std::string_view summary);

}  // namespace kestrove_ipc::always_allow
