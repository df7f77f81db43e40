#include "mcp_proxy/proxy_cli.hpp"

#include "kestrove_mcp/proxy/run.hpp"

namespace kestrove::mcp_proxy {

RunResult run(const McpProxyConfig& config) {
  auto status = kestrove_mcp::run({config.name, config.command, config.redact_results});
  if (!status) return tl::unexpected(status.error().message());
  return *status;
}

}  // namespace kestrove::mcp_proxy
