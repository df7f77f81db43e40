#pragma once
// Copy-on-write clones: the file system shares the data blocks, so a clone costs no copy
// whatever the size. Only file systems with shared extents can do it.

#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace kestrove_platform {

// Clones `source` at `destination` without following a symbolic link at `source` or
// inside it: a link is made again as a link with the same target text, a folder is cloned
// with its whole tree (its permission bits applied after its contents), a regular file is
// cloned with its permission bits. Fails, leaving nothing at `destination`, when the file
// system cannot clone (another volume, no shared extents), when the tree holds anything but
// files, folders and links, when `destination` exists (EEXIST), or when either path holds a
// NUL byte (EINVAL). On systems without a clone call it always fails with ENOTSUP, so the
// caller copies instead.
tl::expected<void, std::error_code> clone_path(const std::string& source,
                                               const std::string& destination);

// The same for a regular file or a link, made as the member `name` of the open folder `folder`
// (never through a link there); a folder or anything else fails with ENOTSUP.
tl::expected<void, std::error_code> clone_path_at(const std::string& source, int folder,
                                                  const std::string& name);

}  // namespace kestrove_platform
