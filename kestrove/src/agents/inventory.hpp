#pragma once
// The AI-app inventory: the app bundles and AI command-line programs installed on this
// computer, split into those the AI-app catalog knows (`tracked`) and those it does not know
// but whose names look like AI tools (`unknown`).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove::agents {

// One inventory entry.
struct Found {
  std::string name;  // the app's display name, or the command name
  std::string id;    // the bundle identifier, or the command name
  std::string path;  // the bundle folder, or the command folder joined with the name
  std::string kind;  // "app" or "command"
  std::optional<std::string> tracked_as;  // display name of the catalog app it belongs to
  bool operator==(const Found&) const = default;
};

struct Scan {
  std::int64_t unix = 0;  // start of the scan in seconds since the epoch (0 before it)
  std::vector<Found> tracked;
  std::vector<Found> unknown;
  bool operator==(const Scan&) const = default;
};

// Application folders searched (their direct entries only); relative ones lie in the home.
inline constexpr std::array<std::string_view, 3> kAppFolders = {
    "/Applications", "/Applications/Utilities", "Applications"};

// Command folders; relative ones lie in the home folder.
inline constexpr std::array<std::string_view, 8> kToolBinDirs = {
    "/usr/local/bin", "/opt/homebrew/bin", ".local/bin", ".npm-global/bin",
    ".bun/bin",       ".cargo/bin",        ".volta/bin", ".deno/bin"};

// The AI command-line programs looked for in every command folder, in this order.
inline constexpr std::array<std::string_view, 27> kCliToolNames = {
    "claude",   "codex",    "gemini",  "grok",   "aider", "ollama",       "llm",
    "goose",    "opencode", "amp",     "cline",  "cn",    "copilot",      "kiro-cli",
    "q",        "junie",    "muse",    "crush",  "qwen",  "cursor-agent", "devin",
    "openclaw", "manus",    "plandex", "mentat", "gptme", "interpreter"};

// The menu-bar app's own bundle, never listed.
inline constexpr std::string_view kOwnBundleId = "com.tessiva.kestrove";

// A stuck property-list tool is killed after this long and its bundle left out.
inline constexpr std::chrono::milliseconds kPlistLimit{10000};

// The command folders as paths: absolute entries unchanged, the others in `home`.
std::vector<std::string> bin_dirs(std::string_view home);

// Where a scan looks. Programs pass `fixed_folders`; tests point it at fixtures.
struct Folders {
  std::vector<std::string> apps;
  std::vector<std::string> bins;
};
Folders fixed_folders(std::string_view home);

// Runs the property-list tool (`plutil`, found on PATH) on every bundle's Info.plist, one
// after the other, and checks the command names in every command folder. Never fails:
// whatever cannot be read is left out, and so is an entry whose path is not UTF-8 (it could
// not be written into the JSON forms).
Scan scan(std::string_view home, const Folders& folders,
          std::chrono::milliseconds plist_limit = kPlistLimit);

// The display name of the first app of the home folder's catalog that a process with this
// bundle id, executable and command name would belong to, or none.
std::optional<std::string> tracked_as(std::string_view home,
                                      const std::optional<std::string>& bundle_id,
                                      const std::string& executable,
                                      const std::optional<std::string>& command);

// Stable sort by the fully lower-cased name, in byte order.
void sort_by_name(std::vector<Found>& entries);

}  // namespace kestrove::agents
