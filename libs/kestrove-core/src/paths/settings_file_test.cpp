/*
 * Checks keep_unread_settings against real files in a TempTree, with the time passed in so that
 * the `.bad-<time>` names are known beforehand. The cases cover which files are kept, two files
 * kept under one time, and a path that can be neither read nor linked.
 */
#include "kestrove_core/paths/settings_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_tree.hpp"

namespace kestrove_core::paths {
namespace {

using testing::file_content;
using testing::TempTree;

bool reads_ok(std::string_view text) { return text == "ok"; }

TEST(SettingsFile, OnlyAFileThatDidNotReadIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool kept;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"a file that reads", "ok", false},
      {"a blank file", " \n", false},
      {"garbage", "{not json", true},
      {"a torn file", "o", true},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string path = tree.path("s.json");
    if (c.before) tree.file("s.json", *c.before);
    auto kept = keep_unread_settings(path, reads_ok, 100);
    // Having nothing to keep is a success too, so only the presence of the `.bad-100` file tells
    // the two outcomes apart.
    ASSERT_TRUE(kept) << c.name << ": " << kept.error();
    EXPECT_EQ(std::filesystem::exists(path + ".bad-100"), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(file_content(path + ".bad-100"), *c.before) << c.name;
    }
  }
}

TEST(SettingsFile, TwoDamagedFilesInOneSecondAreBothKept) {
  TempTree tree;
  const std::string path = tree.path("s.json");
  tree.file("s.json", "first");
  ASSERT_TRUE(keep_unread_settings(path, reads_ok, 7));
  // The kept name is a hard link to the same file. Writing `second` without this removal would
  // truncate that shared file and change what `.bad-7` holds; after it, a new file is made.
  std::filesystem::remove(path);
  tree.file("s.json", "second");
  ASSERT_TRUE(keep_unread_settings(path, reads_ok, 7));
  EXPECT_EQ(file_content(path + ".bad-7"), "first");
  EXPECT_EQ(file_content(path + ".bad-7-2"), "second");
}

TEST(SettingsFile, AFileThatCannotBeKeptStopsTheSave) {
  TempTree tree;
  // A folder in the file's place cannot be read, nor linked beside itself.
  tree.dir("s.json/inside");
  const std::string path = tree.path("s.json");
  auto saved = keep_unread_settings(path, reads_ok, 5);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(path + " did not read and could not be kept beside it as " +
                                        path + ".bad-5 ("))
      << saved.error();
  EXPECT_TRUE(saved.error().ends_with("); nothing was saved")) << saved.error();
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
}

}  // namespace
}  // namespace kestrove_core::paths
