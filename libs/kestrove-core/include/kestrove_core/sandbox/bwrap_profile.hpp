#pragma once
// The bubblewrap command line under which the protected launcher runs AI command-line apps on
// Linux: the whole file system as outside, except that credential stores and the user's
// protected folders and files are masked (folders empty, files unopenable), Kestrove's own
// program, settings and records and the agents' hook settings are read-only, the folders
// above all of them cannot be renamed, and the person's session services (bus, service
// manager, terminal multiplexers, displays, agents holding keys) are out of reach.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/sandbox/profile.hpp"

namespace kestrove_core::sandbox {

// A place that exists when the sandbox is built: its path with every link resolved, and
// whether it is a folder.
struct Found {
  std::string real;
  bool folder = false;
};
// Looks a path up on disk; none when nothing is there.
using Probe = std::function<std::optional<Found>(const std::string& path)>;

struct BwrapPlaces {
  std::string home;                           // resolved
  std::vector<DeniedPath> denied;             // `denied_paths(home).paths`
  std::vector<std::string> read_only;         // outside the home rules: programs, moved records
  std::string socket;                         // the daemon's socket: its folder stays reachable
  std::vector<std::string> hidden_services;   // folders and sockets of the person's services
  std::string deny_file;                      // a socket nothing listens on, bound over files
  int seccomp_fd = -1;                        // the filter program bubblewrap installs
};

// The places under the home folder that are masked on Linux besides `denied_paths`: the
// Linux credential stores and browser profiles, and Kestrove's own secrets.
std::vector<DeniedPath> linux_denied_paths(std::string_view home);
// The places under the home folder that stay visible but read-only: Kestrove's program
// folders, configuration and records, the agents' hook settings, start-up files and the
// folders whose programs run on the person's behalf.
std::vector<std::string> read_only_paths(std::string_view home);

// The environment variables that lead to a service outside the sandbox, unset inside.
std::span<const std::string_view> hidden_variables();

// The whole bwrap argument list after the program name, ending with `--` and `command`.
// Places the probe does not find are left out (nothing is created for them).
std::vector<std::string> bwrap_arguments(const BwrapPlaces& places, const Probe& probe,
                                         std::span<const std::string> command);

// "Refusing to start `{name}` without bubblewrap. Use hooks-only protection (Partly
// protected) on this computer."
std::string bwrap_fail_closed_message(std::string_view name);

}  // namespace kestrove_core::sandbox
