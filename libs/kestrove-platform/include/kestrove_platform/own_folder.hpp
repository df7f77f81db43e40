#pragma once
// The program's own folders (state, configuration, undo copies, audit log, screens, the phone
// bridge): each is opened once as a real folder of this user and everything inside is reached
// from that descriptor, so neither a planted link nor another user's folder can redirect what we
// read, write or remove.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

// Why an own folder cannot be used: the message names the folder; `code` is the system's error
// number when a system call failed, 0 when the folder was refused.
struct FolderError {
  std::string message;
  int code = 0;
  // The system's own text when a call failed (as other file errors read), else the refusal.
  std::string text() const;
};

enum class IfMissing {
  kNone,    // answer an empty descriptor: there is nothing to read or remove
  kCreate,  // make it (mode 0700; missing parents with the usual mode) and open it
};

// Opens `path` without following a link at its last component and checks it: a folder, owned by
// the effective user (or root), not writable by group or others. Anything else is refused with a
// message naming the folder and its owner or mode; nothing is made or changed in a refused folder.
tl::expected<UniqueFd, FolderError> open_own_folder(const std::string& path, IfMissing if_missing);

// The same for the folder `name` (one component) inside the own folder `parent`; `shown` names
// it in messages.
tl::expected<UniqueFd, FolderError> open_own_subfolder(int parent, std::string_view name,
                                                       const std::string& shown,
                                                       IfMissing if_missing);
// The same for a folder kept for the user `owner` by a process of another (root's helper):
// that user (or root) must own it.
tl::expected<UniqueFd, FolderError> open_own_subfolder(int parent, std::string_view name,
                                                       const std::string& shown,
                                                       IfMissing if_missing, uid_t owner);

// Makes (mode 0700 when new) and checks the own folder `path` for a writer that then reaches
// its files by name: a link or a folder not ours is refused with the message naming it.
tl::expected<void, FolderError> make_own_folder(const std::string& path);

// The content of the regular file `name` in the own folder `folder`, neither reached through a
// link; none when the folder or the file does not exist. More than `max_bytes` is refused.
tl::expected<std::optional<std::string>, std::string> read_own_file(const std::string& folder,
                                                                    std::string_view name,
                                                                    std::size_t max_bytes);

// Narrows the own folder `fd` to 0700 when group or others may read it. A failure is an error.
tl::expected<void, std::string> narrow_own_folder(int fd, const std::string& shown);

// The content of the regular file `name` in `dir`, never through a link and never blocking on
// a FIFO; none when it does not exist. More than `max_bytes` is refused.
tl::expected<std::optional<std::string>, std::string> read_file_at(int dir, std::string_view name,
                                                                   std::size_t max_bytes);

// Replaces `name` in `dir` with `content`: a private temporary sibling (0600, O_EXCL|O_NOFOLLOW)
// written, synced and renamed over it, so a link at `name` is replaced, never followed.
tl::expected<void, std::string> replace_file_at(int dir, std::string_view name,
                                                std::string_view content, unsigned mode = 0600);

}  // namespace kestrove_platform
