/*
 * Checks both steps of reading a git apply command: which command lines yield an ApplyCall, and
 * which files a patch then names under that call's options. Commands go through the real shell
 * parser, so the cases are written as a user would type them.
 */
#include "kestrove_core/engine/patch_targets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::engine::patch {
namespace {

// Gives nothing both when git_apply declines and when the root is no simple command; a failed
// parse is also reported as a test failure.
std::optional<ApplyCall> call_of(std::string_view text) {
  auto tree = shell::parse(text);
  EXPECT_TRUE(tree) << text;
  const auto* c = tree ? std::get_if<shell::SimpleCommand>(&tree->root.value) : nullptr;
  if (c == nullptr) return std::nullopt;
  return git_apply(*c);
}

// Covers an edit, a pure rename with no "---" or "+++" lines, and a deletion whose old path
// carries a time stamp and whose new path is /dev/null.
constexpr std::string_view kPatch =
    "diff --git a/src/x.c b/src/x.c\n"
    "--- a/src/x.c\n"
    "+++ b/src/x.c\n"
    "@@ -1 +1 @@\n"
    "-a\n"
    "+b\n"
    "diff --git a/old.txt b/new.txt\n"
    "rename from old.txt\n"
    "rename to new.txt\n"
    "diff --git a/gone b/gone\n"
    "--- a/gone\t2024-01-01 00:00:00\n"
    "+++ /dev/null\n";

TEST(GitApply, TargetsAsTheOptionsPlaceThem) {
  struct Case {
    const char* command;
    std::string_view patch;
    std::vector<std::string> want;
  };
  // With the default strip, "/etc/passwd" loses just its leading slash and lands inside the tree
  // as "etc/passwd"; -p0 keeps it absolute, so it is listed only with --unsafe-paths.
  const Case cases[] = {
      {"git apply p.diff", kPatch, {"src/x.c", "new.txt", "gone"}},
      {"git apply -p2 p.diff", kPatch, {"x.c", "new.txt"}},
      {"git apply --directory=sub p.diff", kPatch, {"sub/src/x.c", "sub/new.txt", "sub/gone"}},
      {"git apply --directory=../.. p.diff", kPatch, {}},  // git refuses paths outside
      {"git apply --unsafe-paths --directory ../.. p.diff", "+++ b/.bashrc\n", {"../../.bashrc"}},
      {"git apply p.diff", "--- /etc/passwd\n+++ /etc/passwd\n", {"etc/passwd"}},
      {"git apply p.diff", "--- a/\n+++ b/\n", {}},  // nothing left once stripped
      {"git apply -p0 p.diff", "+++ /etc/passwd\n", {}},
      {"git apply --unsafe-paths -p0 p.diff", "+++ /etc/passwd\n", {"/etc/passwd"}},
  };
  for (const Case& c : cases) {
    const std::optional<ApplyCall> call = call_of(c.command);
    // Stops the test here, because the next line dereferences the call.
    ASSERT_TRUE(call) << c.command;
    EXPECT_EQ(patch_targets(c.patch, *call), c.want) << c.command;
  }
}

TEST(GitApply, OnlyCallsThatWriteTheWorkTree) {
  for (const char* text : {"git apply --check p.diff", "git apply --stat p.diff",
                           "git apply --cached p.diff", "git status", "patch -p1 < p.diff"}) {
    EXPECT_FALSE(call_of(text)) << text;
  }
  // --apply turns writing back on after --stat, so this call counts.
  const std::optional<ApplyCall> both = call_of("git -C sub apply --stat --apply a.diff b.diff");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->patches, (std::vector<std::string>{"a.diff", "b.diff"}));
  EXPECT_EQ(both->folder, "sub");
  const std::optional<ApplyCall> piped = call_of("git apply -");
  ASSERT_TRUE(piped);
  EXPECT_TRUE(piped->patches.empty());
}

}  // namespace
}  // namespace kestrove_core::engine::patch
