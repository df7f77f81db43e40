#pragma once
// The AI coding agents whose hook settings the installer edits, in the order of all
// processing and result lists.

#include <array>
#include <string_view>

namespace kestrove::install {

enum class Agent { Claude, Cursor, Codex };

inline constexpr std::array<Agent, 3> kAgents = {Agent::Claude, Agent::Cursor, Agent::Codex};

std::string_view id(Agent agent);            // "claude", "cursor", "codex"
std::string_view display_name(Agent agent);  // "Claude Code", "Cursor", "Codex"
// The id of the agent's app in the built-in catalogue: "claude-code", "cursor", "codex-cli".
std::string_view catalog_id(Agent agent);
std::string_view hook_ending(Agent agent);   // " hook claude" …
// The settings file, relative to the home folder.
std::string_view relative_config_path(Agent agent);

}  // namespace kestrove::install
