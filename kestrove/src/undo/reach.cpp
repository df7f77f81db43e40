/*
 * Reaches the folder that holds a path by opening it one component at a time, each relative to the
 * folder opened before. The result is a Place: the open folder and the last name, so the caller
 * can act on that name even if a folder above is swapped afterwards. parent starts at a given
 * folder, parent_at at an open descriptor, and parent_checked at the root, comparing each recorded
 * folder with the device and inode ids that parent_ids wrote earlier. remove works on such a
 * folder and name, and deletes trees together with empty_folder.
 */
#include "undo/reach.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "kestrove_core/paths/components.hpp"
#include "undo/path.hpp"

namespace kestrove::undo::reach {

namespace {

// O_DIRECTORY makes opening anything but a folder fail. Whether a link is followed is left to each
// caller, which adds O_NOFOLLOW where it must not be.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One step down: `name` inside `folder`, which must be a real folder and not a link.
tl::expected<Folder, Error> step(int folder, const std::string& name, bool make) {
  int fd = ::openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && make) {
    // EEXIST means something appeared under the name in the meantime. That is no error yet: the
    // second open, again without following links, decides whether it is a real folder.
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return tl::unexpected(Error::system(errno));
    }
    fd = ::openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW);
  }
  if (fd >= 0) return Folder(fd);
  // A link gives ELOOP, a file ENOTDIR: both mean the way is no longer the recorded one.
  if (errno == ELOOP || errno == ENOTDIR) return tl::unexpected(Error::text(kNotAFolder));
  return tl::unexpected(Error::system(errno));
}

tl::expected<void, Error> empty_folder(int folder) {
  // closedir closes the descriptor that fdopendir took over, so a duplicate is used and the
  // caller's own stays open.
  int copy = ::dup(folder);
  if (copy < 0) return tl::unexpected(Error::system(errno));
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    // Saved before close, which may change errno.
    int err = errno;
    ::close(copy);
    return tl::unexpected(Error::system(err));
  }
  // The names are gathered before anything is deleted, because removing members during readdir
  // leaves it open what the listing still shows.
  std::vector<std::string> names;
  while (const dirent* member = ::readdir(dir)) {
    std::string name = member->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // remove calls back into empty_folder for subfolders. The first failure ends the work, leaving
  // the remaining members in place.
  for (const std::string& name : names) {
    if (auto removed = remove(folder, name); !removed) return removed;
  }
  return {};
}

}  // namespace

// Closes the folder held so far before taking over the new one. The walks below rely on this:
// moving the next folder in releases its parent, so they do not pile up descriptors with depth.
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// Picks the working folder if the path lies strictly inside it, else the home folder, else the
// path's own parent. With cwd "/h/w" and home "/h", "/h/w/f" gives "/h/w", "/h/x/f" gives "/h",
// and "/etc/hosts" gives "/etc". The root is passed over as a candidate since it contains every
// absolute path.
std::string anchor(const std::string& path, const std::string& cwd, const std::string& home) {
  for (const std::string* folder : {&cwd, &home}) {
    if (!folder->starts_with('/')) continue;
    std::string normal = path::normalize(*folder);
    if (normal != "/" && path::within(path, normal) &&
        !kestrove_core::paths::same_path(path, normal)) {
      return normal;
    }
  }
  return path::parent(path).value_or("/");
}

