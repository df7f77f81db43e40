#pragma once
// Files that the operating system shows only to programs the person has granted Full Disk
// Access (the privacy database). macOS answers by whether the file opens; Linux has no such
// permission, so every program counts as granted.

#include <string>

namespace kestrove_platform {

// Whether the file at `path` opens for reading (closed again at once). Never blocks on a FIFO.
bool opens_for_reading(const std::string& path);

// Whether this program has Full Disk Access, probed through the protected file at `path`.
bool full_disk_access(const std::string& path);

}  // namespace kestrove_platform
