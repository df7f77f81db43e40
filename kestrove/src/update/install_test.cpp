// The pieces of an installation that need no download: where the program runs from, the
// signing team, the app's version, the search for the new program, and the final swap.

#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "kestrove_ml/hash.hpp"
#include "online/build_settings.hpp"
#include "undo/testing.hpp"
#include "update/appcast.hpp"

namespace kestrove::update {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

TEST(InstallKind, FollowsTheProgramsPath) {
  struct Row {
    std::optional<std::string> exe;
    std::string kind;
    std::optional<std::string> bundle;
  };
  const Row rows[] = {
      {"/Applications/Tessiva Kestrove.app/Contents/MacOS/kestrove", "app",
       "/Applications/Tessiva Kestrove.app"},
      {"/Users/a/X.b.app/Contents/MacOS/kestrove", "app", "/Users/a/X.b.app"},
      {"/Cellar/X.app/Contents/MacOS/kestrove", "app", "/Cellar/X.app"},
      {"/Applications/X.App/Contents/MacOS/kestrove", "cli", std::nullopt},
      {"/Applications/.app/Contents/MacOS/kestrove", "cli", std::nullopt},
      {"/Applications/X.app/Contents/Resources/kestrove", "cli", std::nullopt},
      {"/Applications/X.app/Contents/MacOS/bin/kestrove", "cli", std::nullopt},
      {"/usr/local/Cellar/kestrove/0.1.0/bin/kestrove", "homebrew", std::nullopt},
      {"/opt/cellar/kestrove", "cli", std::nullopt},
      {"/usr/local/bin/kestrove", "cli", std::nullopt},
      {std::nullopt, "cli", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(installation_kind(row.exe), row.kind) << row.exe.value_or("(unknown)");
    if (row.exe) {
      EXPECT_EQ(app_bundle_of(*row.exe), row.bundle) << *row.exe;
    }
  }
}

TEST(SigningTeam, TheWholeValueToTheLineEndMustBeTheTeam) {
  const std::string team(online::kTeamId);
  struct Row {
    std::string details;
    bool signed_by;
  };
  const Row rows[] = {
      {"Identifier=com.tessiva.kestrove\nTeamIdentifier=" + team + "\nRuntime Version=14\n", true},
      {"Authority=Developer ID\nTeamIdentifier=" + team, true},
      {"TeamIdentifier=not set\nTeamIdentifier=" + team + "\n", true},
      {"TeamIdentifier=" + team + "X\n", false},  // a longer team that starts with ours
      {"TeamIdentifier=" + team.substr(0, team.size() - 1) + "\n", false},
      {"TeamIdentifier= " + team + "\n", false},
      {"TeamIdentifier=" + team + " \n", false},
      {"Authority=Developer ID Application: Tessiva (" + team + ")\n", false},
      {"", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(signed_by_team(row.details, team), row.signed_by) << row.details;
}

TEST(AppVersion, ReadsTheShortVersionString) {
  struct Row {
    std::string plist;
    std::string want;
  };
  const Row rows[] = {
      {"<dict>\n<key>CFBundleShortVersionString</key>\n\t<string> 0.1.1\n</string>\n</dict>",
       "0.1.1"},
      {"<key>CFBundleVersion</key><string>7</string><key>CFBundleShortVersionString</key>"
       "<string>2.0.0</string>",
       "2.0.0"},
      {"<key>CFBundleVersion</key><string>7</string>", "error: the update has no version"},
      {"<key>CFBundleShortVersionString</key>", "error: bad Info.plist"},
      {"<key>CFBundleShortVersionString</key><string>0.1.1", "error: bad Info.plist"},
  };
  for (const Row& row : rows) {
    auto v = plist_version(row.plist);
    EXPECT_EQ(v ? *v : "error: " + v.error().full(), row.want) << row.plist;
  }
}

TEST(FindFile, TakesOnlyARegularFileAndFollowsNoLink) {
  TempDir dir;
  const std::string root = dir / "cli";
  fs::create_directories(root + "/a/kestrove");  // a folder of that name is searched, not taken
  write_file(dir / "elsewhere/kestrove", "outside");
  fs::create_directory_symlink(dir / "elsewhere", root + "/a/linked");
  fs::create_symlink(dir / "elsewhere/kestrove", root + "/a/kestrove/kestrove");
  ::mkfifo((root + "/kestrove").c_str(), 0600);
  fs::create_directory_symlink(root, root + "/loop");  // would loop if followed
  EXPECT_EQ(find_file(root), std::nullopt);
  write_file(root + "/b/c/kestrove", "new");
  EXPECT_EQ(find_file(root), root + "/b/c/kestrove");
  EXPECT_EQ(find_file(dir / "missing"), std::nullopt);
}

// Renames through the real call except for the moves named in `failing`, which fail with EXDEV.
struct FakeRename {
  std::set<std::pair<std::string, std::string>> failing;
  int operator()(const char* from, const char* to) const {
    if (failing.count({from, to})) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(from, to);
  }
};

TEST(PutInPlace, RestoresTheOldAppOrSaysWhereItIs) {
  TempDir dir;
  const std::string bundle = dir / "X.app", staging = dir / ".Tessiva Kestrove.app.update",
                    aside = dir / ".Tessiva Kestrove.app.old";
  auto prepare = [&] {
    fs::remove_all(bundle);
    fs::remove_all(staging);
    write_file(bundle + "/Contents/version", "old");
    write_file(staging + "/Contents/version", "new");
  };
  prepare();
  write_file(aside + "/stale", "left from an earlier attempt");
  ASSERT_TRUE(put_in_place(bundle, staging, aside, FakeRename{}));
  EXPECT_EQ(read_file(bundle + "/Contents/version"), "new");
  EXPECT_FALSE(undo::testing::exists(aside));
  EXPECT_FALSE(undo::testing::exists(staging));

  prepare();
  auto restored = put_in_place(bundle, staging, aside, FakeRename{{{staging, bundle}}});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().full(),
            "cannot put the new app in place; the old one was restored: Invalid cross-device link");
  EXPECT_EQ(read_file(bundle + "/Contents/version"), "old");

  prepare();
  auto lost =
      put_in_place(bundle, staging, aside, FakeRename{{{staging, bundle}, {aside, bundle}}});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().full(), "cannot put the new app in place; the old app is at " + aside +
                                     ": Invalid cross-device link");
  EXPECT_EQ(read_file(aside + "/Contents/version"), "old");

  prepare();
  auto stuck = put_in_place(bundle, staging, aside, FakeRename{{{bundle, aside}}});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().full(), "cannot move the old app aside: Invalid cross-device link");
  EXPECT_EQ(read_file(bundle + "/Contents/version"), "old");
}

TEST(VerifiedDownload, ChecksTheAddressThenTheDigest) {
  TempDir dir;
  ScopedEnv env;
  env.set("KESTROVE_FEED_BASE", "");
  write_file(dir / "asset", "bytes");
  const std::string digest = kestrove_ml::hash::sha256_bytes(std::string("bytes"));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  ASSERT_TRUE(verified_download({"file://" + dir / "asset", upper}, dir / "out/a"));
  EXPECT_EQ(read_file(dir / "out/a"), "bytes");

  const std::string zeros(64, '0');
  auto wrong = verified_download({"file://" + dir / "asset", zeros}, dir / "out/b");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(),
            "download check failed: SHA-256 mismatch for b: expected " + zeros + ", got " + digest);

