#pragma once
// Change events for the entries of a few folders (not their sub-folders): inotify on Linux,
// standing in for the FSEvents streams of macOS. Events name paths only; what changed is for
// the caller to find out.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_platform {

class FolderWatch {
 public:
  // Watches every folder of `folders` (each must exist and be a folder). Fails with the
  // system's error text, naming the folder, when one cannot be watched.
  static tl::expected<FolderWatch, std::string> open(const std::vector<std::string>& folders);

  struct Batch {
    // The changed entries as folder + "/" + name, in the order the events came; an entry
    // changed several times appears several times.
    std::vector<std::string> paths;
    // Events were dropped: any entry of any folder may have changed.
    bool overflowed = false;
  };

  // Waits for events (without a time-out: for ever) and returns what has come. An empty batch
  // means the time-out passed. Fails once a watched folder is removed, renamed or unmounted:
  // its later changes could not be seen.
  tl::expected<Batch, std::string> next(std::optional<std::chrono::milliseconds> timeout = {});

 private:
  FolderWatch() = default;

  UniqueFd fd_;
  std::map<int, std::string> folders_;  // watch descriptor to folder
  std::optional<std::string> lost_;     // the folder that went away, reported by `next`
};

}  // namespace kestrove_platform
