#pragma once
// A force push that names no branch pushes the branch checked out in the working folder. The
// rules only see the words of the command, so that branch is written in as the push's refspec
// before they are matched.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::engine::push {

// The stand-in refspec for a force push whose branch could not be read: judged as the most
// protected branch, so the person is asked.
inline constexpr std::string_view kUnknownBranch = "main";

// Adds the pushed branch to every `git push` of `tree` that forces (--force, --force-with-lease,
// -f alone or in a cluster, or a "+" refspec) and names no refspec; "HEAD" as a refspec stands
// for the branch too. `branch` is the working folder's current branch, or nothing when it could
// not be read (a detached HEAD, no repository, git -C elsewhere), in which case kUnknownBranch
// stands in. Pushes of every branch (--all, --mirror) name kUnknownBranch as well. `branch` is
// asked at most once, and only when the tree holds a push: reading it touches the file system.
using BranchSource = std::function<std::optional<std::string>()>;
void name_pushed_branches(shell::CommandTree& tree, const BranchSource& branch);

// The branch a repository's HEAD file names ("ref: refs/heads/NAME"), or nothing for a detached
// HEAD or text that is not such a line.
std::optional<std::string> branch_of_head(std::string_view head);

// The folder a ".git" file points to ("gitdir: PATH", as in linked worktrees and submodules),
// taken against `base` when relative; nothing for other text.
std::optional<std::string> gitdir_of_file(std::string_view text, std::string_view base);

}  // namespace kestrove_core::engine::push
