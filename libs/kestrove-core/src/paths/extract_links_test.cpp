#include "paths/extract_links.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/shell/parse.hpp"
#include "paths/test_tree.hpp"

namespace kestrove_core::paths::extract {
namespace {

// A home with a key and a workspace inside it; "H" and "W" in the expected paths stand for
// them.
class MadeLinks : public ::testing::Test {
 protected:
  MadeLinks() {
    tree_.dir("home/.ssh");
    tree_.file("home/.ssh/id_rsa", "k");
    tree_.dir("home/ws/build/out");
    tree_.dir("home/ws/d");
  }

  // The paths found with the links the command makes that are not found without them, as
  // "path:access:program" (" -> " and the rules' path for a folder's contents).
  std::vector<std::string> added(std::string_view command) const {
    const PathContext ctx(home(), home() + "/ws");
    auto tree = shell::parse(command);
    EXPECT_TRUE(tree) << command;
    if (!tree) return {};
    const FolderTest is_folder = [&](std::string_view p) { return ctx.names_folder(p); };
    const std::size_t plain = extract_paths(*tree, is_folder).size();
    const std::vector<ExtractedPath> all = extract_paths(*tree, is_folder, &ctx);
    std::vector<std::string> out;
    for (std::size_t i = plain; i < all.size(); ++i) {
      const ExtractedPath& p = all[i];
      std::string text = p.path + (p.folder_contents ? " -> " + rule_path(p) : "") + ":" +
                         std::string(policy::schema::name(p.access)) + ":" +
                         p.program.value_or("-");
      for (const auto& [from, to] :
           {std::pair{home() + "/ws", std::string("W")}, std::pair{home(), std::string("H")}}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
          text.replace(at, from.size(), to);
        }
      }
      out.push_back(text);
    }
    return out;
  }

  std::string home() const { return tree_.path("home"); }

  testing::TempTree tree_;
};

TEST_F(MadeLinks, PathsThroughThemAreAlsoWhereTheyLead) {
  using V = std::vector<std::string>;
  const struct {
    const char* command;
    V want;
  } cases[] = {
      {"ln -s ~/.ssh k && cat k/id_rsa", {"H/.ssh/id_rsa:read:cat"}},
      {"ln -s ~ hh && rm -rf hh/", {"H:delete:rm"}},
      {"ln -sf ~ hh; rm -rf hh/*", {"H/* -> H:delete:rm"}},
      {"ln -s ~ hh && cd hh && rm -rf .", {"H:delete:rm"}},
      {"ln -s ~/.ssh k && env -C k cat id_rsa", {"H/.ssh/id_rsa:read:cat"}},
      {"ln -s ~/.ssh k; echo x >> k/authorized_keys", {"H/.ssh/authorized_keys:write:-"}},
      // A relative target is taken from the link's folder; a hard link names its file.
      {"ln -s ../.ssh s && cat s/id_rsa", {"H/.ssh/id_rsa:read:cat"}},
      {"ln ~/.ssh/id_rsa copy; cat copy", {"H/.ssh/id_rsa:read:cat"}},
      // Into a folder, with -t, and through a link made before.
      {"ln -s ~/.ssh d && cat d/.ssh/id_rsa", {"H/.ssh/id_rsa:read:cat"}},
      {"ln -st d ~/.ssh && cat d/.ssh/id_rsa", {"H/.ssh/id_rsa:read:cat"}},
      {"ln -s ~ a && ln -s a/.ssh b && cat b/id_rsa", {"H/.ssh:copy:ln", "H/.ssh/id_rsa:read:cat"}},
      // Used before it is made in the text: a background job may still run after it.
      {"(sleep 1; cat k/id_rsa) & ln -s ~/.ssh k", {"H/.ssh/id_rsa:read:cat"}},
      // The link's own name is the link, not the walk through it.
      {"ln -s ~/.ssh k", {}},
      {"ln -s build/out latest && ls latest", {"W/build/out:read:ls"}},
      {"cat k/id_rsa", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(added(c.command), c.want) << c.command;
}

}  // namespace
}  // namespace kestrove_core::paths::extract
