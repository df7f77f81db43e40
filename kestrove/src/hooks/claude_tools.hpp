#pragma once
// The agent's own tools that are neither shell commands nor file tools: how each is judged.

#include <optional>
#include <string_view>

namespace kestrove::hook {

enum class OwnTool {
  Inert,          // keeps the agent's own state (a to-do list, a plan, a sub-task, a shell it
                  // started): nothing outside the agent is touched, so it is allowed and audited
  NotebookWrite,  // writes the notebook it names
  Search,         // a web search: a network request without an address, carrying the query
};

// How one of the agent's built-in tools is judged; nothing for a name it does not have.
std::optional<OwnTool> own_tool(std::string_view name);

}  // namespace kestrove::hook
