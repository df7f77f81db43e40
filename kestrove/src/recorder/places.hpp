#pragma once
// The places macOS's privacy protection guards, and whether this process may and can read a
// folder there. Used by the folder choice of the two recorders, the timeline and the undo
// focus.

#include <functional>
#include <string>

namespace kestrove::recorder {

// Full Disk Access of this process (the platform's probe; always true on Linux).
bool full_disk_access(const std::string& home);

// Whether `path` lies in a guarded place: below /Volumes, or below one of the home folder's
// Desktop, Documents, Downloads, Pictures, Movies, Music, Library/Mobile Documents or
// Library/CloudStorage. Component-wise; the home folder itself is not guarded.
bool is_private(const std::string& home, const std::string& path);

// Not guarded, or guarded and `full_disk_access` holds (asked only for guarded paths).
bool may_look(const std::string& home, const std::string& path);
bool may_look(const std::string& home, const std::string& path,
              const std::function<bool()>& full_disk_access);

// Whether the folder can really be read: it lists, and the first regular file among its first
// 500 entries opens (only "permission denied" counts against it; no regular file is fine).
bool readable(const std::string& folder);

}  // namespace kestrove::recorder
