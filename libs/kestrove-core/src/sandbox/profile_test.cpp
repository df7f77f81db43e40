/*
 * Checks the sandbox profile against a temporary tree in which "home" is a link to "real-home".
 * The tests mostly pass in the link and expect paths below the real folder, which shows that the
 * home folder gets resolved. They cover the full text without a policy, the choice of entries from
 * a policy, the warning for a broken policy, and the small text helpers.
 */
#include "kestrove_core/sandbox/profile.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/paths/components.hpp"
#include "paths/test_tree.hpp"

namespace kestrove_core::sandbox {
namespace {

using paths::testing::TempTree;

// The path goes in as it is, so a caller must pass it already escaped.
std::string block(std::string_view filter, std::string_view path) {
  return "(deny file-read* file-write*\n  (" + std::string(filter) + " \"" + std::string(path) +
         "\"))\n";
}

constexpr std::string_view kTail =
    "(deny process-exec\n  (literal \"/usr/bin/security\"))\n"
    "(deny process-exec\n  (literal \"/usr/bin/security-sysdelegate\"))\n";

class SandboxProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("real-home");
    tree.link("home", tree.path("real-home"));
  }
  // Writes the file that the loader looks for below the home folder; call it before the function
  // under test, which reads it.
  void policy(const std::string& yaml) {
    tree.file("real-home/.config/tessiva/kestrove/policy.yaml", yaml);
  }
  TempTree tree;
};

TEST_F(SandboxProfileTest, BuiltinEntriesOnly) {
  const std::string h = tree.path("real-home");
  // The expected text has the two absolute Keychains entries first, which holds when the temporary
  // folder sorts after them.
  if (paths::compare_paths("/System/Library/Keychains", h) > 0) {
    GTEST_SKIP() << "the golden text expects a temporary folder sorting after /System";
  }
  std::string want = "(version 1)\n(allow default)\n";
  want += block("subpath", "/Library/Keychains") + block("subpath", "/System/Library/Keychains");
  // These follow the sorted order, not that of the table: "." comes before "L", so the dot folders
  // precede those below Library.
  for (const char* rel : {".aws", ".azure", ".config/gcloud"})
    want += block("subpath", h + "/" + rel);
  want += block("literal", h + "/.docker/config.json");
  for (const char* rel :
       {".kube", ".oci", ".ssh", "Library/Application Support/BraveSoftware",
        "Library/Application Support/Firefox", "Library/Application Support/Google/Chrome",
        "Library/Cookies", "Library/Keychains"}) {
    want += block("subpath", h + "/" + rel);
  }
  want += kTail;
  Profile p = seatbelt_profile(tree.path("home"));  // reached through a link: resolved
  EXPECT_FALSE(p.warning);
  EXPECT_EQ(p.text, want);
}

TEST_F(SandboxProfileTest, UserProtectedFoldersAndFiles) {
  const std::string h = tree.path("real-home");
  // The folder must exist for its path through the link to resolve. Otherwise the first and the
  // last entry of the folder rule would stay two different paths instead of merging.
  tree.dir("real-home/Secret");
  policy(
      "version: 1\n"
      "rules:\n"
      "  - id: user.protected.folder.one\n"
      "    severity: high\n"
      "    decision: deny\n"
      "    match:\n"
      "      paths:\n"
      "        - \"" +
      tree.path("home") +
      "/Secret/**\"\n"
      "        - \"~/Docs/**\"\n"
      "        - \"$HOME/Plain\"\n"
      "        - \"relative/dir/**\"\n"
      "        - \"~nobody/x/**\"\n"
      "        - \"~/*.txt\"\n"
      "        - \"/**\"\n"
      "        - \"  " +
      h +
      "/Secret/**/**  \"\n"
      "  - id: user.protected.file.two\n"
      "    severity: high\n"
      "    decision: deny\n"
      "    match:\n"
      "      paths:\n"
      "        - \"" +
      h +
      "/notes.txt\"\n"
      "        - \"" +
      h +
      "/Quote\\\"and\\\\slash\"\n"
      "        - \"" +
      h +
      "/.ssh\"\n"
      "  - id: other.rule\n"
      "    severity: high\n"
      "    decision: deny\n"
      "    match:\n"
      "      paths: [\"/never\"]\n");
  DeniedPaths user = user_protected_denied_paths(h);
  ASSERT_FALSE(user.warning) << *user.warning;
  // The order is that of the policy, and the quote and backslash are still unescaped here. The
  // last three come from the file rule and are marked as files.
  EXPECT_EQ(user.paths, (std::vector<DeniedPath>{{h + "/Secret", false},
                                                 {h + "/Docs", false},
                                                 {h + "/Plain", false},
                                                 {h + "/notes.txt", true},
                                                 {h + "/Quote\"and\\slash", true},
                                                 {h + "/.ssh", true}}));

  DeniedPaths all = denied_paths(tree.path("home"));
  // 14 fixed entries and 6 from the policy; ".ssh" is in both and counts twice.
  ASSERT_EQ(all.paths.size(), 20u);
  auto ssh = std::find(all.paths.begin(), all.paths.end(), DeniedPath{h + "/.ssh", false});
  ASSERT_NE(ssh, all.paths.end());
  // The fixed folder entry stands before the user's file entry because the sort keeps the order of
  // equal paths.
  EXPECT_EQ(*(ssh + 1), (DeniedPath{h + "/.ssh", true}));  // listed twice, side by side

  Profile p = seatbelt_profile(tree.path("home"));
  // In the profile text the quote and the backslash each have a backslash in front.
  EXPECT_NE(p.text.find(block("literal", h + "/Quote\\\"and\\\\slash")), std::string::npos)
      << p.text;
  EXPECT_NE(p.text.find(block("subpath", h + "/Secret")), std::string::npos);
}

TEST_F(SandboxProfileTest, PolicyThatDoesNotLoadIsReported) {
  // The list is left open, so the YAML does not parse.
  policy("version: 1\nrules: [\n");
  Profile p = seatbelt_profile(tree.path("home"));
  ASSERT_TRUE(p.warning);
  EXPECT_TRUE(
      p.warning->starts_with("the protected folders and files of your policy are not in "
                             "the sandbox profile: "))
      << *p.warning;
  // The fixed entries are still there when the policy gives none.
  EXPECT_EQ(denied_paths(tree.path("home")).paths.size(), 14u);
}

TEST(SandboxProfile, Names) {
  EXPECT_TRUE(is_sandboxed_cli("/usr/local/bin/claude"));
  EXPECT_TRUE(is_sandboxed_cli("kiro-cli"));
  EXPECT_FALSE(is_sandboxed_cli("Claude"));
  EXPECT_FALSE(is_sandboxed_cli("cursor-agent"));
  // A path ending in ".." has no file name, so the whole text is compared and does not match.
  EXPECT_FALSE(is_sandboxed_cli("/usr/bin/claude/.."));
  // The byte 0xFF is not valid UTF-8 and comes out as the replacement character, EF BF BD.
  EXPECT_EQ(sb_escape("a\\b\"c\xff"), "a\\\\b\\\"c\xEF\xBF\xBD");
  EXPECT_EQ(fail_closed_message("claude"),
            "Refusing to start `claude` without sandbox-exec. Use hooks-only protection (Partly "
            "protected) on this Mac.");
}

}  // namespace
}  // namespace kestrove_core::sandbox
