// One MCP line as the proxy sees it from either side: parsed strictly (client) or with
// repeated names allowed (server), checked for a tool call, keyed, answered and redacted; a
// server line refused as too deep or not UTF-8 is surveyed for secrets and ids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/json/write.hpp"
#include "kestrove_mcp/proxy/relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = kestrove_core::json::parse_strict(line, kestrove_mcp::kMaxLineDepth);
  if (message) {
    (void)kestrove_mcp::parse_tool_call(*message);
    if (message->is_object() && message->contains("id")) {
      (void)kestrove_mcp::request_id_key((*message)["id"]);
      (void)kestrove_mcp::error_line((*message)["id"], -32001, "x");
    }
  }
  bool repeats = false;
  auto server = kestrove_mcp::parse_server_line(line, repeats);
  if (server) {
    (void)kestrove_mcp::redact_value(*server);
    (void)kestrove_core::json::to_compact(*server);
  } else {
    (void)kestrove_mcp::survey_unread_line(line);
  }
  return 0;
}
