/*
 * Checks path expansion, resolution, caching and thread sharing against real files in a temporary
 * tree. The fixture supplies its own HOME, USER and passwd file, so those tests do not depend on
 * the account that runs them. Most tests walk a table of inputs and wanted results, while the last
 * ones exercise the free path functions and look at device nodes and programs of the machine
 * itself.
 */
#include "kestrove_core/paths/context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "paths/test_tree.hpp"

namespace kestrove_core::paths {
namespace {

using testing::TempTree;

// HOME reached through a symbolic link, a working folder, and a passwd file with comments,
// short lines, a repeated name and a CRLF line.
class PathContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("real/home/u");
    // HOME goes through this link, so an expected path under "real" shows that the link was
    // resolved.
    tree.link("link", tree.path("real"));
    tree.dir("work/sub");
    // Points outside "work", so that "up/.." leads somewhere else than plain text removal of ".."
    // would.
    tree.link("work/up", tree.path("real/home/u"));
    tree.file("passwd",
              "# comment:x:0:0::/nowhere:/bin/sh\n"
              "root:x:0:0:root:/root:/bin/bash\n"
              "u:x:1000:1000::/elsewhere/u:/bin/sh\n"
              "short:x:1\n"
              "nohome:x:5:5::\n"
              "dup:x:1:1::/first:/bin/sh\n"
              "dup:x:2:2::/second:/bin/sh\n"
              "crlf:x:3:3::/crlf/home:/bin/sh\r\n"
              "last:x:4:4::/last/home:/bin/sh");
    env.home = tree.path("link/home/u");
    env.user = "u";
    env.passwd_file = tree.path("passwd");
  }

  // Each call reads the current env and starts with empty caches, so a test can alter env first or
  // ask for a fresh view of the disk.
  PathContext context() const { return PathContext::from_environment(env, tree.path("work")); }
  std::string home() const { return tree.path("real/home/u"); }
  // Compared with resolved paths, so the tests count on tree.path() itself being free of links.
  std::string cwd() const { return tree.path("work"); }

  TempTree tree;
  Environment env;
};

TEST_F(PathContextTest, ResolvesHomeAndWorkingFolder) {
  PathContext ctx = context();
  EXPECT_EQ(ctx.home(), home());
  EXPECT_EQ(ctx.cwd(), cwd());
  // USER maps to the resolved home and wins over the passwd line for the same name.
  EXPECT_EQ(ctx.users().at("u"), home());
  EXPECT_EQ(ctx.users().at("root"), "/root");
  EXPECT_EQ(ctx.users().at("dup"), "/first");
  EXPECT_EQ(ctx.users().at("crlf"), "/crlf/home");
  EXPECT_EQ(ctx.users().at("last"), "/last/home");
  EXPECT_EQ(ctx.users().count("short"), 0u);
  EXPECT_EQ(ctx.users().count("nohome"), 0u);
  // Were comments not skipped, this line would be accepted, as it has seven fields and a home
  // folder.
  EXPECT_EQ(ctx.users().count("# comment"), 0u);
}

