#pragma once
// The display text of an operating-system error: the system's message and its code.

#include <string>

namespace kestrove_mcp {

std::string os_error(int err);

}  // namespace kestrove_mcp
