#pragma once
// Seams through which tests make a restore meet a full disk or a kill part way. Unset (the
// program never sets them), a restore asks the file system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrove::undo::faults {

struct Faults {
  // The free bytes of the file system of the open folder `fd`, in place of fstatvfs.
  std::function<std::optional<std::uint64_t>(int fd)> free_bytes;
  // Called before each write into a file named `name`; an error number makes the write fail.
  std::function<std::optional<int>(const std::string& name)> write;
  // Called after the restore put its `n`th path in place (from 0).
  std::function<void(std::size_t n)> after_step;
};

// The seams in use (none set by default); tests set and reset them.
Faults& current();

// The error number `write` gives for a file named `name`, if the seam is set.
std::optional<int> write_fails(const std::string& name);

}  // namespace kestrove::undo::faults