TEST_F(PathContextTest, Expand) {
  PathContext ctx = context();
  const std::string h = home();
  // The wanted values for the operators are cut from the real paths: "${PWD/%work/x}" replaces
  // "work" at the end only, hence the four characters taken off.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"tilde alone", "~", h},
      {"tilde slash keeps the separator", "~/", h + "/"},
      {"tilde path", "~/a/b", h + "/a/b"},
      {"absolute remainder replaces", "~//etc", "/etc"},
      {"dollar home", "$HOME/a", h + "/a"},
      {"braced home", "${HOME}/a", h + "/a"},
      {"no word boundary", "$HOMEDIR", h + "DIR"},
      {"home inside the text", "x:$HOME:${HOME}", "x:" + h + ":" + h},
      {"USER wins over passwd", "~u/docs", h + "/docs"},
      {"passwd home as written", "~root", "/root"},
      {"passwd home joined", "~root/x", "/root/x"},
      {"first passwd line wins", "~dup/y", "/first/y"},
      {"CR removed", "~crlf", "/crlf/home"},
      {"tilde in the middle", "a~b/~", "a~b/~"},
      {"the working folder", "$USER/$PWD", "$USER/" + cwd()},
      {"an operator on the home", "${HOME:0}/${HOME%/*}/${HOME##*/}",
       h + "/" + h.substr(0, h.rfind('/')) + "/" + h.substr(h.rfind('/') + 1)},
      {"an operator on the working folder", "${PWD/%work/x}",
       cwd().substr(0, cwd().size() - 4) + "x"},
      {"an operator that cannot be told stays", "${HOME/$x/y}", "${HOME/$x/y}"},
      {"relative stays relative", "a/../b", "a/../b"},
  };
  for (const auto& c : cases) {
    auto got = ctx.expand(c.text);
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  auto unknown = ctx.expand("~nosuchuser/x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "cannot expand home directory for user `nosuchuser`");
  // Both functions begin with expand() and must hand its error on.
  EXPECT_FALSE(ctx.normalize("~nosuchuser"));
  EXPECT_FALSE(ctx.normalize_pattern("~nosuchuser/*"));
}

TEST_F(PathContextTest, Normalize) {
  PathContext ctx = context();
  const std::string h = home();
  const std::string w = cwd();
  // The target is never created, so the link dangles for the whole test.
  tree.link("dangling", tree.path("missing"));
  // For "up/../sub" the walk goes to real/home/u, back to real/home, then to "sub" there. Although
  // work/sub exists, it must not be the answer, which it would be if ".." were removed as text.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"bare name", "x", w + "/x"},
      {"empty is the working folder", "", w},
      {"dot segments", "./a/./b/", w + "/a/b"},
      {"home file", "~/x", h + "/x"},
      {"home with trailing slash", "~/", h},
      {"dotdot past the root", "/a/b/../../../c", "/c"},
      // The kernel takes ".." from where the link points: the parent of the home folder.
      {"dotdot after a link is the target's parent", "up/../sub", tree.path("real/home/sub")},
      {"dotdot inside the link's target", "up/../u/x", h + "/x"},
      {"through a link, missing tail", tree.path("link/home/u/new/file"), h + "/new/file"},
      {"link in the working folder", "up/x", h + "/x"},
      // Writing through a dangling link creates its target.
      {"dangling link names its target", tree.path("dangling/x"), tree.path("missing/x")},
      {"missing folder then dotdot", "new/../up/../u", h},
      {"doubled slashes", tree.path("real//home///u//"), h},
  };
  for (const auto& c : cases) {
    auto got = ctx.normalize(c.text);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(PathContextTest, NormalizePattern) {
  PathContext ctx = context();
  const std::string h = home();
  const std::string w = cwd();
  struct Case {
    std::string pattern;
    std::string want;
  } cases[] = {
      {"**/.env", "**/.env"},
      {"**", "**"},
      {"*", w + "/*"},
      {"*/.env", w + "/*/.env"},
      {"/**/.env", "/**/.env"},
      {"~/x/*", h + "/x/*"},
      {"~/a/../b/[ab]*", h + "/b/[ab]*"},
      // Patterns are never resolved: the link in the working folder stays.
      {"up/*", w + "/up/*"},
      {"{a,b}/./c", w + "/{a,b}/c"},
  };
  for (const auto& c : cases) {
    auto got = ctx.normalize_pattern(c.pattern);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern;
  }
}

TEST_F(PathContextTest, WithoutHome) {
  env.home.reset();
  PathContext ctx = context();
  EXPECT_EQ(ctx.home(), "");
  // "~" expands to the empty home, and joining that to the working folder leaves the working
  // folder.
  EXPECT_EQ(*ctx.normalize("~"), cwd());
  // Joining "x" to an empty home gives the relative "x", which then lands in the working folder.
  EXPECT_EQ(*ctx.normalize("~/x"), cwd() + "/x");
  // Here the variable is replaced by nothing, which leaves "/x", an absolute path, so the result
  // differs from that of "~/x".
  EXPECT_EQ(*ctx.normalize("$HOME/x"), "/x");
}

TEST_F(PathContextTest, UnreadablePasswdOrUserKeepsWhatIsLeft) {
  // One invalid byte makes the reader ignore the whole file, so even the name "root" is missing
  // and only the USER entry remains.
  tree.file("bad-passwd", "root:x:0:0:root:/r\xff:/bin/sh\n");
  env.passwd_file = tree.path("bad-passwd");
  PathContext only_user = context();
  EXPECT_EQ(only_user.users().size(), 1u);
  EXPECT_EQ(only_user.users().at("u"), home());

  env.passwd_file = tree.path("no-such-file");
  // Neither source is usable now: the name is not UTF-8 and the file does not exist.
  env.user = std::string("u\xff");
  PathContext nothing = context();
  EXPECT_TRUE(nothing.users().empty());

  // A FIFO in place of the passwd file is refused without blocking.
  env.user = "u";
  env.passwd_file = tree.path("fifo");
  // An ordinary open for reading would wait here for a writer that never comes, and the test would
  // hang.
  ASSERT_EQ(::mkfifo(env.passwd_file.c_str(), 0600), 0);
  EXPECT_EQ(context().users().size(), 1u);
}

TEST_F(PathContextTest, ResolutionIsCachedForTheContextsLife) {
  tree.dir("a");
  tree.dir("b");
  tree.link("moving", tree.path("a"));
  PathContext ctx = context();
  EXPECT_EQ(*ctx.normalize(tree.path("moving/f")), tree.path("a/f"));
  std::filesystem::remove(tree.path("moving"));
  tree.link("moving", tree.path("b"));
  // The same context still gives the old target, because the written path is found in its cache
  // before the disk is looked at.
  EXPECT_EQ(*ctx.normalize(tree.path("moving/f")), tree.path("a/f"));
  // A new context has empty caches and sees the link as it is now.
  EXPECT_EQ(*context().normalize(tree.path("moving/f")), tree.path("b/f"));
}

// One context shared by 8 threads that normalise and build matchers at once; run under
// ThreadSanitizer as well (-DKESTROVE_TSAN=ON).
TEST_F(PathContextTest, SharedBetweenThreads) {
  PathContext ctx = context();
  const std::vector<std::string> include = {"~/.ssh/id_*", "up/**"};
  const std::vector<std::string> exclude = {"~/.ssh/*.pub"};
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; what is captured by
    // reference outlives the threads, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Gives 50 names, each met four times per thread in 200 rounds, with every thread starting
        // at a different one. Cache hits and insertions therefore mix.
        std::string rel = "sub/f" + std::to_string((i + t) % 50);
        auto n = ctx.normalize(rel);
        if (!n || *n != cwd() + "/" + rel) ++failures;
        // Every round and thread passes equal lists, so they all compete for the same matcher.
        auto m = PathMatcher::create(ctx, include, exclude, true);
        if (!m) {
          ++failures;
          continue;
        }
        auto hit = m->is_match(ctx, "~/.ssh/id_rsa");
        auto miss = m->is_match(ctx, "~/.ssh/id_rsa.pub");
        // Unlike the two paths above, this one changes each round, so new paths keep being judged.
        auto linked = m->is_match(ctx, "up/x" + std::to_string(i));
        if (!hit || !*hit || !miss || *miss || !linked || !*linked) ++failures;
      }
    });
  }
  // Joining first makes the count final and keeps the threads from using locals that are gone.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(LexicalNormalize, Table) {
  // "/../x" and "a/../../b" cover a ".." with nothing left to remove, which is dropped for
  // absolute and relative paths alike.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/../x", "/x"},
      {"a/../../b", "b"},
      {"", ""},
      {".", ""},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"./a", "a"},
      {"/a/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_normalize(c.in), c.want) << c.in;
}

