// Editing an MCP client JSON file: never crashes; a wrap is idempotent; unwrapping a wrap
// gives the same document back (an entry without arguments keeps an empty array); the text
// before the server table is never touched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/json/read.hpp"
#include "mcp_wrap/json_format.hpp"

using kestrove::mcp_wrap::json::edit_json;
using kestrove_core::json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string exe = "/opt/kestrove";
  auto wrapped = edit_json(text, exe, false);
  if (!wrapped) return 0;
  if (!wrapped->changed) {
    if (wrapped->text != text) __builtin_trap();
    return 0;
  }
  auto again = edit_json(wrapped->text, exe, false);
  if (!again || again->changed || again->wrapped != std::vector<std::string>{}) __builtin_trap();

  auto before = kestrove_core::json::parse_strict(text);
  // Without escapes the first literal key is at or before the root member's key.
  std::size_t servers_at = text.find("\"mcpServers\"");
  if (text.find('\\') == std::string_view::npos &&
      wrapped->text.compare(0, servers_at, text.substr(0, servers_at)) != 0) {
    __builtin_trap();
  }

  auto original_unwrap = edit_json(text, exe, true);
  if (!original_unwrap) __builtin_trap();
  if (original_unwrap->changed) return 0;  // already holds wrapped entries: no identity then

  auto back = edit_json(wrapped->text, exe, true);
  if (!back || back->unwrapped != wrapped->wrapped) __builtin_trap();
  auto after = kestrove_core::json::parse_strict(back->text);
  if (!after) __builtin_trap();
  Json expected = *before;
  for (const std::string& key : wrapped->wrapped) {
    Json& entry = expected["mcpServers"][key];
    if (!entry.contains("args") || entry["args"].is_null()) entry["args"] = Json::array();
  }
  if (*after != expected) __builtin_trap();
  return 0;
}
