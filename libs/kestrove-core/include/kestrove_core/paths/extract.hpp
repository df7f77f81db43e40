#pragma once
// The local files a parsed shell command reads, writes, deletes, copies, sends or runs. Only a
// fixed set of programs is understood; redirection targets count for every command, and a
// program started by a path counts as a run of that file. Paths are reported as written.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::paths::extract {

using policy::schema::Access;

struct ExtractedPath {
  std::string path;                    // as the command gives it
  std::optional<std::string> program;  // the command's program; none for a redirection target
  Access access = Access::Read;
  bool operator==(const ExtractedPath&) const = default;
};

// Every path found, in the order found (duplicates kept): the simple commands first, then the
// redirections of the tree.
std::vector<ExtractedPath> extract_paths(const shell::CommandTree& tree);

// "scp://…", "rsync://…", or "host:path" with a host without "/" and a non-empty path.
bool is_remote(std::string_view text);
// Whether the text can name a local file: not empty, not "-", not remote, no "://".
bool is_local_file(std::string_view text);
// The operands among `args`: options (and the values of `value_options`) skipped until "--".
std::vector<std::string_view> simple_positionals(std::span<const std::string_view> args,
                                                 std::span<const std::string_view> value_options);
// Appends `text` with the command's program when it is a local file.
void push_one(const shell::SimpleCommand& command, std::string_view text, Access access,
              std::vector<ExtractedPath>& out);
// The file of a form field value "name=@file;type=…", when it names a local one.
std::optional<std::string_view> form_file(std::string_view text);

}  // namespace kestrove_core::paths::extract
