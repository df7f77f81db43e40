#pragma once
// `kestrove run`: starts a command behind the PATH shims in a new protected session, and the
// known AI command-line programs inside the sandbox as well.

#include <optional>
#include <string>
#include <vector>

#include "kestrove_core/model/context.hpp"

namespace kestrove::shim {

// The exit status; does not return once the command starts.
int run(std::optional<kestrove_core::model::context::AgentKind> agent,
        const std::vector<std::string>& command, bool print_sandbox_profile);

}  // namespace kestrove::shim
