#pragma once
// Kestrove's own program and processes as this computer shows them to the judge: the running
// program, the program files the agents' hook and MCP settings in the home folder name, copies
// of them by content, and the processes that run them. Each question reads the system only when
// asked.

#include <string>

#include "kestrove_core/engine/own_program.hpp"

namespace kestrove::hook {

kestrove_core::engine::own_program::OwnProgram own_program(const std::string& home);

}  // namespace kestrove::hook
