#pragma once
// The agent and decision words the command line takes, shared by the commands that filter or
// log by them.

#include <array>
#include <string_view>

namespace kestrove {

// Values are in declaration order, which is also the order help and errors list them in.
enum class DecisionArg { Allow, Ask, Deny };
inline constexpr std::array<std::string_view, 3> kDecisionArgNames = {"allow", "ask", "deny"};

enum class AgentArg { Claude, Cursor, Codex, Mcp, Shim };
inline constexpr std::array<std::string_view, 5> kAgentArgNames = {"claude", "cursor", "codex",
                                                                   "mcp", "shim"};

}  // namespace kestrove
