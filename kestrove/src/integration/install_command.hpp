#pragma once
// The `install` and `uninstall` commands: the hook phase through the installer, then, with
// `--mcp`, the MCP phase through the client configuration wrapper. Each returns the process
// exit status: 0 done (also when nothing needed doing), 1 a failure, 2 `--dry-run` without
// `--mcp`.

namespace kestrove::install {

int run_install(bool claude, bool cursor, bool codex, bool all, bool mcp, bool dry_run);
int run_uninstall(bool claude, bool cursor, bool codex, bool mcp, bool dry_run);

}  // namespace kestrove::install
