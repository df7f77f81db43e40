#include "integration/agent.hpp"

namespace kestrove::install {
namespace {

struct Row {
  std::string_view id, display_name, ending, config;
};

constexpr std::array<Row, 3> kRows = {{
    {"claude", "Claude Code", " hook claude", ".claude/settings.json"},
    {"cursor", "Cursor", " hook cursor", ".cursor/hooks.json"},
    {"codex", "Codex", " hook codex", ".codex/hooks.json"},
}};

const Row& row(Agent agent) { return kRows[static_cast<std::size_t>(agent)]; }

}  // namespace

std::string_view id(Agent agent) { return row(agent).id; }
std::string_view display_name(Agent agent) { return row(agent).display_name; }
std::string_view hook_ending(Agent agent) { return row(agent).ending; }
std::string_view relative_config_path(Agent agent) { return row(agent).config; }

}  // namespace kestrove::install
