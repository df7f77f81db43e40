#pragma once
// Which AI app of a catalog a running process belongs to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"

namespace kestrove_core::protect {

// A running process as the process lister sees it.
struct ProcessIdentity {
  std::string exe;                // executable path
  std::vector<std::string> args;  // argument 0 (the name as started) first
  std::optional<std::string> bundle_id;
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
};

// Shells and script interpreters: these names, and every name beginning with "python" or "node".
inline constexpr std::string_view kInterpreterNames[] = {"sh",  "bash", "dash", "zsh",
                                                         "env", "bun",  "node", "deno"};
bool is_interpreter(std::string_view name);

// The first entry of `catalog` the process belongs to (by bundle id, executable name, the
// script an interpreter runs, argument 0, or a script marker in any argument), or nothing.
const AgentSpec* match_process(const ProcessIdentity& process, std::span<const AgentSpec> catalog);

}  // namespace kestrove_core::protect
