#pragma once
// The hook settings file of each agent that runs Kestrove's hook, and its fingerprint: what the
// installer edits, and what a hook inside the launcher's sandbox and the daemon outside compare
// to find out that they see the same settings.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/model/context.hpp"

namespace kestrove {

// The agent's hook settings file relative to the home folder; none for callers without one
// (the MCP proxy, the shims).
std::optional<std::string_view> hook_settings_file(kestrove_core::model::context::AgentKind agent);

// The SHA-256 of the agent's hook settings file under `home`, as lower-case hex; none when the
// agent has no such file or it does not exist. Fails when it exists but cannot be read.
tl::expected<std::optional<std::string>, std::string> hook_settings_sha256(
    const std::string& home, kestrove_core::model::context::AgentKind agent);

}  // namespace kestrove