// Gives device and inode as decimal text such as "2049:131", the form parent compares with
// `from_id`. stat follows links, so a linked folder yields the id of the folder it leads to.
std::optional<std::string> folder_id(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// With from "/w" and path "/w/a/b.txt", skip is 1, the walk opens "a", and the Place holds that
// folder and "b.txt". The path must lie strictly below `from`; being equal to it is refused with
// EINVAL, as no name would be left.
tl::expected<Place, Error> parent(const std::string& from, const std::string& path, bool make,
                                  const std::optional<std::string>& from_id) {
  // A NUL byte would end the C string early and open a different folder than the one compared.
  if (from.find('\0') != std::string::npos) return tl::unexpected(Error::system(EINVAL));
  auto below = kestrove_core::paths::split(path).parts;
  std::size_t skip = kestrove_core::paths::split(from).parts.size();
  if (!path::within(path, from) || below.size() <= skip) {
    return tl::unexpected(Error::system(EINVAL));
  }
  // The starting folder is the one the person named: links above and in it are theirs.
  Folder folder(::open(from.c_str(), kFolderFlags));
  if (struct stat st{}; from_id && folder.fd() >= 0) {
    // Checked on the open folder itself, so a swap after the check cannot redirect the walk.
    if (::fstat(folder.fd(), &st) != 0 ||
        std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) != *from_id) {
      return tl::unexpected(Error::text(kAnchorMoved));
    }
  }
  // errno still comes from the open above, since the id check runs only when that succeeded.
  if (folder.fd() < 0 && errno == ENOENT && make) {
    std::error_code ec;
    std::filesystem::create_directories(from, ec);
    if (ec) return tl::unexpected(Error::system(ec));
    folder = Folder(::open(from.c_str(), kFolderFlags));
  }
  if (folder.fd() < 0) return tl::unexpected(Error::system(errno));
  // Stops before the last component, which may be missing or of any kind and is only handed back
  // as a name.
  for (std::size_t i = skip; i + 1 < below.size(); ++i) {
    auto next = step(folder.fd(), std::string(below[i]), make);
    if (!next) return tl::unexpected(next.error());
    folder = std::move(*next);
  }
  return Place{std::move(folder), std::string(below.back())};
}

