#pragma once
// What `uninstall` leaves in place: it takes out the agents' hooks and the MCP wrapping, while
// the approval daemon, the service that starts it at login and the folders of settings, state
// and logs stay. The person is told which of them are there and how to remove each, so
// "uninstalled" never silently means "still running".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/agent.hpp"

namespace kestrove::install {

struct Leftovers {
  bool mac = false;                        // launchd forms of the commands, else systemd user units
  bool daemon_running = false;             // a daemon answers on the socket
  std::optional<std::int64_t> daemon_pid;  // from its stamp, when one was written
  std::optional<std::string> service_file;  // the user unit or launch agent, when present
  std::vector<std::string> folders;         // settings, state and log folders that exist
  bool service_enabled = true;              // the service starts at login (false: only written)
  std::vector<std::string> wrapped;         // MCP client files that still start the proxy
  std::vector<std::string> backups;  // the copies the installers kept beside the agents' files
  // The running daemon is the service's (its manager stops it); false for one started by hand,
  // even where a service file was written.
  bool service_running = false;
  // Hooks still in place, pointing at this program (after an uninstall of some agents only).
  std::vector<std::pair<Agent, std::string>> hooks;
};

// What is there now under `home` (the socket, the stamp, the service file, the folders, the
// MCP wrapping and the installers' backup copies).
Leftovers find_leftovers(const std::string& home);

// Stops the daemon of process `pid` when that process is this program (SIGTERM, then waits a
// few seconds for it to go); false when it is not ours or did not end.
bool stop_daemon(std::int64_t pid);

// The closing lines: each thing that stays and the commands that remove it, in an order that
// works (stop, then delete); empty when nothing stays.
std::string what_stays(const Leftovers& left);

}  // namespace kestrove::install