TEST(CanonicalizeExistingPrefix, KeepsWhatCannotBeResolved) {
  TempTree tree;
  tree.dir("d");
  tree.link("l", tree.path("d"));
  EXPECT_EQ(canonicalize_existing_prefix(""), "");
  // No prefix of this relative path resolves, so it comes back as written rather than being made
  // absolute.
  EXPECT_EQ(canonicalize_existing_prefix("no-such-dir-xyz/a"), "no-such-dir-xyz/a");
  EXPECT_EQ(canonicalize_existing_prefix(tree.path("l")), tree.path("d"));
  EXPECT_EQ(canonicalize_existing_prefix(tree.path("l/new/file")), tree.path("d/new/file"));
  // The first "l" leads to "d", ".." to the tree's root, and the second "l" to "d" again, where
  // the missing "x" is added.
  EXPECT_EQ(canonicalize_existing_prefix(tree.path("l/../l/x")), tree.path("d/x"));
  // The length is passed because the text holds a NUL; the result must keep all four bytes.
  EXPECT_EQ(canonicalize_existing_prefix(std::string("/a\0b", 4)), std::string("/a\0b", 4));
}

TEST(Components, JoinNameCompareDisplay) {
  EXPECT_EQ(join("a", ""), "a/");
  EXPECT_EQ(join("", "x"), "x");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  // An absolute second part replaces the first, which expand() relies on for "~//etc".
  EXPECT_EQ(join("/a", "/b"), "/b");
  EXPECT_EQ(file_name("/usr/local/bin/claude/"), "claude");
  EXPECT_EQ(file_name("/"), std::nullopt);
  EXPECT_EQ(file_name("a/.."), std::nullopt);
  EXPECT_EQ(file_name("a/."), "a");
  // Repeated and trailing slashes do not count in the comparison, but a leading "./" does.
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_LT(compare_paths("/a/b", "/a/b/c"), 0);
  EXPECT_LT(compare_paths("/a/B", "/a/b"), 0);
  // By bytes the space (0x20) comes before "/" (0x2F) and the sign would be the opposite; by
  // components, "b" is a prefix of "b c" and sorts first.
  EXPECT_GT(compare_paths("/a/b c", "/a/b/c"), 0);  // component order, not byte order
  // The cut-off sequence of two bytes at the end becomes a single replacement character.
  EXPECT_EQ(display("ok\xff/x\xe2\x82"), "ok\xEF\xBF\xBD/x\xEF\xBF\xBD");
  EXPECT_EQ(display("\xe2\x82\xac"), "\xe2\x82\xac");
  // These bytes would encode a surrogate, which UTF-8 forbids, so each of the three is replaced
  // separately.
  EXPECT_EQ(display("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Disks are told by what their nodes are, links followed; a name that names nothing is for the
// caller to judge.
TEST(PathContextNodes, BlockDevicesAndSystemPrograms) {
  TempTree tree;
  tree.dir("w");
  tree.link("w/null", "/dev/null");
  const PathContext ctx(tree.path("w"), tree.path("w"));
  EXPECT_EQ(ctx.names_block_device("/dev/null"), false);
  EXPECT_EQ(ctx.names_block_device("null"), false);
  EXPECT_EQ(ctx.names_block_device("/dev"), false);
  // A missing node must give nullopt, not the false that existing nodes of other kinds give.
  EXPECT_EQ(ctx.names_block_device("/dev/kestrove-no-such-node"), std::nullopt);
  // With an error code, a /dev that cannot be opened gives an empty loop instead of an exception.
  // On a machine without block devices the check inside is passed over.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (!entry.is_block_file(ec)) continue;
    tree.link("w/disk", entry.path().string());
    EXPECT_EQ(ctx.names_block_device("disk"), true) << entry.path();
    // One device is enough, and a second round would find the link "w/disk" already there and the
    // path already cached in ctx.
    break;
  }

  EXPECT_TRUE(is_system_program("sh"));
  EXPECT_FALSE(is_system_program("kestrove-no-such-program"));
  // None of these is a bare program name: they are empty, name a folder or contain a slash.
  for (const char* odd : {"", ".", "..", "bin/sh", "sh/"})
    EXPECT_FALSE(is_system_program(odd)) << odd;
}

}  // namespace
}  // namespace kestrove_core::paths
