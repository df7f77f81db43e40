#include "hooks/claude_tools.hpp"

#include <array>
#include <utility>

namespace kestrove::hook {

std::optional<OwnTool> own_tool(std::string_view name) {
  // A sub-task's own tool calls come through the hook one by one, and a shell's output or its
  // end changes no file; other built-in names stay unknown until their effect is known.
  static constexpr std::array<std::pair<std::string_view, OwnTool>, 9> kTools = {{
      {"TodoWrite", OwnTool::Inert},
      {"TodoRead", OwnTool::Inert},
      {"Task", OwnTool::Inert},
      {"ExitPlanMode", OwnTool::Inert},
      {"BashOutput", OwnTool::Inert},
      {"KillShell", OwnTool::Inert},
      {"ListMcpResourcesTool", OwnTool::Inert},
      {"NotebookEdit", OwnTool::NotebookWrite},
      {"WebSearch", OwnTool::Search},
  }};
  for (const auto& [tool, kind] : kTools) {
    if (tool == name) return kind;
  }
  return std::nullopt;
}

}  // namespace kestrove::hook
