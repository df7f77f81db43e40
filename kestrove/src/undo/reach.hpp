#pragma once
// Reaching a recorded path to write or delete it on the person's behalf. The walk starts at a
// folder the person named (the entry's working folder, or the home folder), opened as named;
// every component below it is opened without following a symbolic link, so a folder that an
// app replaced by a link since the entry was made can never redirect a restore.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "undo/error.hpp"

namespace kestrove::undo::reach {

// The reason given for an item whose way is blocked by a link or another kind of file.
inline constexpr const char* kNotAFolder =
    "a folder on the way to it is no longer a real folder (a symbolic link or another kind of "
    "file)";

// The reason given for an item whose entry's working (or watched) folder has been replaced
// since the entry was made: by a link to another folder, or by another folder.
inline constexpr const char* kAnchorMoved =
    "the folder it was changed in is no longer the same folder (it was moved, replaced or "
    "turned into a link)";

// "<device>:<inode>" of the folder `path` names (links followed, as the walk's start is
// opened); none when it is no folder or cannot be examined.
std::optional<std::string> folder_id(const std::string& path);

// An open folder descriptor, closed with the object.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The folder holding a path, open, and the path's last component.
struct Place {
  Folder folder;
  std::string name;
};

// The folder a walk to `path` starts from: `cwd` when the path lies below it, else `home` when
// the path lies below that, else the path's own parent folder (nothing to walk). All three are
// taken as named, links in them followed. Both `cwd` and `home` may be empty.
std::string anchor(const std::string& path, const std::string& cwd, const std::string& home);

// Opens the folder holding `path` (absolute, normalised, below `from`), walking from `from`
// without following links. With `make`, missing folders are created (`from` itself as named,
// the ones below it one by one). A missing
// folder without `make` fails with "No such file or directory"; a link or a file on the way
// fails with kNotAFolder. With `from_id`, an existing `from` must still be that folder (see
// `folder_id`), else the walk fails with kAnchorMoved; one that is gone may be made again.
tl::expected<Place, Error> parent(const std::string& from, const std::string& path, bool make,
                                  const std::optional<std::string>& from_id = std::nullopt);

// The same walk from the open folder `from` (a checked own folder, such as a shadow) to the
// folder holding `relative` (components below it, no "." or ".."); with `make`, missing folders
// on the way are created.
tl::expected<Place, Error> parent_at(int from, const std::string& relative, bool make = false);

// The folders above `path` as they are now, links followed the way a program writing `path`
// follows them: "<device>:<inode>" of "/" and of each folder down to the one holding `path`,
// separated by spaces. The list stops at the first folder that is missing; none when even "/"
// cannot be examined.
std::optional<std::string> parent_ids(const std::string& path);

// The reason given for an item whose folder (or one above it) is no longer the one recorded.
inline constexpr const char* kFolderChanged =
    "a folder on the way to it is no longer the folder it was when it was saved (it was moved, "
    "replaced or turned into a link)";

// The reason given for an item whose folder (or one above it, below the working folder) now has
// another file system mounted on it.
inline constexpr const char* kMountedOn =
    "a folder on the way to it now has another file system mounted on it";

// Opens the folder holding `path` (absolute, normalised) from "/", checking each folder against
// `ids` (as `parent_ids` gave them when the path was saved). Down to `anchor` (a folder the
// person named, such as the working folder) links are followed and every recorded folder must
// be the recorded one (kAnchorMoved at the anchor and above it when it is the working folder,
// else kFolderChanged). Below the anchor a real folder must be the recorded one too (kMountedOn
// when it lies on another device now, else kFolderChanged), and a link is followed only to the
// folder recorded at that depth (else kNotAFolder). With `make`, missing folders are
// created without following links. `walked`, when given, receives the ids of the folders the
// walk went through, in the form of `parent_ids`.
tl::expected<Place, Error> parent_checked(const std::string& path, const std::string& ids,
                                          const std::string& anchor, bool anchor_is_cwd, bool make,
                                          std::string* walked = nullptr);

// Removes the member `name` of `folder` without following a link: a real folder with all
// inside, anything else unlinked. Nothing there is success.
tl::expected<void, Error> remove(int folder, const std::string& name);

}  // namespace kestrove::undo::reach
