/*
 * Checks how the settings are loaded, merged, saved and compared with the folders on disk. Each
 * test works in a temporary home with real folders, links and files, and most go through
 * `load_config` or `save_config`, so parsing and writing are covered along the way. Expected file
 * texts are spelled out in full, which pins key order and indentation as well as values.
 */
#include "recorder/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "recorder/testing.hpp"

namespace kestrove::recorder {
namespace {

using testing::TempDir;
using testing::write_file;
using undo::testing::exists;
using undo::testing::read_file;
using Folders = std::vector<std::string>;

TEST(RecorderConfig, DefaultsWatchTheUsualFoldersThatExistAndWriteNothing) {
  TempDir home;
  // Made in another order than the one expected below, to show that the result follows the default
  // list.
  for (const char* name : {"Downloads", "Desktop", "Documents"}) {
    std::filesystem::create_directories(home / name);
  }
  Config config = load_config(home.path());
  EXPECT_TRUE(config.enabled);
  EXPECT_TRUE(config.follow_apps);
  EXPECT_EQ(config.keep_days, 7);
  EXPECT_EQ(config.defaults_version, 2u);
  EXPECT_EQ(config.folders, (Folders{home / "Desktop", home / "Documents", home / "Downloads"}));
  // Defaults for a missing file are only returned; saving them is left to the caller.
  EXPECT_FALSE(exists(config_path(home.path())));
}

TEST(RecorderConfig, AnOlderFileGetsTheDefaultFoldersMergedOnce) {
  TempDir home;
  for (const char* name : {"Projects", "Desktop", "Documents/GitHub", "Downloads"}) {
    std::filesystem::create_directories(home / name);
  }
  // No version in the file means version 0, which is below the current one and starts the merge.
  // The listed Documents already covers Documents/GitHub, so only the other three folders are
  // appended.
  write_file(config_path(home.path()), R"({"folders":[")" + home / "Documents" + R"("]})");
  Config config = load_config(home.path());
  EXPECT_EQ(config.folders,
            (Folders{home / "Documents", home / "Projects", home / "Desktop", home / "Downloads"}));
  EXPECT_EQ(read_file(config_path(home.path())),
            "{\n  \"enabled\": true,\n  \"folders\": [\n    \"" + home / "Documents" +
                "\",\n    \"" + home / "Projects" + "\",\n    \"" + home / "Desktop" +
                "\",\n    \"" + home / "Downloads" +
                "\"\n  ],\n  \"follow_apps\": true,\n  \"keep_days\": 7,\n"
                "  \"defaults_version\": 2\n}");
  // The file now holds version 2, so this load takes the early return and must give the same
  // settings, with nothing added twice.
  EXPECT_EQ(load_config(home.path()), config);
}

TEST(RecorderConfig, StoredFilesAreKeptAndBadOnesCountAsMissing) {
  TempDir home;
  // Desktop exists so that the outcomes differ: the defaults contain it, while a readable file of
  // the current version must come back with its empty list.
  std::filesystem::create_directories(home / "Desktop");
  std::string path = config_path(home.path());
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"current and empty", R"({"defaults_version":2,"folders":[],"enabled":false,"x":1})", true},
      {"enabled twice", R"({"enabled":false,"enabled":true,"defaults_version":2})", false},
      {"wrong type", R"({"enabled":"no","defaults_version":2})", false},
      {"negative version", R"({"defaults_version":-1})", false},
      {"not JSON", "enabled: false", false},
  };
  for (const Case& c : cases) {
    write_file(path, c.text);
    Config config = load_config(home.path());
    if (c.readable) {
      EXPECT_FALSE(config.enabled) << c.name;
      EXPECT_TRUE(config.folders.empty()) << c.name;
    } else {
      EXPECT_EQ(config, Config::defaults(home.path())) << c.name;
    }
    EXPECT_EQ(read_file(path), c.text) << c.name;  // loading wrote nothing
  }
}

TEST(RecorderConfig, SavingRefusesAPathThatIsNotUtf8) {
  TempDir home;
  Config config = Config::defaults(home.path());
  // The byte 0xff cannot occur in UTF-8. The rest of the settings are valid, so this path alone
  // makes the save fail.
  config.folders.push_back("/bad/\xff");
  auto saved = save_config(home.path(), config);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "path contains invalid UTF-8 characters");
}

TEST(RecorderConfig, RealFoldersAreExistingFoldersResolved) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  write_file(dir / "file", "x");
  // The link and the path with a trailing slash both resolve to the same folder, which is listed
  // twice. The missing path and the plain file are dropped.
  EXPECT_EQ(real_folders({dir / "link", dir / "missing", dir / "file", dir / "real/"}),
            (Folders{dir / "real", dir / "real"}));
}

// A folder's identity is kept with the settings, read back, and compared with what stands
// there now: the folder itself, another folder or a link in its place, a parent swapped, or
// nothing at all.
TEST(RecorderConfig, AFolderReplacedSinceItWasAddedIsToldApart) {
  namespace fs = std::filesystem;
  // `change` gets the home folder and alters what stands at p/w after the settings were saved;
  // `same` is the answer expected afterwards.
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, true},
      {"written into", [](const std::string& d) { write_file(d + "/p/w/new.txt", "x"); }, true},
      {"link to another folder",
       [](const std::string& d) {
         fs::rename(d + "/p/w", d + "/p/w.old");
         fs::create_symlink(d + "/victim", d + "/p/w");
       },
       false},
      {"another folder",
       [](const std::string& d) {
         // Renamed rather than deleted: while the old folder exists, its inode number cannot be
         // given to the new one, which could make the two look alike.
         fs::rename(d + "/p/w", d + "/p/w.old");
         fs::create_directories(d + "/p/w");
       },
       false},
      {"parent swapped",
       [](const std::string& d) {
         // Moving p takes w along, so the path is the same text as before but its last two ids are
         // new.
         fs::rename(d + "/p", d + "/p.old");
         fs::create_directories(d + "/p/w");
       },
       false},
      {"gone", [](const std::string& d) { fs::remove_all(d + "/p/w"); }, true},
  };
  for (const Case& c : cases) {
    // A fresh home for each case, so that one change cannot affect the next.
    TempDir home;
    const std::string d = home.path();
    fs::create_directories(d + "/p/w");
    fs::create_directories(d + "/victim");
    // None of the default folders exists in this home, so p/w is the only entry. The version is
    // current, so loading merges nothing and the comparison with `stored` can be exact.
    Config config = Config::defaults(d);
    config.folders.push_back(d + "/p/w");
    auto id = folder_identity(d + "/p/w");
    ASSERT_TRUE(id) << c.name;
    config.folder_ids[d + "/p/w"] = *id;
    ASSERT_TRUE(save_config(d, config)) << c.name;
    // Loaded before the change, so the identity compared below is the one that went through the
    // file.
    const Config stored = load_config(d);
    EXPECT_EQ(stored, config) << c.name;
    c.change(d);
    EXPECT_EQ(same_folder_as_added(stored, d + "/p/w"), c.same) << c.name;
  }
  // A path with no folder has no identity at all, which is why the "gone" case above counts as the
  // same folder.
  EXPECT_FALSE(folder_identity("/nonexistent-folder-of-a-test"));
}

}  // namespace
}  // namespace kestrove::recorder
