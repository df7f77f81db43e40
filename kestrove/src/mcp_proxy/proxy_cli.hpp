#pragma once
// `kestrove mcp-proxy`: hands the parsed options to the proxy library.

#include "mcp_proxy/config.hpp"

namespace kestrove::mcp_proxy {

// The server's exit status, or the display text of the proxy's own failure.
RunResult run(const McpProxyConfig& config);

}  // namespace kestrove::mcp_proxy
