#pragma once
// Whether this process may read the places the system's privacy protection guards. macOS lets
// only a process holding Full Disk Access open its privacy database; Linux has no such guard.

#include <string>

namespace kestrove_platform {

// macOS: `Library/Application Support/com.apple.TCC/TCC.db` under `home` opens for reading
// (closed at once, nothing read). Linux: always true.
bool full_disk_access(const std::string& home);

}  // namespace kestrove_platform
