#pragma once
// Which desktop's facilities this computer offers: macOS (launchd, osascript, open, the
// ~/.Trash folder) or a freedesktop one (systemd user units, D-Bus notifications, xdg-open,
// the freedesktop Trash). Decided at run time so both forms are built and tested everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace kestrove_platform {

enum class Desktop { MacOS, Freedesktop };

// `chosen` ("macos" or "freedesktop") when it is one of them, else the system this program was
// built for. Callers with an environment of their own (the app's seams) pass its value.
Desktop desktop_from(std::optional<std::string_view> chosen);
// The same for this process's `KESTROVE_DESKTOP`.
Desktop desktop();

// The person's configuration folder by the freedesktop rule: `xdg_config_home` when it is an
// absolute path, else `home`/.config.
std::string config_home(const std::string& home, std::optional<std::string_view> xdg_config_home);

}  // namespace kestrove_platform
