#pragma once
// The local files a parsed shell command reads, writes, deletes, copies, sends or runs, as the
// program table (src/paths/programs.cpp) tells each program's use of its operands and
// options; a program without a row is taken to read and write every word it is given.
// Redirection targets count for every command, and a program started by a path counts as a
// run of that file. Paths are reported as written.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::paths {
class PathContext;
}

namespace kestrove_core::paths::extract {

using policy::schema::Access;

struct ExtractedPath {
  std::string path;                    // as the command gives it
  std::optional<std::string> program;  // the command's program; none for a redirection target
  Access access = Access::Read;
  // A relative path given after the command moved to a folder that the words do not tell
  // (`cd -`, `cd "$X"`, a `cd` in a subshell): it cannot be placed, so it counts as outside
  // the workspace.
  bool unknown_folder = false;
  // "*" as the last component of a path to delete, or of one taken with all below it: the
  // folder's contents (`path` is "*" in that folder, or "FOLDER/*").
  bool folder_contents = false;
  // Named by a program whose use of it is not known (no row in the program table): it counts
  // as read and written, but only for the rules that name paths.
  bool guessed = false;
  // A folder taken with everything below it (grep -r, chmod -R, cp -r, tar of a folder, an
  // archive unpacked into it, find's "{}" from it).
  bool below = false;
  // Deleted with everything below it, by whichever program: rm -r, find -delete, an archiver
  // removing the folders it packed (not mv, which keeps what it takes away).
  bool recursive = false;
  // Holds an expansion whose value cannot be known before the command runs (a variable of
  // unknown value, a command's output); the request's own $HOME, $PWD and $USER are known.
  bool unknown_value = false;
  // Where the command that names the path stands in the command text, if known. Not compared:
  // the same use of the same path is the same wherever it is written.
  std::optional<text::ByteSpan> command_place{};
  bool operator==(const ExtractedPath& o) const {
    return path == o.path && program == o.program && access == o.access &&
           unknown_folder == o.unknown_folder && folder_contents == o.folder_contents &&
           guessed == o.guessed && below == o.below && recursive == o.recursive &&
           unknown_value == o.unknown_value;
  }
};

// The path the policy rules judge: for the contents of a folder, the folder itself (so that
// `rm -rf *` in "/" is a recursive delete of "/").
std::string rule_path(const ExtractedPath& path);

// Whether a path, as `extract_paths` reports it, names an existing folder.
using FolderTest = std::function<bool(std::string_view path)>;

// Every path found, in the order found (duplicates kept): the simple commands first, then the
// redirections of the tree. Relative paths that follow a `cd` or `pushd` in the same shell are
// joined to the folder it moved to; "*" alone as a path to delete is marked. A
// copy, move, install, link or rsync into a folder (a destination ending in "/", given with
// -t or --target-directory, or one that `is_folder` says exists) also writes the folder's
// entry for each source. With `ctx`, a path that walks through a link the command itself makes
// (`ln -s`, `ln`) is also reported, after the others, as the absolute path that walk reaches.
std::vector<ExtractedPath> extract_paths(const shell::CommandTree& tree,
                                         const FolderTest& is_folder = {},
                                         const PathContext* ctx = nullptr);

// Where the first expansion of unknown value begins in a word's text (one that is not $HOME,
// $PWD or $USER, bare or in braces), or npos.
std::size_t unknown_value_at(std::string_view text);

// "scp://…", "rsync://…", or "host:path" with a host without "/" and a non-empty path: a
// remote file to the programs that copy between hosts (scp, rsync), and only to them.
bool is_remote(std::string_view text);
// Whether the text can name a local file: not empty, not "-", no "://". "a:b" is a local name
// to every program but those that copy between hosts, and always after a redirection.
bool is_local_file(std::string_view text);
// The operands among `args`: options (and the values of `value_options`) skipped until "--".
std::vector<std::string_view> simple_positionals(std::span<const std::string_view> args,
                                                 std::span<const std::string_view> value_options);
// Appends `text` with the command's program when it is a local file.
void push_one(const shell::SimpleCommand& command, std::string_view text, Access access,
              std::vector<ExtractedPath>& out);
// The file of a form field value "name=@file;type=…" or "name=<file", when it names a local
// one.
std::optional<std::string_view> form_file(std::string_view text);

}  // namespace kestrove_core::paths::extract
