#pragma once
// `installed-agents.json` in the state folder: the last inventory scan, which the menu-bar
// app reads. Written whole by the daemon's inventory thread and by `agents` commands.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "agents/inventory.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove::agents {

// `.local/state/tessiva/kestrove` under the home folder, and the file in it.
std::string state_folder(std::string_view home);
std::string scan_path(std::string_view home);

// The JSON forms: keys in field order, `tracked_as` null when there is none.
kestrove_core::json::Json to_json(const Found& found);
kestrove_core::json::Json to_json(const Scan& scan);

// A saved scan's text. Every key of the scan and `name`, `id`, `path`, `kind` of each entry
// are required (`tracked_as` may be missing or null); other keys are ignored. The error says
// what is wrong.
tl::expected<Scan, std::string> parse_scan(std::string_view text);

// The saved scan, or none when the file is missing, unreadable or not a scan.
std::optional<Scan> read_scan(std::string_view home);

// Replaces the file (creating the state folder first). Failures are silent and leave the
// previous file in place.
void save_scan(std::string_view home, const Scan& scan);

}  // namespace kestrove::agents
