/*
 * Waits until a descriptor opened without write access to the path is closed, which counts as a
 * read even if no byte was taken. False means alike that the limit passed, the file was deleted or
 * moved, or a call failed. The watch starts inside the call, so an earlier read goes unseen.
 */
#if defined(__linux__)

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrove_platform/read_watch.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

bool wait_for_read(const std::string& path, std::chrono::milliseconds limit) {
  UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return false;
  if (::inotify_add_watch(fd.get(), path.c_str(),
                          IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW) < 0) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // poll takes a negative timeout as endless, so a spent limit must end here; 0.4 ms left
    // truncates to 0 and ends too.
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      if (event.mask & IN_CLOSE_NOWRITE) return true;
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return false;
      // Records vary in size: len counts the name bytes after the fixed part.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace kestrove_platform

#endif
