/*
 * Serves systems other than Linux, where opening a folder watch fails at once with a fixed
 * message.
 */
#if !defined(__linux__)

#include "kestrove_platform/folder_watch.hpp"

namespace kestrove_platform {

// No event source here: callers fall back to polling.
tl::expected<FolderWatch, std::string> FolderWatch::open(const std::vector<std::string>&) {
  return tl::unexpected(std::string("folder watching is not supported on this system"));
}

tl::expected<FolderWatch, std::string> FolderWatch::open_tree(const std::vector<std::string>&,
                                                              SkipFolder) {
  return tl::unexpected(std::string("folder watching is not supported on this system"));
}

// Both ways of opening fail here, so callers get no watch to wait on; the same error is returned
// at once, whatever the timeout.
tl::expected<FolderWatch::Batch, std::string> FolderWatch::next(
    std::optional<std::chrono::milliseconds>) {
  return tl::unexpected(std::string("folder watching is not supported on this system"));
}

}  // namespace kestrove_platform

#endif
