// Every settings file whose reader falls back to defaults keeps a file that did not read beside
// it when the program next saves it, so the person's own settings are never overwritten unseen.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "activity/alerts.hpp"
#include "connect/prefs.hpp"
#include "online/settings.hpp"
#include "recorder/config.hpp"
#include "share/share_links.hpp"
#include "undo/testing.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using undo::testing::read_file;
using undo::testing::TempDir;
using undo::testing::write_file;

// Runs one scenario for each settings file: plant text that cannot be parsed, save defaults over
// it, then look for the planted text in a sibling file. A new settings file of this kind needs
// only a new row in the table.
TEST(SettingsFiles, ASaveKeepsAFileThatDidNotReadBesideIt) {
  struct Case {
    // Serves twice: as the expected file name of the path, and as the start of the kept copy's
    // name, as in "alerts.json.bad-" plus any ending.
    const char* name;
    std::function<std::string(const std::string& home)> path;
    std::function<bool(const std::string& home)> save;
    // Uses the module's own reader on the saved bytes, so a save that writes something its reader
    // rejects fails here.
    std::function<bool(const std::string& home)> reads_back;
  };
  const Case cases[] = {
      {"recorder.json", recorder::config_path,
       [](const std::string& h) { return recorder::save_config(h, recorder::Config{}).has_value(); },
       [](const std::string& h) {
         return recorder::parse_config(read_file(recorder::config_path(h))).has_value();
       }},
      {"online.json",
       [](const std::string& h) { return online::config_dir(h) + "/online.json"; },
       [](const std::string& h) { return online::save_settings(h, {}).has_value(); },
       [](const std::string& h) {
         return online::read_settings(read_file(online::config_dir(h) + "/online.json"))
             .has_value();
       }},
      {"alerts.json", activity::alerts_path,
       [](const std::string& h) { return activity::save_watches(h, {}).has_value(); },
       [](const std::string& h) {
         return activity::read_watches(read_file(activity::alerts_path(h))).has_value();
       }},
      {"auto-connect.json", connect::prefs_path,
       [](const std::string& h) { return connect::save_prefs(h, {}).has_value(); },
       [](const std::string& h) {
         return connect::parse_prefs(read_file(connect::prefs_path(h))).has_value();
       }},
      {"share-links.json", [](const std::string& h) { return dashboard::links_path(h); },
       [](const std::string& h) { return dashboard::save_links(h, {}).has_value(); },
       [](const std::string& h) {
         return dashboard::read_links(read_file(dashboard::links_path(h))).has_value();
       }},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so a copy kept for one file cannot enter another row's count.
    TempDir dir;
    const std::string home = dir / "home";
    const std::string path = c.path(home);
    EXPECT_EQ(fs::path(path).filename(), c.name);
    // The value stops inside "true" and the object is never closed, so this is not valid JSON.
    write_file(path, "{\"hand edited\": tru");
    ASSERT_TRUE(c.save(home)) << c.name;
    EXPECT_TRUE(c.reads_back(home)) << c.name;
    // Lists the folder anew on each call, so the same helper counts before and after the second
    // save.
    auto kept = [&] {
      std::vector<std::string> out;
      for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        if (e.path().filename().string().starts_with(std::string(c.name) + ".bad-")) {
          out.push_back(e.path());
        }
      }
      return out;
    };
    // Has to stop the test on a wrong count, because the next line indexes the first element.
    ASSERT_EQ(kept().size(), 1u) << c.name;
    EXPECT_EQ(read_file(kept()[0]), "{\"hand edited\": tru") << c.name;

    // A file that reads is simply replaced.
    ASSERT_TRUE(c.save(home)) << c.name;
    // The file now holds what the first save wrote, so a count of two would mean that readable
    // files are copied as well.
    EXPECT_EQ(kept().size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace kestrove
