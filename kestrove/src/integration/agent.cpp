/*
 * Answers the per-agent questions from one constant table, so the accessors are plain lookups. The
 * settings path is the exception: a row holds only a kind, and the path is looked up by that kind.
 */
#include "integration/agent.hpp"

#include "common/hook_settings.hpp"

namespace kestrove::install {
namespace {

struct Row {
  std::string_view id, display_name, ending, catalog_id;
  kestrove_core::model::context::AgentKind kind;
};

// Rows must stand in the order of the Agent enum, because row() indexes by its value: Agent::Codex
// is 2 and reads the third row.
constexpr std::array<Row, 3> kRows = {{
    {"claude", "Claude Code", " hook claude", "claude-code",
     kestrove_core::model::context::AgentKind::Claude},
    {"cursor", "Cursor", " hook cursor", "cursor",
     kestrove_core::model::context::AgentKind::Cursor},
    {"codex", "Codex", " hook codex", "codex-cli",
     kestrove_core::model::context::AgentKind::Codex},
}};

const Row& row(Agent agent) { return kRows[static_cast<std::size_t>(agent)]; }

}  // namespace

std::string_view id(Agent agent) { return row(agent).id; }
std::string_view display_name(Agent agent) { return row(agent).display_name; }
std::string_view hook_ending(Agent agent) { return row(agent).ending; }
std::string_view catalog_id(Agent agent) { return row(agent).catalog_id; }
std::string_view relative_config_path(Agent agent) {
  return hook_settings_file(row(agent).kind).value_or("");
}

}  // namespace kestrove::install
