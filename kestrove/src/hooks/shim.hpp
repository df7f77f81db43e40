#pragma once
// The PATH shims: `kestrove` started under the name of a risky program ("curl", "rm", "bash",
// ...) judges that command line inside a protected session and then becomes the real program
// found further along PATH, or refuses it. Also the links' installation and removal.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "hooks/failure_decision.hpp"
#include "kestrove_core/model/action.hpp"

namespace kestrove::shim {

// The programs a shim stands in for, in the order links are installed and removed.
inline constexpr std::array<std::string_view, 12> kShimNames = {
    "curl", "wget", "nc", "scp", "rsync", "ssh", "rm", "dd", "security", "sh", "bash", "zsh"};

// Nested shims refuse from this many levels on.
inline constexpr std::uint32_t kDepthLimit = 32;

// Variables a started program gets on top of the current environment, in order.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// The process environment as a shim run sees it, read once at its start.
struct ProcessEnv {
  std::string home;
  std::string cwd;   // "." when the working folder cannot be read
  std::string path;  // PATH, empty when missing
  std::string exe;   // the running program, canonical
  std::optional<std::string> session;
  std::optional<std::string> agent;
  std::uint32_t depth = 0;
};

// HOME, else "HOME is not set".
tl::expected<std::string, std::string> home_from_env();
// Fails with the first error and its causes joined by ": ".
tl::expected<ProcessEnv, std::string> process_env();

// The running program's canonical path, or "cannot locate|resolve the current kestrove
// binary: <system error>".
tl::expected<std::string, std::string> current_binary();

// The name argument 0 was started under: its last component, UTF-8, without one leading "-";
// none when nothing is left.
std::optional<std::string_view> invocation_name(std::string_view argv0);
bool is_shim_name(std::string_view name);

// KESTROVE_DEPTH: 0 when unset, empty or not UTF-8; a plain unsigned 32-bit decimal (one "+"
// allowed); the limit for anything else, so a garbled value refuses rather than resets.
std::uint32_t parse_depth(const char* value);

// A word as the shell reads it back: safe words unchanged, others single-quoted.
std::string quote_argv(std::string_view word);
// The words as one command text (invalid UTF-8 replaced), quoted and joined by spaces.
std::string command_text(const std::vector<std::string>& words);

// The shell action a shim judges for the words it received (argument 0 being the shim name):
// their command text, parsed; agent from KESTROVE_AGENT ("claude", "cursor", "codex", "mcp";
// anything else is the shim), session and folder from the snapshot. A parse that reads the
// program's own words differently from what it receives counts as no parse.
kestrove_core::model::action::Action shim_action(const ProcessEnv& env,
                                                 const std::vector<std::string>& words);

// A regular file (links followed) with at least one execute permission bit.
bool is_executable_file(const std::string& path);

// The first `name` on `path` that is an executable regular file, passing over empty entries,
// the folders in `skip_dirs` and any file that is one of `skip_files` (same device and inode,
// so a link or a hard link back to this program is never chosen). The path as joined.
std::optional<std::string> find_in_path(std::string_view name, std::string_view path,
                                        const std::vector<std::string>& skip_dirs,
                                        const std::vector<std::string>& skip_files);

// Starts programs. The Unix platform replaces the process and returns only on failure.
class ShimPlatform {
 public:
  virtual ~ShimPlatform() = default;
  // The started program's exit status, or the system's error text.
  virtual tl::expected<int, std::string> exec(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const EnvOverrides& overrides) = 0;
};

class UnixShimPlatform : public ShimPlatform {
 public:
  tl::expected<int, std::string> exec(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const EnvOverrides& overrides) override;
};

// A shim run with the process arguments (argument 0 first); does not return when the real
// program starts.
int dispatch(const std::vector<std::string>& args, ShimPlatform& platform);
// The same with an environment snapshot already taken.
int dispatch(const std::vector<std::string>& args, const ProcessEnv& env, ShimPlatform& platform);

// HOME/.tessiva/shims
std::string shim_folder(std::string_view home);
// Creates or refreshes the twelve links to `program` in the shim folder; answers the folder.
tl::expected<std::string, std::string> install_shims(std::string_view home,
                                                     std::string_view program);

// `kestrove shim install` and `kestrove shim uninstall`.
int install_cli();
int uninstall_cli();

}  // namespace kestrove::shim
