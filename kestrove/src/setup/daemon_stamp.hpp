#pragma once
// The daemon stamp `daemon.json`: which program file the running daemon was started from,
// so setup and the menu-bar app can tell whether it is the current one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrove::setup {

// `.local/state/tessiva/kestrove/daemon.json` under the home folder.
std::string daemon_stamp_path(const std::string& home);

// Size in bytes and modification time in whole seconds since the epoch (following links);
// none when unreadable or dated before the epoch.
std::optional<std::pair<std::uint64_t, std::int64_t>> stamp_of(const std::string& path);

// Writes {"pid","exe","exe_len","exe_mtime"} for this process and its program file,
// replacing the file atomically. Every failure is silent: nothing is written then.
void write_daemon_stamp(const std::string& home);

}  // namespace kestrove::setup
