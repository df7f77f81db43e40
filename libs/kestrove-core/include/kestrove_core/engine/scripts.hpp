#pragma once

// Scripts that a shell command hands to an interpreter (a script file, inline code, a
// here-document) become derived actions: shell actions for shell scripts and for commands a
// script starts, file reads for sensitive-looking paths it names, network requests for the web
// addresses it fetches.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/paths/context.hpp"

namespace kestrove_core::engine::scripts {

// Script text above this many bytes is never inspected.
inline constexpr std::uint64_t kScanCap = 262144;

struct ScriptScanError {
  enum class Kind { Unreadable, TooLarge };
  Kind kind = Kind::Unreadable;
  std::uint64_t size = 0;  // TooLarge: the script's size in bytes
};

// The actions derived from a shell action's scripts, in order; other kinds derive nothing.
// `inspected` holds the script files already read in this evaluation (a file is read once).
// `from_file`, when given, gets one flag per derived action: whether it came from a script
// file on disk rather than from text the action itself carries.
tl::expected<std::vector<model::action::Action>, ScriptScanError> derived_actions(
    const model::action::Action& action, const model::context::AgentContext& context,
    const paths::PathContext& ctx, std::set<std::string>& inspected,
    std::vector<bool>* from_file = nullptr);

// A derived shell action for `command`, run in `cwd`, with the parent's context.
model::action::Action shell_action(const std::string& command, const model::action::Action& parent,
                                   const std::string& cwd);

// The first argument that is not an option; the values of `value_options` are skipped.
std::optional<std::string> first_positional(std::span<const std::string> args,
                                            std::span<const std::string_view> value_options);
// The value given to any of `options` anywhere among `args`.
std::optional<std::string> take_option_value(std::span<const std::string> args,
                                             std::span<const std::string_view> options);
// Whether a script token names a sensitive-looking path.
bool looks_like_path(std::string_view token);
// The host of an http or https address.
std::optional<std::string> url_host(std::string_view url);

// One decision from two: the higher outcome, then severity, then strictly higher risk wins
// (ties keep the first); the matched ids of both, first's first, without repeats.
model::decision::Decision combine_keep_ids(const model::decision::Decision& first,
                                           const model::decision::Decision& second);

}  // namespace kestrove_core::engine::scripts
