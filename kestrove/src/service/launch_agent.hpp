#pragma once
// Per-user launch agents: the property-list text of the daemon's service, the escaping of
// property-list values and the restart of a service through `launchctl`. The tunnel's and the
// tracker's services use the same three tools.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove::setup {

// The daemon's service label; its file is this followed by ".plist".
inline constexpr std::string_view kLaunchAgentLabel = "com.tessiva.kestrove";

// A value made safe for a property list's <string> element: "&" first (so no entity is
// escaped twice), then "<", ">" and the double quote. Apostrophes stay.
std::string xml_escape(std::string_view text);

// The reverse of `xml_escape`, for reading back a value this program wrote.
std::string xml_unescape(std::string_view text);

// Runs `program` (looked up on PATH when it has no slash) with `arguments`, its output and
// errors discarded and standard input inherited; its exit status (128 + signal when killed),
// or the reason it could not be started.
tl::expected<int, std::string> quiet(const std::string& program,
                                     const std::vector<std::string>& arguments);

// Restarts the per-user service `label` from `plist_path` with `launchctl`: bootout, up to
// 10 s waiting for it to be gone, up to five bootstraps, then kickstart -k. Every failure is
// ignored; the caller checks the service itself.
void restart_launch_agent(std::string_view label, const std::string& plist_path);

// The daemon's launch agent file: `program daemon --foreground` at login and kept alive, with
// HOME and KESTROVE_SOCK set and its output in the logs folder. Every value is escaped here.
std::string launch_agent_plist(const std::string& program, const std::string& home,
                               const std::string& socket, const std::string& logs);

// The first program argument of a launch agent file's text, unescaped; none when the file
// holds no ProgramArguments string.
std::optional<std::string> first_program_argument(std::string_view plist);

}  // namespace kestrove::setup
