#include "recorder/config.hpp"

#include <gtest/gtest.h>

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
  for (const char* name : {"Downloads", "Desktop", "Documents"}) {
    std::filesystem::create_directories(home / name);
  }
  Config config = load_config(home.path());
  EXPECT_TRUE(config.enabled);
  EXPECT_TRUE(config.follow_apps);
  EXPECT_EQ(config.keep_days, 7);
  EXPECT_EQ(config.defaults_version, 2u);
  EXPECT_EQ(config.folders, (Folders{home / "Desktop", home / "Documents", home / "Downloads"}));
  EXPECT_FALSE(exists(config_path(home.path())));
}

TEST(RecorderConfig, AnOlderFileGetsTheDefaultFoldersMergedOnce) {
  TempDir home;
  for (const char* name : {"Projects", "Desktop", "Documents/GitHub", "Downloads"}) {
    std::filesystem::create_directories(home / name);
  }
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
  EXPECT_EQ(load_config(home.path()), config);
}

TEST(RecorderConfig, StoredFilesAreKeptAndBadOnesCountAsMissing) {
  TempDir home;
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
  EXPECT_EQ(real_folders({dir / "link", dir / "missing", dir / "file", dir / "real/"}),
            (Folders{dir / "real", dir / "real"}));
}

}  // namespace
}  // namespace kestrove::recorder
