// One MCP line as the proxy sees it from either side: parsed strictly (client) or with
// repeated names allowed (server), checked for a tool call, keyed, answered and redacted; a
// server line refused as too deep or not UTF-8 is surveyed for secrets and ids. The scan of a
// server line's top level must agree with the parse on every line that parses. Whatever either
// reader or the scan accepts was read to its end: one more byte after it is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/json/write.hpp"
#include "kestrove_mcp/proxy/relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = kestrove_core::json::parse_strict(line, kestrove_mcp::kMaxLineDepth);
  const kestrove_mcp::LineTop top = kestrove_mcp::scan_line_top(line);
  const std::string longer = std::string(line) + "x";
  if (message && kestrove_core::json::parse_strict(longer, kestrove_mcp::kMaxLineDepth)) {
    __builtin_trap();
  }
  if (top.complete && kestrove_mcp::scan_line_top(longer).complete) __builtin_trap();
  if (message && message->is_object()) {
    // A line the strict reader takes has no repeated names: one id at most.
    if (!top.complete || top.ids > 1) __builtin_trap();
    if (!top.escaped_name) {
      if (top.method != message->contains("method")) __builtin_trap();
      if ((top.ids == 1) != message->contains("id")) __builtin_trap();
      if (top.ids == 1) {
        auto id = kestrove_core::json::parse_strict(top.id, kestrove_mcp::kMaxLineDepth);
        if (!id || *id != (*message)["id"]) __builtin_trap();
      }
    }
  }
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
    bool longer_repeats = false;
    if (kestrove_mcp::parse_server_line(longer, longer_repeats)) __builtin_trap();
    (void)kestrove_mcp::redact_value(*server);
    (void)kestrove_core::json::to_compact(*server);
  } else {
    (void)kestrove_mcp::survey_unread_line(line);
  }
  return 0;
}
