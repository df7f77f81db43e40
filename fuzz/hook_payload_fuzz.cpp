// Hook requests of the three agents as they arrive on standard input: reading one and turning
// it into actions never crashes, and is either refused with a message or gives at least one
// action. The first byte picks the agent (and the Cursor event named on the command line).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "hooks/cursor.hpp"
#include "hooks/hook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  tl::expected<kestrove::hook::Request, std::string> request;
  switch (pick % 6) {
    case 0:
      request = kestrove::hook::read_request(kestrove_core::model::context::AgentKind::Claude,
                                             pick & 0x80, text);
      break;
    case 1:
      request = kestrove::hook::read_request(kestrove_core::model::context::AgentKind::Codex,
                                             pick & 0x80, text);
      break;
    case 2:
      request = kestrove::cursor::read_request(std::nullopt, pick & 0x80, text);
      break;
    default: {
      auto event = static_cast<kestrove::cursor::CursorEvent>(pick % 6 - 3);
      request = kestrove::cursor::read_request(event, pick & 0x80, text);
      break;
    }
  }
  if (request ? request->actions.empty() : request.error().empty()) __builtin_trap();
  return 0;
}
