#pragma once
// `kestrove agents [scan|list|watch|unwatch] [VALUE] [--name NAME] [--json]`: scan for AI
// apps now, list the saved scan with the extra apps, or add and remove the user's own extra
// apps in `agents.json`.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "agents/protection.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/protect/catalog.hpp"

namespace kestrove::agents {

// The command: 0 on success, 1 on failure. With `json` one compact line {"ok":true,"data":…}
// or {"ok":false,"error":…} on `out`; otherwise a short text on `out`, or the error on `err`.
// `list` scans first when no scan was saved yet, and adds which apps are protected as `read`
// tells it (nothing when `read` is empty).
int cli(const std::string& action, const std::optional<std::string>& value,
        const std::optional<std::string>& name, bool json, const ProtectionReader& read = {},
        std::ostream& out = std::cout, std::ostream& err = std::cerr);

// What the command prints without `--json` for an action's data: for a scan the tracked
// apps and the unknown entries, for a list also which apps are protected, for everything
// else "Done.".
std::string text_of(const kestrove_core::json::Json& data);

// The id part of a display name: ASCII letters lower-cased and digits kept, every run of other
// characters one "-", no "-" at either end.
std::string slug(std::string_view display_name);

// Adds the watched app or command to `agents.json` (replacing an entry with the same id) and
// rescans; the stored entry, or the failure's text.
tl::expected<kestrove_core::protect::ExtraAgent, std::string> watch(
    std::string_view home, const std::optional<std::string>& value,
    const std::optional<std::string>& name);

// Removes every user extra app with this id, bundle id or command name and rescans; the
// failure's text when none matched or the file could not be written.
tl::expected<void, std::string> unwatch(std::string_view home,
                                        const std::optional<std::string>& value);

}  // namespace kestrove::agents
