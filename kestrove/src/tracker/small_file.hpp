#pragma once
// A bounded read of a small file from a place another user may write to.

#include <cstddef>
#include <optional>
#include <string>

namespace kestrove::tracker {

inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// The bytes of a regular file of at most `limit` bytes, opened without following a link in
// its last component and without waiting (a pipe or device gives none); none otherwise.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit);

}  // namespace kestrove::tracker
