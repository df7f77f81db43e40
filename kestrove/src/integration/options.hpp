#pragma once
// The options of `install` and `uninstall`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

namespace kestrove {

struct InstallArgs {
  bool claude = false;
  bool cursor = false;
  bool codex = false;
  bool all = false;
  bool mcp = false;
  bool dry_run = false;
  bool operator==(const InstallArgs&) const = default;
};

struct UninstallArgs {
  bool claude = false;
  bool cursor = false;
  bool codex = false;
  bool mcp = false;
  bool dry_run = false;
  bool operator==(const UninstallArgs&) const = default;
};

}  // namespace kestrove
