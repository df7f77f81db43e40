#pragma once
// What `kestrove mcp-proxy` is started with, and how it ends. The command line fills the
// config from `McpProxyArgs`.

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove {

struct McpProxyConfig {
  std::string name{};
  std::vector<std::string> command{};  // the server program and its arguments
  bool redact_results = true;
  bool operator==(const McpProxyConfig&) const = default;
};

namespace mcp_proxy {

// The proxy ends with the server's status (any integer) or an error text of its own.
using RunResult = tl::expected<std::int64_t, std::string>;

}  // namespace mcp_proxy

}  // namespace kestrove
