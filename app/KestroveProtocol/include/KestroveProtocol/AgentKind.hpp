#pragma once
// The integration through which an action reached the system.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class AgentKind { claude, cursor, codex, mcp, shim };

template <>
struct RawTextTable<AgentKind> {
  static constexpr std::string_view typeName = "AgentKind";
  static constexpr std::array<std::string_view, 5> names = {"claude", "cursor", "codex", "mcp",
                                                            "shim"};
};

// The record's own short label ("Claude Code", "Cursor", ...).
std::string_view displayName(AgentKind kind);
// A system symbol image name for the kind.
std::string_view symbolName(AgentKind kind);

}  // namespace KestroveProtocol
