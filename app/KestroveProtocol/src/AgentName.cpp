/*
 * Gives the name to show for an agent id, compared in lower case, so "CURSOR" gives "Cursor".
 */
#include "KestroveProtocol/AgentName.hpp"

#include "KestroveProtocol/TextCase.hpp"

namespace KestroveProtocol {

std::string agentName(std::string_view id) {
  std::string lower = lowercased(id);
  if (lower == "claude") return "Claude Code";
  if (lower == "cursor") return "Cursor";
  if (lower == "codex") return "Codex";
  if (lower == "mcp") return "AI tools and plugins";
  if (lower == "shim") return "File tools";
  // Returns the id as given, not the lowered copy, so "Gemini" keeps its capital.
  return std::string(id);
}

}  // namespace KestroveProtocol
