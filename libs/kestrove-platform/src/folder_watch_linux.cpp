/*
 * Reports changed paths in folders by means of inotify, either for a flat list of folders or for
 * whole trees. Opening registers a watch per folder and records its descriptor in folders_, which
 * next() uses to turn each event back into a path. In tree mode next() also keeps that map in step
 * with the disk, adding folders that appear and dropping those that leave. Losing a root, or
 * failing to watch a new subfolder, ends the watch for good through lost_.
 */
#if defined(__linux__)

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrove_platform/folder_watch.hpp"

namespace kestrove_platform {

namespace {

// Every way an entry's content, times, mode or existence can change.
constexpr std::uint32_t kEntryEvents =
    IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The folder itself going away ends what the watch can see.
constexpr std::uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

// Avoids a doubled slash: "/b/" and "z" give "/b/z", as do "/b" and "z".
std::string entry_path(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string child_relative(const std::string& relative, const char* name) {
  return relative.empty() ? std::string(name) : relative + "/" + name;
}

// The character after the prefix must be a separator: "/a/b" covers "/a/b/c" but not "/a/bc".
bool within(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          (folder.back() == '/' || path[folder.size()] == '/'));
}

}  // namespace

tl::expected<FolderWatch, std::string> FolderWatch::open(const std::vector<std::string>& folders) {
  FolderWatch watch;
  watch.fd_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.fd_) return tl::unexpected(std::string("inotify: ") + std::strerror(errno));
  for (const std::string& folder : folders) {
    int wd = ::inotify_add_watch(watch.fd_.get(), folder.c_str(),
                                 kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return tl::unexpected("cannot watch " + folder + ": " + std::strerror(errno));
    // inotify gives the same descriptor for the same directory, so if a folder is listed twice the
    // later spelling replaces the earlier one.
    watch.folders_[wd] = {folder, "", true};
  }
  return watch;
}

tl::expected<FolderWatch, std::string> FolderWatch::open_tree(const std::vector<std::string>& roots,
                                                              SkipFolder skip) {
  FolderWatch watch;
  watch.tree_ = true;
  watch.skip_ = std::move(skip);
  watch.fd_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.fd_) return tl::unexpected(std::string("inotify: ") + std::strerror(errno));
  for (const std::string& root : roots) {
    if (auto added = watch.add_tree(root, "", true, nullptr); !added) {
      return tl::unexpected(added.error());
    }
  }
  return watch;
}

// Watches a folder, then lists it, then recurses. The watch has to come before the listing: an
// entry made in between is then seen by one or the other, perhaps by both, whereas the reverse
// order could miss it. When found is given, it collects each entry met, so that content older than
// the watch is still reported.
tl::expected<void, std::string> FolderWatch::add_tree(const std::string& path,
                                                      const std::string& relative, bool root,
                                                      std::vector<std::string>* found) {
  // IN_DONT_FOLLOW: a link to a folder is an entry, not a folder of the tree.
  int wd = ::inotify_add_watch(
      fd_.get(), path.c_str(),
      kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) {
    // A folder that went away (or was swapped for something else) before it could be watched
    // has nothing left to watch; a root must be there.
    if (!root && (errno == ENOENT || errno == ENOTDIR)) return {};
    return tl::unexpected("cannot watch " + path + ": " + std::strerror(errno));
  }
  folders_[wd] = {path, relative, root};
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return {};  // unlistable: its own events still come
  // Subfolders are gathered first so that the directory is closed before recursing; a deep tree
  // then holds one listing open at a time.
  std::vector<std::pair<std::string, std::string>> subfolders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = entry_path(path, entry->d_name);
    if (found) found->push_back(child);
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not fill in the entry type, so it is looked up, without following
    // links.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folder) continue;
    std::string rel = child_relative(relative, entry->d_name);
    // A skipped folder is already in found: it is reported as an entry, but nothing below it is
    // watched.
    if (skip_ && skip_(rel, child)) continue;
    subfolders.emplace_back(std::move(child), std::move(rel));
  }
  ::closedir(dir);
  for (const auto& [child, rel] : subfolders) {
    if (auto added = add_tree(child, rel, false, found); !added) return added;
  }
  return {};
}

// Roots are spared, since the caller asked for them by name. Removing a watch queues an IN_IGNORED
// event, which next() passes over because the descriptor is no longer in folders_.
void FolderWatch::forget_below(const std::string& path) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (!it->second.root && within(it->second.path, path)) {
      ::inotify_rm_watch(fd_.get(), it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

// Waits up to timeout, or without limit when there is none, then drains all queued events into one
// batch. An empty batch means a timeout or an interrupting signal, not an error. A path appears
// once per event, so duplicates are normal.
tl::expected<FolderWatch::Batch, std::string> FolderWatch::next(
    std::optional<std::chrono::milliseconds> timeout) {
  if (lost_) return tl::unexpected(*lost_);
  Batch batch;
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, timeout ? static_cast<int>(timeout->count()) : -1);
  if (ready < 0) {
    if (errno == EINTR) return batch;
    return tl::unexpected(std::string("inotify: ") + std::strerror(errno));
  }
  if (ready == 0) return batch;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor is non-blocking, so EAGAIN marks an empty queue and is the normal way out
      // of the loop.
      if (errno == EAGAIN) break;
      return tl::unexpected(std::string("inotify: ") + std::strerror(errno));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length because the name is part of them. The offset moves on before any
      // continue, or the loop would stay on one event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The kernel dropped events, so the batch's paths are incomplete. Such an event belongs to
      // no folder and has to be handled before the lookup.
      if (event->mask & IN_Q_OVERFLOW) {
        batch.overflowed = true;
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      // A copy, because forget_below and add_tree change folders_ while these values are still in
      // use.
      const Watched watched = folder->second;
      if (event->len > 0 && (event->mask & kEntryEvents)) {
        std::string path = entry_path(watched.path, event->name);
        batch.paths.push_back(path);
        if (tree_ && (event->mask & IN_ISDIR)) {
          // A folder moved away keeps its watches under its old names: drop them. A folder
          // made or moved in is watched, with what it already holds.
          if (event->mask & IN_MOVED_FROM) forget_below(path);
          std::string rel = child_relative(watched.relative, event->name);
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && !(skip_ && skip_(rel, path))) {
            if (auto added = add_tree(path, rel, false, &batch.paths); !added && !lost_) {
              lost_ = added.error();
            }
          }
        }
      }
      if (event->mask & kFolderEvents) {
        if (watched.root) {
          // The first reason is kept, as one removal can raise several of these events.
          if (!lost_) lost_ = "watched folder " + watched.path + " is gone";
        } else if (event->mask & IN_IGNORED) {
          folders_.erase(event->wd);  // a folder of a tree went away
        }
      }
    }
  }
  // What came before the loss is delivered first; the loss itself on the next call.
  if (lost_ && batch.paths.empty() && !batch.overflowed) return tl::unexpected(*lost_);
  return batch;
}

}  // namespace kestrove_platform

#endif
