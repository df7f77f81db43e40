// One MCP line as the proxy sees it: parsed, checked for a tool call, keyed and redacted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_mcp/proxy/relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = kestrove_core::json::parse_strict(line, kestrove_mcp::kMaxLineDepth);
  if (!message) return 0;
  (void)kestrove_mcp::parse_tool_call(*message);
  if (message->is_object() && message->contains("id")) {
    (void)kestrove_mcp::request_id_key((*message)["id"]);
    (void)kestrove_mcp::error_line((*message)["id"], -32001, "x");
  }
  (void)kestrove_mcp::redact_value(*message);
  return 0;
}
