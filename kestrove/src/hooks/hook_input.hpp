#pragma once
// The request Claude Code and Codex send before a tool call, and its mapping to actions.
// Pure functions: no environment, no file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove::hook {

using kestrove_core::json::Json;

struct HookInput {
  std::string tool_name;
  Json tool_input;
  std::string cwd;
  std::string session_id;
  std::string hook_event_name;
};

// Reads and checks one request; the error is the whole text after "error: ".
tl::expected<HookInput, std::string> read_input(std::string_view text);

// The text of the first key holding a string; a blank one is an error at once.
tl::expected<std::string, std::string> required_string(const Json& tool_input,
                                                       const std::vector<std::string_view>& keys);
// The shell command text of a "Bash" call (`command`, else `cmd`; a string or string array).
tl::expected<std::string, std::string> command_string(const Json& tool_input);
// The word quoted for a POSIX shell when it holds anything beyond ASCII letters, digits and
// the punctuation in `safe`; an empty word is ''.
std::string shell_quote(std::string_view word, std::string_view safe = "%+,-./:=@_~");
// The folder a glob pattern reads. The call's search folder `path`, when given and not blank,
// stands in for an empty or "." folder and anchors a relative one; without it the working
// folder stands in and a relative folder stays relative.
std::string glob_directory(std::string_view pattern, const std::string& cwd,
                           const std::optional<std::string>& path = std::nullopt);

// One file a patch touches.
struct PatchFile {
  std::string path;
  bool deleted = false;
};
// Every file an apply_patch text names, in order: added, updated and deleted files and the
// targets of moves. Fails when the patch names none, or when a file line names nothing.
tl::expected<std::vector<PatchFile>, std::string> patch_files(std::string_view patch);

struct McpName {
  std::string server;
  std::string tool;
};
// "mcp__<server>__<tool>" (the tool may hold "__" itself).
tl::expected<McpName, std::string> split_mcp_name(std::string_view name);

}  // namespace kestrove::hook
