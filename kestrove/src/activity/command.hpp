#pragma once
// `kestrove activity ACTION [VALUE] [--kind K] [--json]`: the activity timeline's buttons for
// the command line and the menu-bar app, and the clear action.

#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::activity {

// Exit code 0 on success, 1 on failure. With `json`, one compact JSON line on standard
// output; otherwise what was done (for `list`, the lists) or the error on standard error.
int cli(const std::string& action, const std::optional<std::string>& value,
        const std::optional<std::string>& kind, bool json);

// The keys `list` gives (`watches`, `blocked`, `locked`) as text for people, one section each.
std::string list_text(const kestrove_core::json::Json& list);

// The files `clear` erased (its `cleared` key) as text for people, one line each.
std::string clear_text(const kestrove_core::json::Json& cleared);

// What an action did, as a sentence for people: `keys` is the action's JSON keys and `value`
// the text it was given.
std::string result_text(const std::string& action, const std::string& value,
                        const kestrove_core::json::Json& keys);

// Clears the recorded activity under `home`: empties the tracker's, the recorder's and the
// phone bridge's logs, removes `undone.json`, the live screen files and the audit logs with
// their head (under the audit writer's lock, so no append is cut in half). The audit folder's
// other files (the stop flag, decoys, the lock file) stay. Returns the cleared paths in order.
tl::expected<std::vector<std::string>, ErrorChain> clear_logs(const std::string& home);

// The screen-sharing folder's clear: removes the live screen files under `home` and returns
// their paths. Replaceable (none: `kestrove::screens::clear` again).
using ScreensClear = std::function<std::vector<std::string>(const std::string& home)>;
void set_screens_clear(ScreensClear clear);

}  // namespace kestrove::activity
