/*
 * Maps each agent to its hook settings file and fingerprints that file. hook_settings_sha256 takes
 * the relative path from hook_settings_file, reads the file under the home folder and hashes its
 * bytes, keeping "nothing to hash" apart from "could not read".
 */
#include "common/hook_settings.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "kestrove_core/paths/files.hpp"
#include "kestrove_ml/hash.hpp"

namespace kestrove {

namespace {

// Settings files are a few kilobytes; a larger one is read whole all the same up to this.
constexpr std::size_t kMostSettingsBytes = 16 * 1024 * 1024;

}  // namespace

std::optional<std::string_view> hook_settings_file(kestrove_core::model::context::AgentKind agent) {
  using kestrove_core::model::context::AgentKind;
  switch (agent) {
    case AgentKind::Claude:
      return ".claude/settings.json";
    case AgentKind::Cursor:
      return ".cursor/hooks.json";
    case AgentKind::Codex:
      return ".codex/hooks.json";
    case AgentKind::Mcp:
    case AgentKind::Shim:
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new agent is not handled.
  return std::nullopt;
}

tl::expected<std::optional<std::string>, std::string> hook_settings_sha256(
    const std::string& home, kestrove_core::model::context::AgentKind agent) {
  auto relative = hook_settings_file(agent);
  // An empty home would turn the path into "/.claude/settings.json" at the root of the file
  // system, so it counts as having no file.
  if (!relative || home.empty()) return std::nullopt;
  const std::string path = home + "/" + std::string(*relative);
  auto text = kestrove_core::paths::read_regular_file(path, kMostSettingsBytes);
  if (!text) {
    // A missing file is an ordinary answer, none. Other failures, such as a denied permission, go
    // back as errors so that a caller does not mistake them for absent settings.
    if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return tl::unexpected(fmt::format("cannot read {}: {}", path, text.error().message()));
  }
  return kestrove_ml::hash::sha256_bytes(*text);
}

}  // namespace kestrove
