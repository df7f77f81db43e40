#pragma once
// Change events for the entries of a few folders, or of whole trees: inotify on Linux,
// standing in for the FSEvents streams of macOS. Events name paths only; what changed is for
// the caller to find out.

#include <chrono>
#include <functional>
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

  // Tells whether a folder of a tree is left out (not watched, not entered), given its path
  // relative to the tree's root ("a/b") and its full path.
  using SkipFolder = std::function<bool(const std::string& relative, const std::string& path)>;

  // Watches each root with every folder below it (links are not followed; folders `skip`
  // names are left out). A folder made or moved in later is watched too, and its entries
  // (made before its watch was in place) are reported with it. Fails with the system's error
  // text, naming the folder, when a folder of a tree cannot be watched (the system's limit of
  // watches included); a folder that vanishes while the trees are walked is passed over.
  static tl::expected<FolderWatch, std::string> open_tree(const std::vector<std::string>& roots,
                                                          SkipFolder skip);

  struct Batch {
    // The changed entries as folder + "/" + name, in the order the events came; an entry
    // changed several times appears several times.
    std::vector<std::string> paths;
    // Events were dropped: any entry of any folder may have changed.
    bool overflowed = false;
  };

  // Waits for events (without a time-out: for ever) and returns what has come. An empty batch
  // means the time-out passed. Fails once a watched folder is removed, renamed or unmounted:
  // its later changes could not be seen. In a tree only a root counts so; the same failure
  // comes when a new folder of a tree cannot be watched.
  tl::expected<Batch, std::string> next(std::optional<std::chrono::milliseconds> timeout = {});

 private:
  FolderWatch() = default;

  struct Watched {
    std::string path;
    std::string relative;  // below its tree's root ("" for a root and in plain watches)
    bool root = true;
  };
  // Watches `path` and, in a tree, every folder below it; new paths found go to `found`.
  tl::expected<void, std::string> add_tree(const std::string& path, const std::string& relative,
                                           bool root, std::vector<std::string>* found);
  void forget_below(const std::string& path);

  UniqueFd fd_;
  bool tree_ = false;
  SkipFolder skip_;
  std::map<int, Watched> folders_;   // watch descriptor to folder
  std::optional<std::string> lost_;  // why the watch ended, reported by `next`
};

}  // namespace kestrove_platform
