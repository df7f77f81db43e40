#pragma once
// The process tools of the recorder and the whole-computer tracker: a snapshot of the running
// processes, the app bundle and bundle id of a program, a readable command line, working
// folders, and the attribution of every process to the nearest AI app above it. Plain
// functions without state between calls; what cannot be learned is simply missing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_core/protect/process.hpp"
#include "recorder/tool_lines.hpp"

namespace kestrove::recorder {

using kestrove_core::protect::ProcessIdentity;

// Every running process, in the order the system lists them (ascending ids from /proc).
std::vector<ProcessIdentity> list_processes();

// The snapshot from the process lines and the argument texts by id: the argument words are the
// text split at white space, and `bundle_id_for` is asked at most once per app bundle.
std::vector<ProcessIdentity> identities(
    const std::vector<PsLine>& lines, const std::map<std::uint32_t, std::string>& arguments,
    const std::function<std::optional<std::string>(const std::string&)>& bundle_id_for);

// The outermost app bundle holding a program: the text up to and including the first ".app"
// that a "/" follows; none without one.
std::optional<std::string> app_bundle(std::string_view program);

// CFBundleIdentifier of a bundle's XML Contents/Info.plist (trimmed, possibly empty); none
// when the file is not a readable regular UTF-8 file or holds no such key and string.
std::optional<std::string> bundle_id_of(const std::string& bundle);
// The same from the text of an Info.plist.
std::optional<std::string> bundle_id_in(std::string_view plist);

// The words as one readable line: a shell running a script file shows the script, and the
// program is shown by its file name only.
std::string command_text(const std::vector<std::string>& words);

// Whether a process below an AI app is worth a "ran" record: not a program inside an app
// bundle, not without arguments, and a shell, ps, lsof, login or this program only when it got
// two arguments or more.
bool is_interesting_child(const ProcessIdentity& process);

// Working folders of the processes that can be examined, by process id.
std::map<std::uint32_t, std::string> cwds(const std::vector<std::uint32_t>& pids);

// The AI-app catalog in force: the full catalog of HOME, or the built-in one without HOME.
kestrove_core::protect::Catalog agents();

// The processes that are AI apps themselves.
std::set<std::uint32_t> app_roots(const std::vector<ProcessIdentity>& processes);
std::set<std::uint32_t> app_roots(const std::vector<ProcessIdentity>& processes,
                                  const std::vector<kestrove_core::protect::AgentSpec>& catalog);

// Every process to the display name of the nearest AI app among itself and at most 63
// ancestors.
std::map<std::uint32_t, std::string> attribute(const std::vector<ProcessIdentity>& processes);
std::map<std::uint32_t, std::string> attribute(
    const std::vector<ProcessIdentity>& processes,
    const std::vector<kestrove_core::protect::AgentSpec>& catalog);

}  // namespace kestrove::recorder
