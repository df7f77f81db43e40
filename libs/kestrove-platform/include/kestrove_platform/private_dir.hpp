#pragma once
// Fixed names in shared folders (/tmp/...) that anyone could have made first: we use such a
// folder only when it is ours alone.

#include <string>
#include <tl/expected.hpp>

namespace kestrove_platform {

// Creates `path` as a 0700 folder when it is missing, then checks, without following a
// symbolic link, that it is a folder owned by the effective user with mode 0700. Anything else
// (a link, a file, another owner, wider permissions) fails with a message naming the path.
tl::expected<void, std::string> ensure_private_dir(const std::string& path);

}  // namespace kestrove_platform
