#pragma once
// The options of `mcp-proxy`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

#include <string>
#include <vector>

namespace kestrove {

struct McpProxyArgs {
  std::string name{};
  bool redact_results = false;  // states the default; changes nothing
  bool no_redact_results = false;
  std::vector<std::string> cmd{};
  bool operator==(const McpProxyArgs&) const = default;
};

}  // namespace kestrove
