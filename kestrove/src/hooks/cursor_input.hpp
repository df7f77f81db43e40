#pragma once
// Cursor's hook payloads: the three events, how the event, session and working folder are
// found, and the fixed verdicts peculiar to Cursor. Pure functions over the payload.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove::cursor {

using kestrove_core::json::Json;
using kestrove_core::model::decision::Decision;

enum class CursorEvent { BeforeShellExecution, BeforeMCPExecution, BeforeReadFile };
inline constexpr std::string_view kEventNames[] = {"beforeShellExecution", "beforeMCPExecution",
                                                   "beforeReadFile"};

std::optional<CursorEvent> parse_event(std::string_view text);

// The event to build and whether the naming conflicts with the payload's shape.
struct ChosenEvent {
  CursorEvent event;
  bool conflict = false;
};

// Steps 1-4 of a run: the payload object and its chosen event. Errors are the whole text
// after "error: ".
tl::expected<Json, std::string> read_payload(std::string_view text);
tl::expected<ChosenEvent, std::string> choose_event(const Json& payload,
                                                    std::optional<CursorEvent> from_command_line);

// "conversation_id", else "generation_id", else "cursor-hook".
tl::expected<std::string, std::string> session(const Json& payload);

tl::expected<std::string, std::string> required_string(const Json& payload, std::string_view key);
// `content`: none when absent or null.
tl::expected<std::optional<std::string>, std::string> optional_string(const Json& payload,
                                                                     std::string_view key);
// The folder text of one `workspace_roots` element. A "file://" address is turned into its
// path (scheme removed, percent-escapes decoded); other addresses give no folder.
std::optional<std::string> workspace_root(const Json& element);

// The folder text the payload names: `cwd`, else (not for shell events) the first workspace
// root. None means "use the process's current folder"; the caller joins relative texts.
tl::expected<std::optional<std::string>, std::string> payload_folder(const Json& payload,
                                                                     CursorEvent event);

// The fixed verdict: ask, or deny with the autonomous sentence appended for the agent.
Decision forced_decision(std::string_view rule_id, std::string_view user_text,
                         std::string_view agent_text, bool autonomous);

}  // namespace kestrove::cursor
