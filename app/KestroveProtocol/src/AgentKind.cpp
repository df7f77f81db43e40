/*
 * Gives the display name and the symbol name of an agent kind by using the enumerator's number as
 * an index into a fixed table.
 */
#include "KestroveProtocol/AgentKind.hpp"

namespace KestroveProtocol {

std::string_view displayName(AgentKind kind) {
  // Entries must follow the order of the enumerators, here and in symbolName. The index is not
  // range-checked, so a new kind needs an entry in both tables.
  static constexpr std::array<std::string_view, 5> names = {"Claude Code", "Cursor", "Codex", "MCP",
                                                            "Shim"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view symbolName(AgentKind kind) {
  static constexpr std::array<std::string_view, 5> names = {
      "c.circle.fill", "curlybraces", "chevron.left.forwardslash.chevron.right", "server.rack",
      "terminal"};
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace KestroveProtocol
