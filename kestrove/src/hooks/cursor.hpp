#pragma once
// `kestrove hook cursor`: Cursor's three events judged on the shared road of the hooks.

#include <optional>
#include <string_view>

#include "hooks/cursor_input.hpp"
#include "hooks/hook.hpp"

namespace kestrove::cursor {

// Reads Cursor's payload into the one action to judge and any verdict fixed before judging.
tl::expected<hook::Request, std::string> read_request(std::optional<CursorEvent> event,
                                                      bool autonomous, std::string_view input);

// Reads the payload from `input`, prints Cursor's answer; returns the exit status.
int run(std::optional<CursorEvent> event, bool autonomous, std::string_view input);
int run(std::optional<CursorEvent> event, bool autonomous);

}  // namespace kestrove::cursor
