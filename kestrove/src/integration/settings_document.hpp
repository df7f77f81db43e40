#pragma once
// Edits of a parsed agent hook settings document in memory: our PreToolUse entry for Claude
// Code and Codex, our three event entries for Cursor. Every member, entry and hook that is not
// ours is kept. A member an edit adds goes last; a member an edit removes is replaced by the
// object's last member, so the agents' readers see the other members where they were.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/install_error.hpp"
#include "integration/agent.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::install {

using kestrove_core::json::Json;

// Whether an edit changed the document (and the file must be written).
enum class Edit { Unchanged, Changed };

// `label` names the document's root in error texts ("Claude settings", "Codex hooks").
tl::expected<Edit, Error> merge_pre_tool_use(Json& document, const std::string& command,
                                             Agent agent, std::string_view label);
tl::expected<Edit, Error> remove_pre_tool_use(Json& document, Agent agent, std::string_view label);
tl::expected<std::vector<std::string>, Error> diagnose_pre_tool_use(const Json& document,
                                                                    const std::string& command,
                                                                    Agent agent,
                                                                    std::string_view label);
// Takes our hooks out of a PreToolUse array; entries left with no hooks go too.
tl::expected<Edit, Error> remove_owned_pre_tool_entries(Json& entries, Agent agent,
                                                        std::string_view label);

// `command` is Cursor's hook command line without its event.
tl::expected<Edit, Error> merge_cursor_hooks(Json& document, const std::string& command);
tl::expected<Edit, Error> remove_cursor_hooks(Json& document);
tl::expected<std::vector<std::string>, Error> diagnose_cursor_hooks(const Json& document,
                                                                    const std::string& command);

// The bytes written to a settings file: pretty JSON (two-space indent) and a newline. Every
// write and the restore comparison use this one encoder.
std::string encoded(const Json& document);

}  // namespace kestrove::install
