#pragma once
// The files `git apply` writes: the paths its patch names, as its options place them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::engine::patch {

struct ApplyCall {
  std::vector<std::string> patches;  // patch files; none: the patch comes on standard input
  std::size_t strip = 1;             // -p<n>: leading components taken off each path
  std::string directory;             // --directory=<root>: put in front of each path
  bool unsafe_paths = false;         // --unsafe-paths: paths outside the work tree are applied
  std::string folder;                // git -C <folder>, empty when not given
};

// `command` as a `git apply` that writes the work tree, or nothing (another program or git
// command, or --check, --stat, --cached and the other forms that change no file).
std::optional<ApplyCall> git_apply(const shell::SimpleCommand& command);

// The paths a patch writes (created, changed, deleted, or renamed and copied to), relative to
// where git applies it; those git refuses as outside the work tree are left out unless the
// call allows them.
std::vector<std::string> patch_targets(std::string_view patch, const ApplyCall& call);

}  // namespace kestrove_core::engine::patch
