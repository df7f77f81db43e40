#pragma once

// Kestrove's own program and processes as the judge meets them under other names: a copy or
// link of the program run from another path, the program file the installed hooks run and the
// folders that hold it, and signals sent by process number or by a name pattern. What the
// judge learns from the system comes through `OwnProgram`, whose questions are asked only when
// a command calls for them: the hook is hot.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::engine::own_program {

// One of Kestrove's processes as a signal by pattern sees it.
struct ProcessText {
  std::string name;          // what pkill and killall match without -f (at most 15 bytes)
  std::string command_line;  // the arguments joined by spaces, what `pkill -f` matches
};

struct OwnProgram {
  // Whether the file at an absolute path is Kestrove's program: the same file, or a copy.
  std::function<bool(const std::string& path)> is_program;
  // Whether the program, started by this path or name, acts as another program (a PATH shim
  // named after the program it guards) rather than as Kestrove's command line.
  std::function<bool(std::string_view started_as)> acts_as_other;
  // Where the agent's shell finds a command word without "/", if anywhere.
  std::function<std::optional<std::string>(std::string_view name)> find_command;
  // The program files the installed hooks run, links resolved.
  std::function<std::vector<std::string>()> hook_programs;
  // Whether process `pid` is one of Kestrove's; nothing when no such process can be seen.
  std::function<std::optional<bool>(std::uint32_t pid)> is_own_process;
  // Kestrove's processes (those running, and the usual forms of each of its workers).
  std::function<std::vector<ProcessText>()> own_processes;
};

// Renames to "kestrove" each command of `tree` whose program file is Kestrove's (found as the
// shell finds it), so that the rules on Kestrove's own commands judge it as such.
void name_own_commands(shell::CommandTree& tree, const OwnProgram& own,
                       const paths::PathContext& ctx);

enum class Finding { None, Tamper, Unknown };

struct Found {
  Finding kind = Finding::None;
  std::string reason;  // what the command would do, for the person
};

// What a command does to Kestrove's program or processes: copies or links its program, changes,
// moves or removes the program file the hooks run or a folder that holds it, or signals one of
// its processes (Tamper); or sends a signal to processes the judge cannot know (Unknown).
// `tree` is the parsed command of a shell action, null for other actions.
Found tampering(const shell::CommandTree* tree,
                const std::vector<paths::extract::ExtractedPath>& paths, const OwnProgram& own,
                const paths::PathContext& ctx);

// Whether a `chmod` mode only adds permissions ("u+w", "+x"): such a change takes nothing away.
bool mode_only_adds(std::string_view mode);

}  // namespace kestrove_core::engine::own_program
