#pragma once
// The name a person knows an agent by.

#include <string>
#include <string_view>

namespace KestroveProtocol {

// "claude", "cursor", "codex", "mcp" and "shim" in any letter case give "Claude Code",
// "Cursor", "Codex", "AI tools and plugins" and "File tools"; any other id is given back
// unchanged.
std::string agentName(std::string_view id);

}  // namespace KestroveProtocol
