/*
 * Formats an errno value as its strerror text followed by the number.
 */
#include "kestrove_mcp/proxy/os_error.hpp"

#include <cstring>

namespace kestrove_mcp {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kestrove_mcp
