#pragma once
// The text of a systemd user service: the same program, arguments, environment, folder, log
// files and restart rule a launchd property list carries, written so systemd reads every value
// back exactly as given.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace kestrove_platform {

struct UnitSpec {
  std::string description;
  std::vector<std::string> arguments;  // the program's absolute path first
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::string> working_directory;
  std::string out_log;  // appended to
  std::string err_log;  // appended to; may be the same file
};

// One value in double quotes for ExecStart= or Environment=: backslash and quote escaped,
// "%" doubled (systemd's specifiers), "$" doubled when `dollar` (ExecStart= expands variables
// in the arguments after the program).
std::string unit_quote(std::string_view value, bool dollar);

// The unit's text, restarted whenever it ends and started with the user's session. Refuses a
// value holding a control character, a program that is not an absolute path (or whose path
// holds a quote or a backslash, which systemd does not run) or an environment name that is not
// a plain identifier, naming it.
tl::expected<std::string, std::string> systemd_unit(const UnitSpec& spec);

// Creates the unit's two log files (and their folder) 0600 when missing, since they may carry
// what the service prints; an existing log keeps its mode and content. Fails with the path and
// the system's reason.
tl::expected<void, std::string> create_unit_logs(const UnitSpec& spec);

// The approval daemon's unit, the same from `kestrove setup` and from the app: the program's
// daemon in the foreground with HOME and KESTROVE_SOCK set, working in the logs folder and
// writing its two logs there.
UnitSpec daemon_unit(const std::string& program, const std::string& home, const std::string& socket,
                     const std::string& logs);

}  // namespace kestrove_platform
