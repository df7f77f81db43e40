#pragma once
// The command line an agent runs for our hook, and the test that tells our hook entries from
// the user's.

#include <string>
#include <string_view>

#include "integration/agent.hpp"

namespace kestrove::install {

// The program's path (shell-quoted unless it is made only of safe characters; bytes that are
// not UTF-8 shown as U+FFFD) followed by the agent's ending, e.g. "/usr/bin/kestrove hook claude".
std::string hook_command(std::string_view program, Agent agent);

// Whether `command` runs some copy of this program as the agent's hook: the agent's ending
// (for Cursor optionally followed by " --event …") after a program whose last path component
// is "kestrove" or "kestrove.exe", in whatever folder.
bool is_kestrove_command(std::string_view command, Agent agent);

}  // namespace kestrove::install
