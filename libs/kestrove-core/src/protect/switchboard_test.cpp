/*
 * Tests the on/off file from reading to saving: what counts as valid, what falls back to the
 * default, the exact text written, and how the file is replaced. Each test works in its own
 * temporary folder.
 */
#include "kestrove_core/protect/switchboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "paths/test_tree.hpp"

namespace kestrove_core::protect {
namespace {

using paths::testing::file_content;
using paths::testing::TempTree;

// The folder does not exist, so load has nothing to read and must return the default without
// failing.
TEST(ProtectedApps, DefaultProtectsEverything) {
  TempTree tree;
  ProtectedApps none = ProtectedApps::load(tree.path("missing/dir"));
  EXPECT_EQ(none, ProtectedApps{});
  EXPECT_TRUE(none.is_protected("cursor"));
  EXPECT_TRUE(none.is_protected("anything"));
}

// The table drives from_yaml directly, where a refusal is visible as nullopt; the lines after it
// go through load, which hides the refusal behind the default.
TEST(ProtectedApps, ReadsTheFileOrFallsBackToTheDefault) {
  struct Case {
    const char* name;
    std::string text;
    // nullopt means the text is refused as a whole, which is not the same as a valid file without
    // apps.
    std::optional<ProtectedApps> want;
  } cases[] = {
      {"one app off", "version: 1\napps:\n  cursor: false\n  zed: true\n",
       ProtectedApps{1, {{"cursor", false}, {"zed", true}}}},
      {"version kept", "version: 7\napps: {}\n", ProtectedApps{7, {}}},
      {"extra key ignored", "version: 1\nextra: [1, 2]\napps:\n  cursor: false\n",
       ProtectedApps{1, {{"cursor", false}}}},
      {"empty file", "", std::nullopt},
      {"no version", "apps:\n  cursor: false\n", std::nullopt},
      {"apps as a list", "version: 1\napps:\n  - cursor\n", std::nullopt},
      {"not a boolean", "version: 1\napps:\n  cursor: \"false\"\n", std::nullopt},
      {"negative version", "version: -1\napps: {}\n", std::nullopt},
      {"repeated key", "version: 1\nversion: 2\napps: {}\n", std::nullopt},
      {"repeated app", "version: 1\napps:\n  a: true\n  a: false\n", std::nullopt},
      {"two documents", "version: 1\napps: {}\n---\nversion: 1\napps: {}\n", std::nullopt},
      {"bad YAML", "version: [\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProtectedApps::from_yaml(c.text), c.want) << c.name;
  }
  TempTree tree;
  tree.file("cfg/protected-apps.yaml", "version: 1\napps:\n  cursor: false\n");
  ProtectedApps loaded = ProtectedApps::load(tree.path("cfg"));
  EXPECT_FALSE(loaded.is_protected("cursor"));
  EXPECT_TRUE(loaded.is_protected("zed"));
  // The byte 0xFF never occurs in UTF-8, so load drops the file and the "cursor" entry has no
  // effect.
  tree.file("bad/protected-apps.yaml", "version: 1\napps:\n  cursor: \xff\n");
  EXPECT_EQ(ProtectedApps::load(tree.path("bad")), ProtectedApps{});
}

// The starting file carries an extra key, which is accepted on load and gone after the save.
TEST(ProtectedApps, SaveRoundTripInIdOrder) {
  TempTree tree;
  tree.file("cfg/protected-apps.yaml", "version: 1\nextra: 1\napps: {}\n");
  ProtectedApps apps = ProtectedApps::load(tree.path("cfg"));
  apps.set("zed", true);
  apps.set("cursor", true);
  // The second call for the same id has to replace the first, so the file below shows false.
  apps.set("cursor", false);
  apps.set("Zeta", false);
  ASSERT_TRUE(apps.save(tree.path("cfg")));
  // Ids are ordered by byte value, so "Zeta" comes before "cursor": upper-case letters sort ahead
  // of lower-case ones.
  EXPECT_EQ(file_content(tree.path("cfg/protected-apps.yaml")),
            "version: 1\napps:\n  Zeta: false\n  cursor: false\n  zed: true\n");
  EXPECT_EQ(ProtectedApps::load(tree.path("cfg")), apps);

  // A folder that does not exist yet is created with its parents; odd ids survive.
  ProtectedApps odd;
  // Without quoting, the first id would look like a boolean and the second like a nested key and
  // value.
  odd.set("true", false);
  odd.set("a: b", false);
  ASSERT_TRUE(odd.save(tree.path("new/deep/cfg")));
  EXPECT_EQ(ProtectedApps::load(tree.path("new/deep/cfg")), odd);
  // The first 23 characters are 11 for the version line, 6 for the apps line and 6 for the indent,
  // the opening quote and "a: ". They show that the id is written in quotes.
  EXPECT_EQ(file_content(tree.path("new/deep/cfg/protected-apps.yaml")).substr(0, 23),
            "version: 1\napps:\n  'a: ");
  // Nothing but the file is left in the folder (no temporary sibling).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(tree.path("new/deep/cfg"))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// Compares the file before and after a save: the inode must differ and the permission bits must
// stay.
TEST(ProtectedApps, SaveReplacesAtomicallyKeepingTheMode) {
  TempTree tree;
  tree.file("cfg/protected-apps.yaml", "version: 1\napps: {}\n");
  // 0640 is set explicitly, so the later check does not depend on the mode the file was created
  // with.
  ASSERT_EQ(::chmod(tree.path("cfg/protected-apps.yaml").c_str(), 0640), 0);
  struct stat old {};
  ASSERT_EQ(::stat(tree.path("cfg/protected-apps.yaml").c_str(), &old), 0);
  ProtectedApps apps;
  apps.set("cursor", false);
  ASSERT_TRUE(apps.save(tree.path("cfg")));
  struct stat now {};
  ASSERT_EQ(::stat(tree.path("cfg/protected-apps.yaml").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file renamed into place, not rewritten in place
  // The mask leaves the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(now.st_mode & 07777, 0640u);

  // A save that cannot create its folder reports why.
  tree.file("blocked", "a file where the folder should be");
  // A regular file stands where the parent folder is needed, so creating the folder fails and save
  // returns that error before writing anything.
  auto failed = apps.save(tree.path("blocked/cfg"));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace kestrove_core::protect
