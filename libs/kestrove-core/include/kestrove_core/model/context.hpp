#pragma once
// Who asks for an action: the agent integration, its session, folder and attendance.

#include <array>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/error.hpp"

namespace kestrove_core::model::context {

enum class AgentKind { Claude, Cursor, Codex, Mcp, Shim };
inline constexpr std::array<std::string_view, 5> kAgentKindNames = {"claude", "cursor", "codex",
                                                                    "mcp", "shim"};

std::string_view name(AgentKind k);
tl::expected<AgentKind, Error> parse_agent_kind(std::string_view text);

struct AgentContext {
  AgentKind agent = AgentKind::Shim;
  std::string session_id;
  std::string cwd;  // a path: bytes, not necessarily UTF-8
  bool autonomous = false;

  bool operator==(const AgentContext&) const = default;
};

inline constexpr std::array<std::string_view, 4> kAgentContextFields = {"agent", "session_id",
                                                                        "cwd", "autonomous"};

json::Json to_json(AgentKind k);
// Fails when `cwd` is not valid UTF-8.
tl::expected<json::Json, Error> to_json(const AgentContext& c);

tl::expected<AgentKind, Error> agent_kind_from_json(const json::Json& v);
// Strict: an object with exactly the four keys, or a four-element array in field order.
tl::expected<AgentContext, Error> agent_context_from_json(const json::Json& v);

}  // namespace kestrove_core::model::context
