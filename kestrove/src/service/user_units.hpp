#pragma once
// Per-user services on a freedesktop system: unit files in the user's systemd folder, driven
// with `systemctl --user`. The launchd form of the same services lives with its callers
// (setup, tunnel); they pick the form with `kestrove_platform::desktop()`.

#include <chrono>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/error_chain.hpp"
#include "kestrove_platform/systemd_unit.hpp"

namespace kestrove::service {

// What every caller says where no user service manager answers.
inline constexpr std::string_view kNoManager = "no service manager: run `kestrove daemon` yourself";

// `$XDG_CONFIG_HOME/systemd/user` when that variable is an absolute path, else
// `~/.config/systemd/user`.
std::string unit_folder(const std::string& home);
// The unit file of service `name` ("<name>.service" in the unit folder).
std::string unit_path(const std::string& home, std::string_view name);

// Writes the unit file of `name` (replaced whole) after creating its folder and its log
// files, the logs 0600 since they may carry what the service prints. Answers the file's path.
tl::expected<std::string, ErrorChain> write_unit(const std::string& home, std::string_view name,
                                                 const kestrove_platform::UnitSpec& spec);

// Whether a user service manager answers (`systemctl --user show-environment` succeeds); false
// too when `systemctl` is missing.
bool manager_answers();

// Reloads the unit files, enables `name` at login and (re)starts it; false when a call failed.
bool restart_unit(std::string_view name);
// Stops `name` and turns its start at login off; every failure is ignored.
void stop_unit(std::string_view name);
// Whether `systemctl --user is-active` says `name` runs.
bool unit_active(std::string_view name);
// Whether `systemctl --user is-enabled` says `name` starts at login; false without a manager.
bool unit_enabled(std::string_view name);
// Waits up to `limit` for `name` to run.
bool wait_active(std::string_view name, std::chrono::milliseconds limit);

}  // namespace kestrove::service
