#pragma once
// The `protect` command: the built-in catalogue of AI apps with each app's protection
// switch, and changing one switch. Each command returns the process exit status.

#include <iostream>
#include <string>
#include <tl/expected.hpp>

namespace kestrove::protect {

// The folder holding protected-apps.yaml (beside the user policy file), or "HOME is not set".
tl::expected<std::string, std::string> config_dir();

int list(bool json, std::ostream& out = std::cout, std::ostream& err = std::cerr);
int set(const std::string& id, bool on, std::ostream& out = std::cout,
        std::ostream& err = std::cerr);

}  // namespace kestrove::protect