  const std::string plain = "http://" + std::string(online::kReleaseHosts[0]) + "/a";
  auto http = verified_download({plain, digest}, dir / "out/c");
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().full(), "update feed must use https: " + plain);
  EXPECT_FALSE(undo::testing::exists(dir / "out/c"));

  // The feed's size bounds the download.
  auto large = verified_download({"file://" + dir / "asset", digest, 4}, dir / "out/d");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().full(), "cannot read file://" + dir / "asset" + ": larger than 4 bytes");
}

TEST(Appcast, ReadsTheFeedStrictly) {
  auto full = parse_appcast(
      R"({"schema":1,"version":"0.1.1","published_unix":5,"notes":"n","extra":{},)"
      R"("app":{"url":"u","sha256":"s","size":1},"cli":{"x86_64-apple-darwin":{"url":"c","sha256":"d"}}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(
      *full,
      (Appcast{1, "0.1.1", 5, "n", Asset{"u", "s", 1}, {{"x86_64-apple-darwin", {"c", "d"}}}}));
  EXPECT_EQ(parse_appcast(R"({"version":"1","schema":2})").value().schema, 2u);

  struct Row {
    const char* text;
    const char* want;
  };
  const Row rows[] = {
      {R"({"schema":1})", "missing field `version`"},
      {R"({"version":"0.1.1"})", "missing field `schema`"},
      {R"({"schema":1,"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"schema":1,"version":"1","notes":"a","notes":"b"})", "duplicate field `notes`"},
      {R"({"schema":1,"version":"1","app":{"url":"u"}})", "missing field `sha256`"},
      {R"({"schema":1,"version":"1","cli":[]})", "invalid type: sequence, expected a map"},
      {R"({"schema":4294967296,"version":"1"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([])", "invalid type: sequence, expected struct Appcast"},
  };
  for (const Row& row : rows) {
    auto feed = parse_appcast(row.text);
    ASSERT_FALSE(feed) << row.text;
    EXPECT_TRUE(feed.error().starts_with(row.want)) << row.text << "\n" << feed.error();
  }
}

}  // namespace
}  // namespace kestrove::update
