#pragma once
// Which supported AI agents are installed for a user: the three hook agents, the MCP clients
// (one pseudo-agent) and the apps of the built-in catalog.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/install_error.hpp"

namespace kestrove::connect {

using Error = kestrove::install::Error;

struct Found {
  std::string id;    // "claude", "cursor", "codex"; "mcp"; or the catalog id
  std::string name;  // display name
  std::string kind;  // "hook", "mcp" or "app"
  bool operator==(const Found&) const = default;
};

// The folder holding the user policy file and the per-app switchboard:
// `.config/tessiva/kestrove` under `home`.
std::string config_dir(const std::string& home);

// Where app bundles are looked for: KESTROVE_APPS_ROOT alone when it is set to a non-empty
// value, else /Applications and then ~/Applications.
std::vector<std::string> application_roots(const std::string& home);

// The folders a command name is looked for in: the four fixed ones, then each entry of
// `path_env` split at ":", later repeats of an earlier folder left out.
std::vector<std::string> command_folders(const std::optional<std::string>& path_env);

// Whether `name` is a regular file (links followed) in one of `folders`. An empty folder
// tests the bare name against the working folder.
bool command_on_path(std::string_view name, const std::vector<std::string>& folders);

// The detected agents in detection order. Fails only when the hook installer cannot be built;
// every other problem met while looking counts as "not found".
tl::expected<std::vector<Found>, Error> detect(const std::string& home);

}  // namespace kestrove::connect
