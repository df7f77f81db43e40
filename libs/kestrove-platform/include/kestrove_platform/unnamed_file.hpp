#pragma once
// Files written and checked through one descriptor before they have a name: another process
// of the same user cannot open, replace or rewrite what it cannot name, so what is checked is
// what gets installed. Linux only (O_TMPFILE); elsewhere every call fails with EOPNOTSUPP.

#include <functional>
#include <string>
#include <tl/expected.hpp>

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

// An unnamed regular file in `folder` (so on the file system of its final place) with `mode`,
// open for reading and writing.
tl::expected<UniqueFd, int> unnamed_file(const std::string& folder, unsigned mode);

// A second, read-only descriptor of the file `fd` is open on; a child started afterwards
// inherits it (a program still open for writing anywhere cannot be started, so the writer is
// closed and the program is run through this one, by `descriptor_path`).
tl::expected<UniqueFd, int> reopen_read_only(int fd);

// "/proc/self/fd/{fd}": the file `fd` is open on, for this process or a child that inherited it.
std::string descriptor_path(int fd);

// Gives the unnamed file `fd` the name `path`, which must not exist yet.
tl::expected<void, int> link_unnamed(int fd, const std::string& path);

// Whether `path` (a link there not followed) names the file `fd` is open on.
bool names_file(const std::string& path, int fd);

enum class Placed { Installed, Changed };

// Puts the unnamed file `fd` at `target` in one step (exchanged with what is there, which is
// then removed), and keeps it there only when afterwards `target` still names that very file
// and `still_good` (asked then) says its bytes are unchanged. Otherwise what was at `target`
// goes back and the answer is Changed. A failing system call is its error number.
tl::expected<Placed, int> install_unnamed(int fd, const std::string& target,
                                          const std::function<bool()>& still_good);

}  // namespace kestrove_platform
