#if defined(__linux__)

#include <poll.h>
#include <sys/inotify.h>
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

std::string entry_path(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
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
    watch.folders_[wd] = folder;
  }
  return watch;
}

tl::expected<FolderWatch::Batch, std::string> FolderWatch::next(
    std::optional<std::chrono::milliseconds> timeout) {
  if (lost_) return tl::unexpected("watched folder " + *lost_ + " is gone");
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
      if (errno == EAGAIN) break;
      return tl::unexpected(std::string("inotify: ") + std::strerror(errno));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        batch.overflowed = true;
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      if (event->len > 0 && (event->mask & kEntryEvents)) {
        batch.paths.push_back(entry_path(folder->second, event->name));
      }
      if ((event->mask & kFolderEvents) && !lost_) lost_ = folder->second;
    }
  }
  // What came before the loss is delivered first; the loss itself on the next call.
  if (lost_ && batch.paths.empty() && !batch.overflowed) {
    return tl::unexpected("watched folder " + *lost_ + " is gone");
  }
  return batch;
}

}  // namespace kestrove_platform

#endif
