/*
 * Runs the matcher against a real temporary tree in which "tmp" is a link to "tmp-real", so one
 * file has a resolved and a written path that differ. Matchers are created through a context,
 * which also holds the cache and the kept answers, so repeating a call within a test exercises
 * those as well as the regexes.
 */
#include "kestrove_core/paths/matcher.hpp"

#include <gtest/gtest.h>

#include "paths/test_tree.hpp"

namespace kestrove_core::paths {
namespace {

using testing::TempTree;
using List = std::vector<std::string>;

class PathMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("home/.ssh");
    tree.dir("tmp-real/s");
    tree.link("tmp", tree.path("tmp-real"));
    tree.dir("work");
  }
  // Home and working folder both lie inside the tree, so "~" and relative patterns do not depend
  // on who runs the tests.
  PathContext context() const {
    Environment env{tree.path("home"), "me", tree.path("no-passwd")};
    return PathContext::from_environment(env, tree.path("work"));
  }
  // A failure to create or to match is recorded as a test failure before false is returned, so it
  // cannot pass for a plain "no match".
  bool match(const PathContext& ctx, const List& include, const List& exclude,
             const std::string& path, bool ci = false) {
    auto m = PathMatcher::create(ctx, include, exclude, ci);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    if (!m) return false;
    auto hit = m->is_match(ctx, path);
    EXPECT_TRUE(hit) << (hit ? "" : hit.error().to_string());
    return hit && *hit;
  }

  TempTree tree;
};

// "id_rsa.pub" matches both lists and the exclude wins; "sub/id_rsa" misses because "*" stops at
// "/".
TEST_F(PathMatcherTest, IncludeExcludeAndCase) {
  PathContext ctx = context();
  const List inc = {"~/.ssh/id_*"};
  const List exc = {"~/.ssh/*.pub"};
  struct Case {
    std::string path;
    bool ci;
    bool want;
  } cases[] = {
      {"~/.ssh/id_rsa", false, true},       {tree.path("home/.ssh/id_ed25519"), false, true},
      {"~/.ssh/id_rsa.pub", false, false},  {"~/.ssh/sub/id_rsa", false, false},
      {"~/.SSH/ID_RSA", false, false},      {"~/.SSH/ID_RSA", true, true},
      {"~/.ssh/../.ssh/id_x", false, true}, {"~/.ssh/id_\xff", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(match(ctx, inc, exc, c.path, c.ci), c.want) << c.path;
}

TEST_F(PathMatcherTest, ResolvedOrLexicalForm) {
  PathContext ctx = context();
  const std::string link = tree.path("tmp");
  const std::string real = tree.path("tmp-real");
  EXPECT_TRUE(match(ctx, {link + "/**"}, {}, link + "/a"));  // lexical form
  EXPECT_TRUE(match(ctx, {real + "/**"}, {}, link + "/a"));  // resolved form
  // The resolved "tmp-real/s/a" is not under the include, and the written "tmp/s/a" is not under
  // the exclude, so the written form matches. Below, the exclude is spelled through the link too
  // and removes it.
  EXPECT_TRUE(match(ctx, {link + "/**"}, {real + "/s/**"}, link + "/s/a"));
  EXPECT_FALSE(match(ctx, {link + "/**"}, {link + "/s/**"}, link + "/s/a"));
  EXPECT_FALSE(match(ctx, {link + "/**"}, {}, tree.path("elsewhere")));
  // Relative patterns and "**" in the middle of a component.
  EXPECT_TRUE(match(ctx, {"a**b"}, {}, "axyb"));
  EXPECT_FALSE(match(ctx, {"a**b"}, {}, "ax/yb"));
  EXPECT_TRUE(match(ctx, {"**/.env"}, {}, "deep/er/.env"));
}

// Excluding "**" changes nothing here, as the exclude list is not consulted without an include
// hit.
TEST_F(PathMatcherTest, EmptyIncludeNeverMatches) {
  PathContext ctx = context();
  EXPECT_FALSE(match(ctx, {}, {}, "~/.ssh/id_rsa"));
  EXPECT_FALSE(match(ctx, {}, {"**"}, "/"));
}

TEST_F(PathMatcherTest, ErrorsNameThePatternAndAreNotCached) {
  PathContext ctx = context();
  const List bad = {"~/ok", "~/[unclosed"};
  // The second attempt would show a failure that the first one had left in the cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto m = PathMatcher::create(ctx, bad, {}, true);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().to_string(),
              "invalid path glob `~/[unclosed`: unclosed character class; missing ']'");
    EXPECT_FALSE(ctx.cached_matcher({bad, {}, true}));
  }
  auto user = PathMatcher::create(ctx, {}, List{"~nosuchuser/x"}, true);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().to_string(), "cannot expand home directory for user `nosuchuser`");

  // A path naming an unknown user fails the match the same way.
  auto m = PathMatcher::create(ctx, List{"**"}, {}, true);
  ASSERT_TRUE(m);
  // "**" names no user, so creation succeeds and the error comes from normalizing the path.
  auto hit = m->is_match(ctx, "~nosuchuser/x");
  ASSERT_FALSE(hit);
  EXPECT_EQ(hit.error().kind, PathError::Kind::UnknownUser);
}

TEST_F(PathMatcherTest, CacheKeyIsTheListsInOrder) {
  PathContext ctx = context();
  const List ab = {"~/a", "~/b"};
  const List ba = {"~/b", "~/a"};
  ASSERT_TRUE(PathMatcher::create(ctx, ab, {}, true));
  EXPECT_TRUE(ctx.cached_matcher({ab, {}, true}));
  // Has to run before the reversed list is created below. Both orders accept the same paths, yet
  // each has its own entry, as does each case setting.
  EXPECT_FALSE(ctx.cached_matcher({ba, {}, true}));
  EXPECT_FALSE(ctx.cached_matcher({ab, {}, false}));
  ASSERT_TRUE(PathMatcher::create(ctx, ba, {}, true));
  EXPECT_TRUE(ctx.cached_matcher({ba, {}, true}));
}

// Answers are kept per compiled matcher and per context: a path asked again, of another
// matcher or in another context, gets that matcher's and that context's own answer.
TEST_F(PathMatcherTest, KeptAnswersBelongToTheirMatcherAndContext) {
  PathContext ctx = context();
  const List ssh = {"~/.ssh/**"};
  // The second round asks what the first has already answered; an answer kept by path alone would
  // mix up the three matchers.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(match(ctx, ssh, {}, "~/.ssh/id"));
    EXPECT_FALSE(match(ctx, {"~/other/**"}, {}, "~/.ssh/id"));
    EXPECT_FALSE(match(ctx, ssh, {"~/.ssh/id"}, "~/.ssh/id"));
  }
  auto m = PathMatcher::create(ctx, ssh, {}, false);
  ASSERT_TRUE(m);
  // "~" now leads to the work folder, while the pattern in `m` was expanded with the first
  // context's home, so the same text misses.
  PathContext elsewhere(tree.path("work"), tree.path("work"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(m->is_match(ctx, "~/.ssh/id"), true);
    EXPECT_EQ(m->is_match(elsewhere, "~/.ssh/id"), false);
  }
}

}  // namespace
}  // namespace kestrove_core::paths
