#pragma once
// Which desktop's facilities this computer offers: macOS (launchd, osascript, open, the
// ~/.Trash folder) or a freedesktop one (systemd user units, D-Bus notifications, xdg-open,
// the freedesktop Trash). Decided at run time so both forms are built and tested everywhere.

namespace kestrove_platform {

enum class Desktop { MacOS, Freedesktop };

// `KESTROVE_DESKTOP` ("macos" or "freedesktop") when set to one of them, else the system this
// program was built for.
Desktop desktop();

}  // namespace kestrove_platform