tl::expected<Place, Error> parent_at(int from, const std::string& relative, bool make) {
  auto below = kestrove_core::paths::split(relative).parts;
  if (below.empty() || relative.starts_with('/')) return tl::unexpected(Error::system(EINVAL));
  // openat would take ".." as the folder above and so leave `from`.
  for (std::string_view part : below) {
    if (part == "." || part == "..") return tl::unexpected(Error::system(EINVAL));
  }
  // Folder closes what it holds, so it gets its own duplicate and `from` remains the caller's to
  // close.
  Folder folder(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (folder.fd() < 0) return tl::unexpected(Error::system(errno));
  for (std::size_t i = 0; i + 1 < below.size(); ++i) {
    auto next = step(folder.fd(), std::string(below[i]), make);
    if (!next) return tl::unexpected(next.error());
    folder = std::move(*next);
  }
  return Place{std::move(folder), std::string(below.back())};
}

namespace {

std::string id_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A folder that cannot be examined counts as not matching.
bool is(int fd, const std::string& id) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && id_of(st) == id;
}

// Whether the open folder lies on another device than the recorded id names.
bool other_device(int fd, const std::string& id) {
  struct stat st {};
  // The device is the part before the colon: "2049" in "2049:131".
  return ::fstat(fd, &st) == 0 && id.substr(0, id.find(':')) != std::to_string(st.st_dev);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Lists the root's id first, then one for each folder above the last component, so the word at
// index k belongs to depth k. For "/a/b/c.txt" these are "/", "/a" and "/a/b". The list ends early
// at the first folder that is missing, and parent_checked treats the depths beyond it as not
// recorded.
std::optional<std::string> parent_ids(const std::string& path) {
  if (path.find('\0') != std::string::npos || !path.starts_with('/')) return std::nullopt;
  auto parts = kestrove_core::paths::split(path).parts;
  struct stat st {};
  if (::stat("/", &st) != 0) return std::nullopt;
  std::string out = id_of(st);
  std::string prefix;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    prefix += "/" + std::string(parts[k]);
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    out += " " + id_of(st);
  }
  return out;
}

tl::expected<Place, Error> parent_checked(const std::string& path, const std::string& ids_text,
                                          const std::string& anchor, bool anchor_is_cwd, bool make,
                                          std::string* walked) {
  if (path.find('\0') != std::string::npos) return tl::unexpected(Error::system(EINVAL));
  auto parts = kestrove_core::paths::split(path).parts;
  if (parts.empty() || !path.starts_with('/')) return tl::unexpected(Error::system(EINVAL));
  const std::vector<std::string> ids = words(ids_text);
  const std::size_t anchor_depth = kestrove_core::paths::split(anchor).parts.size();
  // Picks the message by where the way broke: below the anchor, or at or above it, where it
  // matters whether the anchor was the working folder.
  auto moved = [&](std::size_t depth) {
    return Error::text(depth > anchor_depth ? kNotAFolder
                       : anchor_is_cwd      ? kAnchorMoved
                                            : kFolderChanged);
  };
  Folder folder(::open("/", kFolderFlags));
  if (folder.fd() < 0) return tl::unexpected(Error::system(errno));
  // With an empty id list nothing is compared, and the walk then follows no links at all.
  if (!ids.empty() && !is(folder.fd(), ids[0])) return tl::unexpected(moved(0));
  // Collects the ids of the folders really opened, in the form parent_ids writes, so the text can
  // serve as `ids_text` for a later walk. After an error it holds just the part walked so far.
  auto walk = [&](int fd) {
    struct stat st {};
    if (!walked || ::fstat(fd, &st) != 0) return;
    *walked += (walked->empty() ? "" : " ") + id_of(st);
  };
  if (walked) walked->clear();
  walk(folder.fd());
  bool made = false;  // below a folder made by this walk nothing was recorded
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    const std::size_t depth = k + 1;
    const std::string name(parts[k]);
    const bool named = depth <= anchor_depth;
    // With path "/h/w/a/f", anchor "/h/w" and three ids, depths 1 and 2 are named and recorded,
    // while "a" at depth 3 is neither and may not be a link.
    const bool recorded = !made && depth < ids.size();
    int fd = -1;
    // Folders the person named are taken as named, links and all, when the save saw them;
    // nothing unrecorded is ever reached through a link.
    bool followed = named && recorded;
    if (!made) {
      fd = ::openat(folder.fd(), name.c_str(), kFolderFlags | (followed ? 0 : O_NOFOLLOW));
      // A link opened as a folder without following fails with ELOOP or ENOTDIR.
      const int err = errno;
      struct stat st {};
      const bool link = fd < 0 && (err == ELOOP || err == ENOTDIR) && !followed &&
                        ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      // fstatat may have changed errno, and the checks below still need the reason the open
      // failed.
      errno = err;
      if (link) {
        // A linked folder below the named one is followed only where the save followed it.
        if (!recorded) return tl::unexpected(Error::text(kNotAFolder));
        fd = ::openat(folder.fd(), name.c_str(), kFolderFlags);
        followed = true;
      }
    }
    // Once one folder had to be made, the ones below it are made directly without trying to open
    // them first.
    if (fd < 0 && (made || errno == ENOENT)) {
      if (!make) return tl::unexpected(Error::system(ENOENT));
      if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return tl::unexpected(Error::system(errno));
      }
      fd = ::openat(folder.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
      // Also switches off the id comparison for this folder and those below: a new folder has a
      // new id and could not match the recorded one.
      made = true;
      followed = false;
      if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return tl::unexpected(Error::text(kNotAFolder));
        return tl::unexpected(Error::system(errno));
      }
    }
    if (fd < 0) {
      if (errno == ENOTDIR || errno == ELOOP) return tl::unexpected(moved(depth));
      return tl::unexpected(Error::system(errno));
    }
    Folder next(fd);
    // Every recorded folder, below the named one too, must be the one the save saw: a folder
    // swapped for another, or with a file system mounted on it since, leads somewhere else.
    if (recorded && !made && !is(next.fd(), ids[depth])) {
      // A mismatch behind a followed link or in the named part gets the general message. Below
      // that, a different device points to a file system mounted there, and the same device to a
      // replaced folder.
      if (followed || depth <= anchor_depth) return tl::unexpected(moved(depth));
      return tl::unexpected(
          Error::text(other_device(next.fd(), ids[depth]) ? kMountedOn : kFolderChanged));
    }
    // Has to come before the move, which leaves `next` without a descriptor.
    walk(next.fd());
    folder = std::move(next);
  }
  return Place{std::move(folder), std::string(parts.back())};
}

// Removes a file, a link or a whole tree; a name that is already gone counts as success. The look
// does not follow links, so a link is itself deleted and its target left alone.
tl::expected<void, Error> remove(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(Error::system(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // If the folder is swapped for a link after the look, O_NOFOLLOW makes this fail instead of
    // emptying the link's target.
    Folder inside(::openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (inside.fd() < 0) return tl::unexpected(Error::system(errno));
    if (auto emptied = empty_folder(inside.fd()); !emptied) return emptied;
  }
  // A folder needs AT_REMOVEDIR and must be empty by now; a member added since the emptying makes
  // this fail and the error is returned.
  if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    return tl::unexpected(Error::system(errno));
  }
  return {};
}

}  // namespace kestrove::undo::reach
