/*
 * Checks that forced pushes which leave their branch unsaid get it written into the command, and
 * that the texts of git's HEAD and gitdir files are read strictly. The push cases parse a command,
 * let name_pushed_branches change the tree in place, then compare the resulting words.
 */
#include "kestrove_core/engine/push.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::engine::push {
namespace {

TEST(Push, ForcePushesNamingNoBranchGetTheBranchTheyPush) {
  struct Case {
    const char* text;
    std::optional<std::string> branch;
    std::vector<std::string> want;  // the git command's argv afterwards
  };
  const std::optional<std::string> none;
  // "main" appears where the branch can't be told: no branch is known, -C points at another folder
  // (so "dev" is ignored), or --all pushes more than one. In "-o ci.skip -f" the word after -o is
  // its value, not a remote, so "dev" is still added.
  const Case cases[] = {
      {"git push --force", "feature/x", {"git", "push", "--force", "feature/x"}},
      {"git push -f origin", "dev", {"git", "push", "-f", "origin", "dev"}},
      {"git push -uf origin", "dev", {"git", "push", "-uf", "origin", "dev"}},
      {"git push --force-with-lease=x origin",
       "dev",
       {"git", "push", "--force-with-lease=x", "origin", "dev"}},
      {"git push -f origin HEAD", "dev", {"git", "push", "-f", "origin", "dev"}},
      {"git push origin +HEAD", "dev", {"git", "push", "origin", "+dev"}},
      {"git push --force", none, {"git", "push", "--force", "main"}},
      {"git -C elsewhere push -f", "dev", {"git", "-C", "elsewhere", "push", "-f", "main"}},
      {"git push -f --all origin", "dev", {"git", "push", "-f", "--all", "origin", "main"}},
      {"git push -o ci.skip -f", "dev", {"git", "push", "-o", "ci.skip", "-f", "dev"}},
      // Named refspecs, pushes without force and other commands stay as written.
      {"git push -f origin feature/y", "dev", {"git", "push", "-f", "origin", "feature/y"}},
      {"git push origin HEAD", "dev", {"git", "push", "origin", "HEAD"}},
      {"git push", none, {"git", "push"}},
      {"git push --follow-tags", none, {"git", "push", "--follow-tags"}},
      {"git pull -f", none, {"git", "pull", "-f"}},
      {"echo git push -f", none, {"echo", "git", "push", "-f"}},
  };
  for (const Case& c : cases) {
    auto tree = shell::parse(c.text);
    ASSERT_TRUE(tree) << c.text;
    // Stands in for reading the branch from disk; an empty optional plays a folder whose branch is
    // unknown.
    name_pushed_branches(*tree, [&] { return c.branch; });
    EXPECT_EQ(tree->simple_commands().front()->argv(), c.want) << c.text;
  }
}

TEST(Push, HeadAndGitFiles) {
  EXPECT_EQ(branch_of_head("ref: refs/heads/main\n"), "main");
  EXPECT_EQ(branch_of_head("ref: refs/heads/feature/x\r\n"), "feature/x");
  EXPECT_EQ(branch_of_head("ref: refs/heads/main"), "main");
  // A bare commit id, as in a detached HEAD, names no branch.
  EXPECT_EQ(branch_of_head("0123456789abcdef0123456789abcdef01234567\n"), std::nullopt);
  EXPECT_EQ(branch_of_head("ref: refs/heads/\n"), std::nullopt);
  // Just one trailing line end is dropped, so the inner newline remains and counts as a control
  // character.
  EXPECT_EQ(branch_of_head("ref: refs/heads/a\nb\n"), std::nullopt);
  EXPECT_EQ(branch_of_head(""), std::nullopt);
  EXPECT_EQ(gitdir_of_file("gitdir: /r/.git/worktrees/w\n", "/w"), "/r/.git/worktrees/w");
  // A relative folder is appended to the base as it stands; the ".." is not collapsed.
  EXPECT_EQ(gitdir_of_file("gitdir: ../.git/modules/m\n", "/r/m"), "/r/m/../.git/modules/m");
  // The prefix includes the space after the colon, so this text doesn't match it.
  EXPECT_EQ(gitdir_of_file("gitdir:\n", "/w"), std::nullopt);
  EXPECT_EQ(gitdir_of_file("something else", "/w"), std::nullopt);
}

}  // namespace
}  // namespace kestrove_core::engine::push
