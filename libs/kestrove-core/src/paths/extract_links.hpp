#pragma once
// Links a command makes for itself (`ln -s ~/.ssh k && cat k/id_rsa`): a path that later walks
// through one reaches where the link leads, so it is judged there too.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "paths/extract_folder.hpp"

namespace kestrove_core::paths::extract {

struct MadeLink {
  std::string at;  // where the link is made, as the command names it, in its folder
  // What it leads to: a symbolic link's text as stored (taken from the link's own folder when
  // relative); for a hard link or `ln -r`, the file as the command names it, in its folder.
  std::string target;
  bool from_link_folder = true;  // a relative `target` is taken from the folder of `at`
  // The paths of the command that made it (indices into the extracted paths): they name the
  // link itself and its target, never a walk through it.
  std::size_t own_first = 0;
  std::size_t own_end = 0;
};

// The links an `ln` command makes, run in `folder`; `is_folder` says whether a destination,
// as the command names it, is an existing folder.
std::vector<MadeLink> links_made(const shell::SimpleCommand& command, const Folder& folder,
                                 const std::function<bool(std::string_view)>& is_folder);

// Adds, for each path whose walk passes one of `links`, a copy of it at the place that walk
// reaches. Made links are taken to exist wherever the path stands in the command: a copy only
// adds a place to judge, so the real file system's answer is never lost.
void follow_made_links(const std::vector<MadeLink>& links, const PathContext& ctx,
                       std::vector<ExtractedPath>& paths);

}  // namespace kestrove_core::paths::extract
