#pragma once
// Where the running program lives: what hook settings, wrapped MCP servers and the shims'
// self-check all name.

#include <string>

#include <tl/expected.hpp>

#include "common/error_chain.hpp"

namespace kestrove {

// The running program's absolute path with every link resolved.
tl::expected<std::string, ErrorChain> current_program();

}  // namespace kestrove
