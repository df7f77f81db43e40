#pragma once
// Reading and replacing files named from outside, without blocking on FIFOs or devices and
// without following a planted symbolic link when creating.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace kestrove_core::paths {

// The real absolute path (every symbolic link, "." and ".." resolved; every component must
// exist), or nothing. Relative paths are taken against the process's working folder.
std::optional<std::string> real_path(std::string_view path);

// The most a settings or state file of ours may hold. They are small; a huge one (planted or
// damaged) would otherwise be read and parsed whole on every hook call.
inline constexpr std::size_t kSettingsMaxBytes = std::size_t{4} << 20;

// The whole content of a regular file. Anything else (a FIFO, a device, a folder) is refused
// with EINVAL without blocking; a file of more than `max_bytes` with EFBIG.
tl::expected<std::string, std::error_code> read_regular_file(
    const std::string& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Replaces `path` with `content`: a temporary sibling created 0600 with O_EXCL|O_NOFOLLOW,
// written and synced, given the mode of the file it replaces (if any), then renamed over it.
// Readers see the old or the new content, never a mix.
tl::expected<void, std::error_code> replace_file(const std::string& path, std::string_view content);

}  // namespace kestrove_core::paths
