// The configuration folder holds the policy, the settings and the dashboard's secrets: a link
// planted in its place, or at one of its files, must never send a write or a read elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "activity/alerts.hpp"
#include "activity/rules.hpp"
#include "connect/prefs.hpp"
#include "online/settings.hpp"
#include "recorder/config.hpp"
#include "recorder/folders.hpp"
#include "share/share_links.hpp"
#include "undo/testing.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::tree_contents;
using undo::testing::write_file;

template <typename Result>
std::string failure(const Result& result) {
  if (result) return "(succeeded)";
  if constexpr (std::is_same_v<typename Result::error_type, std::string>) {
    return result.error();
  } else {
    return result.error().full();
  }
}

struct Writer {
  const char* name;
  std::function<std::string(const std::string& home)> run;  // the failure's message
};

const Writer kWriters[] = {
    {"settings", [](const std::string& h) { return failure(online::save_settings(h, {})); }},
    {"share links", [](const std::string& h) { return failure(dashboard::create_link(h)); }},
    {"dashboard token", [](const std::string& h) { return failure(dashboard::prepare_token(h)); }},
    {"recorder config",
     [](const std::string& h) { return failure(recorder::save_config(h, recorder::Config{})); }},
    {"alerts", [](const std::string& h) { return failure(activity::save_watches(h, {})); }},
    {"policy", [](const std::string& h) { return failure(activity::edit_policy(h, "x", {})); }},
    {"connect choices",
     [](const std::string& h) { return failure(connect::save_prefs(h, connect::Prefs{})); }},
};

// The victim holds files under every name Kestrove writes there, with valid content, and a
// folder of its own.
void fill_victim(const std::string& victim) {
  write_file(victim + "/online.json", R"({"update_check":false,"remote_config":false})");
  write_file(victim + "/share-links.json", R"({"abc":{"expires_unix":9999999999,"key_hex":"00"}})");
  write_file(victim + "/dashboard-token", "0123456789abcdef0123456789abcdef0123456789abcdef");
  write_file(victim + "/recorder.json", R"({"enabled":false,"folders":["/victim"]})");
  write_file(victim + "/alerts.json", R"([{"kind":"command","value":"victim"}])");
  write_file(victim + "/policy.yaml", "version: 1\n");
  write_file(victim + "/auto-connect.json", R"({"consented":true})");
  write_file(victim + "/Photos/a.jpg", "photo");
  fs::permissions(victim, fs::perms::owner_all, fs::perm_options::replace);
}

// Every reader sees no settings at all rather than the victim's.
void expect_nothing_of_the_victims_read(const std::string& home) {
  EXPECT_TRUE(online::load_settings(home).update_check);
  EXPECT_TRUE(dashboard::load_links(home).empty());
  EXPECT_EQ(dashboard::read_token(home), std::nullopt);
  EXPECT_TRUE(recorder::load_config(home).enabled);
  EXPECT_TRUE(activity::watches(home).empty());
  EXPECT_FALSE(connect::load_prefs(home).consented);
}

TEST(ConfigFolder, ALinkedFolderIsRefusedByEveryWriterAndReadAsEmpty) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string victim = dir / "victim";
  fill_victim(victim);
  const std::string config = recorder::config_folder(home);
  fs::create_directories(fs::path(config).parent_path());
  fs::create_directory_symlink(victim, config);
  const auto before = tree_contents(victim);

  const std::string refusal = config + " is a symbolic link; Kestrove will not follow it";
  for (const Writer& writer : kWriters) {
    EXPECT_NE(writer.run(home).find(refusal), std::string::npos) << writer.name;
  }
  expect_nothing_of_the_victims_read(home);

  EXPECT_EQ(tree_contents(victim), before);
  EXPECT_TRUE(fs::is_symlink(config));
}

// With the folder itself real, a link at one of its files is neither read nor written through:
// each writer replaces the link, and the file it pointed at keeps its bytes.
TEST(ConfigFolder, LinksAtItsFilesAreReplacedNeverFollowed) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string victim = dir / "victim";
  fill_victim(victim);
  const std::string config = recorder::config_folder(home);
  fs::create_directories(config);
  for (const auto& member : fs::directory_iterator(victim)) {
    if (member.is_regular_file()) {
      fs::create_symlink(member.path(), config + "/" + member.path().filename().string());
    }
  }
  const auto before = tree_contents(victim);

  expect_nothing_of_the_victims_read(home);

  for (const Writer& writer : kWriters) {
    EXPECT_EQ(writer.run(home), "(succeeded)") << writer.name;
  }
  EXPECT_EQ(tree_contents(victim), before);
  EXPECT_FALSE(fs::is_symlink(config + "/online.json"));
  EXPECT_NE(read_file(config + "/dashboard-token"), read_file(victim + "/dashboard-token"));
}

}  // namespace
}  // namespace kestrove
