#pragma once
// The macOS sandbox profile (the language `sandbox-exec` reads) under which the protected
// launcher runs AI command-line apps: credential stores, browser profiles and the user's
// protected folders and files can be neither read nor written, and the keychain tool cannot run.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::sandbox {

struct DeniedPath {
  std::string path;      // absolute
  bool is_file = false;  // one file (`literal`) rather than a folder and all below (`subpath`)
  bool operator==(const DeniedPath&) const = default;
};

// Denied paths together with why the user's own entries may be missing: the user's policy
// could not be loaded. The caller shows the warning; the built-in entries are still denied.
struct DeniedPaths {
  std::vector<DeniedPath> paths;
  std::optional<std::string> warning;
};

struct Profile {
  std::string text;
  std::optional<std::string> warning;
};

// The command names the launcher runs under the sandbox.
inline constexpr std::array<std::string_view, 13> kSandboxedCliNames = {
    "cn",    "grok",   "muse",   "kiro",    "codex",    "aider",   "junie",
    "cline", "claude", "gemini", "copilot", "opencode", "kiro-cli"};

// The 14 built-in entries for a (resolved) home folder, then the user's; sorted by path,
// component by component (a user entry equal to a built-in one is listed twice).
DeniedPaths denied_paths(std::string_view home);

// The folders and files the user protected (rules "user.protected.folder.*" and
// "user.protected.file.*" of the merged policy under `home`), unsorted and without repeats.
DeniedPaths user_protected_denied_paths(std::string_view home);
// The same from an already merged policy; `home` is what "~" and "$HOME" stand for.
std::vector<DeniedPath> protected_paths_of(const policy::loader::Policy& policy,
                                           std::string_view home);

// The profile text for a home folder; every line ends with a line feed.
Profile seatbelt_profile(std::string_view home);
// The profile text for a list of denied paths.
std::string seatbelt_profile_of(std::span<const DeniedPath> denied);

// A path as the content of a quoted string of the profile language.
std::string sb_escape(std::string_view path);

// Whether the launcher runs this command (its file name) under the sandbox.
bool is_sandboxed_cli(std::string_view command);

// "Refusing to start `{name}` without sandbox-exec. Use hooks-only protection (Partly
// protected) on this Mac."
std::string fail_closed_message(std::string_view name);

}  // namespace kestrove_core::sandbox
