/*
 * Takes the invocation name from the program path and returns it only for a shim name.
 */
#include "cli/shim_claim.hpp"

#include "hooks/shim.hpp"

namespace kestrove::cli {

std::optional<std::string_view> claimed_shim(std::string_view program_path) {
  auto name = shim::invocation_name(program_path);
  if (name && shim::is_shim_name(*name)) return name;
  return std::nullopt;
}

}  // namespace kestrove::cli
