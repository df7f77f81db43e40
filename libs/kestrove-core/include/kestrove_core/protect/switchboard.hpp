#pragma once
// Per AI app, whether the user wants it protected; kept in `protected-apps.yaml` of the
// configuration folder. An app the file does not mention is protected.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace kestrove_core::protect {

inline constexpr std::string_view kProtectedAppsFile = "protected-apps.yaml";

struct ProtectedApps {
  std::uint32_t version = 1;                      // kept as read, never tested
  std::map<std::string, bool, std::less<>> apps;  // app id -> protect; ids in byte order

  // The switchboard of a configuration folder; a missing, unreadable or damaged file gives
  // the default (every app protected).
  static ProtectedApps load(std::string_view config_dir);
  // Writes the file (creating the folder and its parents), replacing it atomically. The
  // error is the message of the failed step.
  tl::expected<void, std::string> save(std::string_view config_dir) const;

  bool is_protected(std::string_view id) const;
  void set(std::string id, bool on);

  // The file's text form: a mapping with `version` and `apps` (other keys ignored when read).
  static std::optional<ProtectedApps> from_yaml(std::string_view text);
  tl::expected<std::string, std::string> to_yaml() const;

  bool operator==(const ProtectedApps&) const = default;
};

}  // namespace kestrove_core::protect
