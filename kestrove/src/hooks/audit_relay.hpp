#pragma once
// A hook that cannot write Kestrove's records itself: inside the launcher's sandbox they sit on
// a read-only mount, so that the agent can neither erase nor rewrite them. There the hook hands
// its decision record to the approval daemon outside, which chains it into the audit log.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove::hook {

// Whether `dir`, or while it does not exist the nearest folder above it, is on a read-only
// mount. Asked only after an append failed, so the ordinary hook pays nothing for it.
bool on_read_only_mount(const std::filesystem::path& dir);

// Hands the record of `decision` on `action` to the daemon at the socket the environment names,
// with the fingerprint of the agent's hook settings file as this process sees it. The hash of
// the line the daemon chained (none from an older daemon), or why the decision is not in the
// log (no daemon answers, or it refused the record).
tl::expected<std::optional<std::string>, std::string> relay_audit(
    const kestrove_core::model::action::Action& action,
    const kestrove_core::model::decision::Decision& decision,
    std::optional<std::string_view> approver,
    std::span<const kestrove_core::model::action::Action> same_call = {});

}  // namespace kestrove::hook
