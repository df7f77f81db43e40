/*
 * Checks resolve_path first against an in-memory table of entries, then against real folders and
 * links on disk through lookup_entry. Each test builds its own tree, hands its lookup to
 * resolve_path, and compares the resulting string or the error. Since the walk starts at "/", a
 * tree must list the parent folders too: below an unlisted one, nothing is looked up and links go
 * unseen.
 */
#include "kestrove_core/paths/resolve.hpp"

#include <gtest/gtest.h>

#include <map>

#include "paths/test_tree.hpp"

namespace kestrove_core::paths {
namespace {

// A file system as a table: folders, files and links by absolute path; the rest is missing.
struct FakeTree {
  std::map<std::string, Entry> entries;
  FakeTree& dir(const std::string& p) {
    entries[p] = {Entry::Kind::Folder, {}};
    return *this;
  }
  FakeTree& file(const std::string& p) {
    entries[p] = {Entry::Kind::Other, {}};
    return *this;
  }
  FakeTree& link(const std::string& p, const std::string& target) {
    entries[p] = {Entry::Kind::Link, target};
    return *this;
  }
  // The returned function holds a pointer to this tree, so the tree must outlive it. An unlisted
  // path yields a default Entry, which counts as Missing.
  EntryLookup lookup() const {
    return [this](const std::string& p) {
      auto it = entries.find(p);
      return it == entries.end() ? Entry{} : it->second;
    };
  }
};

TEST(ResolvePath, WalksAsTheKernelDoes) {
  FakeTree fs;
  fs.dir("/home")
      .dir("/home/u")
      .dir("/home/u/.config")
      .dir("/home/u/.ssh")
      .file("/home/u/.ssh/id_rsa");
  fs.dir("/home/u/ws").dir("/home/u/ws/src").file("/home/u/ws/README.md");
  fs.link("/home/u/ws/cfg", "/home/u/.config");
  fs.link("/home/u/ws/lnsrc", "src");
  // Relative targets are walked from the folder holding the link: a/x becomes b/x, c/x, then
  // ../.config/x, and ends at /home/u/.config/x.
  fs.link("/home/u/ws/a", "b").link("/home/u/ws/b", "c").link("/home/u/ws/c", "../.config");
  fs.link("/home/u/ws/root", "/");
  fs.link("/home/u/ws/loop1", "loop2").link("/home/u/ws/loop2", "loop1");
  // Following this link puts two parts in place of one, so the walk would never run dry; the count
  // of links is what ends it.
  fs.link("/home/u/ws/self", "self/x");
  fs.link("/home/u/ws/dangling", "/home/u/.bashrc");
  fs.link("/home/u/ws/gone", "nowhere/deeper");
  struct Case {
    const char* name;
    const char* path;
    const char* want;
  } cases[] = {
      {"dotdot after a link is the target's parent", "/home/u/ws/cfg/../.ssh/id_rsa",
       "/home/u/.ssh/id_rsa"},
      {"link inside the workspace, then dotdot", "/home/u/ws/lnsrc/../README.md",
       "/home/u/ws/README.md"},
      {"plain dotdot", "/home/u/ws/src/../README.md", "/home/u/ws/README.md"},
      {"chain of links", "/home/u/ws/a/x", "/home/u/.config/x"},
      {"chain of links, then dotdot", "/home/u/ws/a/../.ssh", "/home/u/.ssh"},
      {"link to the root", "/home/u/ws/root/etc/passwd", "/etc/passwd"},
      {"dotdot past the root after a link", "/home/u/ws/root/../../etc", "/etc"},
      {"dotdot past the root", "/../../home/u/../u/ws", "/home/u/ws"},
      {"dangling link names its target", "/home/u/ws/dangling", "/home/u/.bashrc"},
      {"dangling relative link", "/home/u/ws/gone/f", "/home/u/ws/nowhere/deeper/f"},
      {"missing tail taken as written", "/home/u/ws/new/dir/f", "/home/u/ws/new/dir/f"},
      {"dotdot takes a missing folder away, then links count again",
       "/home/u/ws/new/../cfg/../.ssh", "/home/u/.ssh"},
      {"dotdot inside the missing tail", "/home/u/ws/new/a/../b", "/home/u/ws/new/b"},
      {"name after a file is missing", "/home/u/ws/README.md/x", "/home/u/ws/README.md/x"},
      {"dots and doubled slashes", "//home/./u//ws/./src/", "/home/u/ws/src"},
      {"the root", "/", "/"},
  };
  for (const auto& c : cases) {
    auto got = resolve_path(c.path, fs.lookup());
    // Stops the test here, since reading *got from an error result would be undefined.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // In loop1/../x the loop is met before the "..", so the ".." cannot cancel it.
  for (const char* looping : {"/home/u/ws/loop1", "/home/u/ws/loop1/../x", "/home/u/ws/self"}) {
    auto loop = resolve_path(looping, fs.lookup());
    ASSERT_FALSE(loop) << looping;
    EXPECT_EQ(loop.error().to_string(),
              std::string("too many levels of symbolic links in `") + looping + "`");
  }

  // Acting on the link itself (unlink, rename) leaves the last one unresolved; a link on the
  // way is still followed.
  EXPECT_EQ(*resolve_path("/home/u/ws/cfg", fs.lookup(), false), "/home/u/ws/cfg");
  // A trailing slash overrides the false and follows the last link.
  EXPECT_EQ(*resolve_path("/home/u/ws/cfg/", fs.lookup(), false), "/home/u/.config");
  EXPECT_EQ(*resolve_path("/home/u/ws/cfg/.", fs.lookup(), false), "/home/u/.config");
  // The first cfg leads to /home/u/.config, ".." goes back to /home/u, and the second cfg, being
  // last, stays a link.
  EXPECT_EQ(*resolve_path("/home/u/ws/cfg/../ws/cfg", fs.lookup(), false), "/home/u/ws/cfg");
  EXPECT_EQ(*resolve_path("/home/u/ws/cfg/../Documents", fs.lookup(), false), "/home/u/Documents");
}

TEST(ResolvePath, FortyLinksAreFollowedAndOneMoreIsALoop) {
  FakeTree fs;
  fs.dir("/d");
  // Makes l0 to l40, where l40 points to /d. From l1 the walk follows 40 links, from l0 it follows
  // 41.
  for (int i = 0; i < 41; ++i) {
    fs.link("/l" + std::to_string(i), i == 40 ? "/d" : "/l" + std::to_string(i + 1));
  }
  EXPECT_EQ(*resolve_path("/l1/x", fs.lookup()), "/d/x");
  EXPECT_FALSE(resolve_path("/l0/x", fs.lookup()));
}

TEST(ResolvePath, RealFileSystem) {
  testing::TempTree tree;
  tree.dir("home/.ssh");
  tree.dir("ws");
  tree.link("ws/cfg", tree.path("home"));
  tree.link("ws/loop", "loop");
  // The file id is never created, so it is appended as written.
  EXPECT_EQ(*resolve_path(tree.path("ws/cfg/../home/.ssh/id"), lookup_entry),
            tree.path("home/.ssh/id"));
  EXPECT_EQ(lookup_entry(tree.path("ws/cfg")).target, tree.path("home"));
  EXPECT_EQ(lookup_entry(tree.path("ws")).kind, Entry::Kind::Folder);
  EXPECT_EQ(lookup_entry(tree.path("none")).kind, Entry::Kind::Missing);
  // The explicit length keeps the NUL inside the string; without it the name would end at "/a".
  EXPECT_EQ(lookup_entry(std::string("/a\0b", 4)).kind, Entry::Kind::Missing);
  EXPECT_FALSE(resolve_path(tree.path("ws/loop/x"), lookup_entry));
}

}  // namespace
}  // namespace kestrove_core::paths
