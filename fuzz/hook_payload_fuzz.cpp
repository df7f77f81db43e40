// Hook requests of the three agents as they arrive on standard input: reading one and turning
// it into actions never crashes, and is either refused with a message or gives at least one
// action; an accepted request was read to its end, so one more byte after it is refused. The
// first byte picks the agent (and the Cursor event named on the command line).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hooks/cursor.hpp"
#include "hooks/hook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto read =
      [pick](std::string_view text) -> tl::expected<kestrove::hook::Request, std::string> {
    switch (pick % 6) {
      case 0:
        return kestrove::hook::read_request(kestrove_core::model::context::AgentKind::Claude,
                                            pick & 0x80, text);
      case 1:
        return kestrove::hook::read_request(kestrove_core::model::context::AgentKind::Codex,
                                            pick & 0x80, text);
      case 2:
        return kestrove::cursor::read_request(std::nullopt, pick & 0x80, text);
      default:
        return kestrove::cursor::read_request(
            static_cast<kestrove::cursor::CursorEvent>(pick % 6 - 3), pick & 0x80, text);
    }
  };
  auto request = read(text);
  if (request ? request->actions.empty() : request.error().empty()) __builtin_trap();
  if (request && read(std::string(text) + "x")) __builtin_trap();
  return 0;
}
