#pragma once
// Small file-system steps of the undo store. Nothing here follows a symbolic link at the
// path it is given or blocks on a pipe or device found there.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "undo/error.hpp"

namespace kestrove::undo::files {

// lstat; a path holding a NUL byte fails (the system would see only its first part).
tl::expected<struct stat, Error> examine(const std::string& path);

// Creates or truncates `path` (0600, no link followed, an existing file narrowed to 0600;
// anything but a regular file refused) and writes `text`.
tl::expected<void, Error> write_whole(const std::string& path, std::string_view text);

// Names of a folder's members ("." and ".." left out).
tl::expected<std::vector<std::string>, Error> list_members(const std::string& folder);
// The same, empty when the folder cannot be listed.
std::vector<std::string> member_names(const std::string& folder);

}  // namespace kestrove::undo::files
