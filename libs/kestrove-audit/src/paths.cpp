/*
 * Works out which folder holds the audit log, from settings captured out of the environment. In
 * this code from_env does the environment reads, so a PlatformPaths built by hand gives
 * directory() fixed inputs.
 */
#include "kestrove_audit/paths.hpp"

#include <cstdlib>

namespace kestrove_audit::paths {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string PathError::message() const {
  return "cannot locate the audit log because HOME is not set";
}

PlatformPaths::PlatformPaths(std::optional<std::string> home,
                             std::optional<std::string> xdg_state_home,
                             std::optional<std::string> state_dir)
    : home(std::move(home)),
      xdg_state_home(std::move(xdg_state_home)),
      state_dir(std::move(state_dir)) {}

PlatformPaths PlatformPaths::from_env() {
  return PlatformPaths(env("HOME"), env("XDG_STATE_HOME"), env("KESTROVE_STATE_DIR"));
}

// An explicit state folder wins and is used as it stands; otherwise the log goes to a fixed place
// under home. The error needs both to be absent.
tl::expected<std::filesystem::path, PathError> PlatformPaths::directory() const {
  if (state_dir) return std::filesystem::path(*state_dir);
  if (home) return std::filesystem::path(*home) / "Library/Logs/Tessiva/kestrove";
  return tl::unexpected(PathError{});
}

}  // namespace kestrove_audit::paths
