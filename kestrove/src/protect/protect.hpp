#pragma once
// The `protect` command: the built-in catalogue of AI apps with each app's protection
// switch, and changing one switch. Each command returns the process exit status.

#include <iostream>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "agents/protection.hpp"

namespace kestrove::protect {

// The folder holding protected-apps.yaml (beside the user policy file), or "HOME is not set".
tl::expected<std::string, std::string> config_dir();

// Every catalogue app with its state on this computer (the reading `read` gives) and its
// switch.
int list(bool json, const agents::ProtectionReader& read, std::ostream& out = std::cout,
         std::ostream& err = std::cerr);
int set(const std::string& id, bool on, std::ostream& out = std::cout,
        std::ostream& err = std::cerr);

}  // namespace kestrove::protect
