#pragma once
// The AI apps the system can recognise: the built-in table, then the extra apps defined in
// `remote-agents.json` and `agents.json` of the configuration folder.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_core::protect {

struct AgentSpec {
  std::string id;
  std::string display_name;
  std::vector<std::string> bundle_ids;
  std::vector<std::string> cli_names;
  // Path fragments that identify the app's script when an interpreter runs it.
  std::vector<std::string> script_markers;
  // Host apps (editors) the app runs inside as an extension.
  std::vector<std::string> host_bundle_ids;
  std::optional<std::string> team_id;
  bool operator==(const AgentSpec&) const = default;
};

// A catalog never changes once built; holders keep it alive as long as they need it.
using Catalog = std::shared_ptr<const std::vector<AgentSpec>>;

// The 23 built-in apps in their fixed order (process matching takes the first entry that
// matches). Built on first use; every call returns the same table.
const Catalog& builtin_agents();

// Command names no extra app may claim (compared with the lower-cased name).
inline constexpr std::array<std::string_view, 50> kGenericCliNames = {
    "sh",          "bash",         "zsh",   "fish",   "dash",    "ksh",         "tcsh",   "csh",
    "env",         "sudo",         "login", "python", "python3", "node",        "deno",   "bun",
    "ruby",        "perl",         "php",   "java",   "swift",   "osascript",   "ls",     "cat",
    "git",         "make",         "cargo", "npm",    "npx",     "pnpm",        "yarn",   "brew",
    "pip",         "pip3",         "uv",    "open",   "launchd", "kernel_task", "finder", "dock",
    "loginwindow", "windowserver", "curl",  "ssh",    "rsync",   "cp",          "mv",     "rm",
    "code",        "electron"};

// One app definition of an extras file.
struct ExtraAgent {
  std::string id;
  std::string display_name;
  std::vector<std::string> bundle_ids;
  std::vector<std::string> cli_names;
  std::vector<std::string> script_markers;
  bool operator==(const ExtraAgent&) const = default;
};

// `remote-agents.json`, then `agents.json`, in `.config/tessiva/kestrove` under `home`.
std::array<std::string, 2> extra_files(std::string_view home);

// An extras file's text: one JSON array of app objects (or of arrays of the five values in
// order, the three lists optional). The error says why the text is not one.
tl::expected<std::vector<ExtraAgent>, std::string> parse_extras(std::string_view text);

// The valid entries of an extras file, in file order; nothing when the file cannot be read
// or parsed.
std::vector<ExtraAgent> read_extras(const std::string& path);

// Nothing, or the message of the first rule the entry breaks.
tl::expected<void, std::string> validate_extra(const ExtraAgent& extra);

// The catalog for a home folder: the built-in apps, then the valid extras of
// `remote-agents.json`, then those of `agents.json` (the first definition of an id wins).
// Cached for the process: rebuilt only when the home folder or a file's modification time
// changes; with no valid extra it is the built-in table itself.
Catalog full_catalog(std::string_view home);

}  // namespace kestrove_core::protect
