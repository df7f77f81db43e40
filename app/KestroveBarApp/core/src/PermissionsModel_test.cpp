/*
 * Drives PermissionsModel with a scripted program, a recording desktop and an authorization the
 * test can set, then checks the published states, the commands run and the addresses opened.
 * Results come back through a worker and the event loop, so the tests call drain or waitFor before
 * they look at the model. The last two tests need no model: they feed small JSON files and strings
 * to the readers for unknown apps and undo access, mostly to pin what malformed input gives.
 */
#include "KestroveBar/PermissionsModel.hpp"

#include <gtest/gtest.h>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/UndoAccess.hpp"

namespace KestroveBar {
namespace {

using testing::FakeProgram;
using testing::freshDir;
using testing::UrlDesktop;
using testing::waitFor;

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Waiting for the pool alone is not enough: the workers post their results to this thread, and
// those land when its events are processed.
void drain() {
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// The seams read these fields when they are called, so a test can change auth or grant after the
// model is built. The model is the last member and so is destroyed first, while the program and
// desktop it points to still exist.
struct PermissionsFixture {
  FakeProgram program;
  UrlDesktop desktop;
  std::string state = freshDir("permissions");
  NotificationAuth auth = NotificationAuth::denied;
  std::optional<bool> grant;
  std::vector<std::chrono::milliseconds> delays;
  std::unique_ptr<PermissionsModel> model;
  PermissionsFixture() {
    PermissionsSeams seams;
    seams.runner = program.runner();
    seams.notificationStatus = [this] { return auth; };
    seams.requestAuthorization = [this](std::function<void(bool)> answer) {
      // An unset grant leaves the question without any answer.
      if (grant) answer(*grant);
    };
    seams.desktop = &desktop;
    seams.stateDirectory = state;
    seams.macFacilities = true;  // the notification pane of macOS
    // Only the delay is recorded. The delayed refreshes do not run, so they cannot add to the
    // program's run count.
    seams.after = [this](QObject*, std::chrono::milliseconds d, std::function<void()>) {
      delays.push_back(d);
    };
    model = std::make_unique<PermissionsModel>(std::move(seams));
  }
};

TEST(PermissionsModel, ReadsStates) {
  PermissionsFixture f;
  f.program.answer("tracking status --json",
                   R"({"installed":true,"state":"running","detail":"has the helper's access"})");
  f.program.answer("talk status --json", R"({"paired":true,"alerts":false})");
  // Provisional counts as granted; ephemeral, used further down, does not.
  f.auth = NotificationAuth::provisional;
  f.model->refresh();
  drain();
  EXPECT_TRUE(f.model->trackingOn());
  EXPECT_TRUE(f.model->diskOn());
  EXPECT_TRUE(f.model->notifications());
  EXPECT_TRUE(f.model->phone());

  // Unreadable talk status: no phone. Program gone: the tracker status stays.
  f.program.answer("talk status --json", "nonsense");
  f.program.answers.erase("tracking status --json");
  f.auth = NotificationAuth::ephemeral;
  f.model->refresh();
  drain();
  EXPECT_FALSE(f.model->phone());
  EXPECT_TRUE(f.model->trackingOn());
  EXPECT_FALSE(f.model->notifications());

  // No tracker status: the undo copies decide the disk item.
  f.program.answer("tracking status --json", "nonsense");
  // The unreadable status has wiped the tracker's detail, so the disk item can now be on only
  // because app_folders names a folder.
  write(f.state + "/recorder-access.json", R"({"app_folders":["/Users/a/Code"]})");
  f.model->refresh();
  drain();
  EXPECT_FALSE(f.model->tracking());
  EXPECT_FALSE(f.model->trackingOn());
  EXPECT_TRUE(f.model->diskOn());
}

TEST(PermissionsModel, GrantCommandsMarkTheItemBusy) {
  PermissionsFixture f;
  f.model->run("track", {"tracking", "on", "--json"});
  // The item is marked before run returns, so no wait is needed here.
  EXPECT_EQ(f.model->busy(), std::set<std::string>{"track"});
  ASSERT_TRUE(waitFor([&] { return f.model->busy().empty(); }));
  // The item is released before the refresh that follows has run, so the pool must be emptied
  // before the runs are counted.
  drain();
  EXPECT_EQ(f.program.runs.at(0), (std::vector<std::string>{"tracking", "on", "--json"}));
  // One grant command plus the two status commands of a refresh, tracking and talk, make 3.
  EXPECT_EQ(f.program.count(), 3u);  // the command, then a refresh
}

TEST(PermissionsModel, AllowNotifications) {
  const std::string first =
      "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.tessiva."
      "kestrove";
  {
    PermissionsFixture f;  // never asked; the person declines
    f.auth = NotificationAuth::notDetermined;
    f.grant = false;
    f.model->allowNotifications();
    ASSERT_TRUE(waitFor([&] { return !f.desktop.opened.empty(); }));
    EXPECT_EQ(f.desktop.activated, 1);
    // The first address opened, so the older one is not tried.
    EXPECT_EQ(f.desktop.opened, std::vector<std::string>{first});
    using std::chrono::milliseconds;
    EXPECT_EQ(f.delays, (std::vector<milliseconds>{milliseconds(3000), milliseconds(8000),
                                                   milliseconds(20000)}));
  }
  {
    PermissionsFixture f;  // denied before; the first address cannot be opened
    // The fixture starts as denied, so the model goes straight to the settings without bringing
    // the app forward or asking. The failed first address then leads to the second, which makes
    // two entries.
    f.desktop.opensFirst = false;
    f.model->allowNotifications();
    ASSERT_TRUE(waitFor([&] { return f.desktop.opened.size() == 2; }));
    EXPECT_EQ(f.desktop.opened[1], "x-apple.systempreferences:com.apple.preference.notifications");
    EXPECT_EQ(f.desktop.activated, 0);
  }
}

// Extra keys such as path are ignored, but one incomplete entry empties the whole list: Zed is
// complete in the third case, yet the count is 0 because the entry beside it has no kind. A value
// of the wrong type, a missing key and broken JSON give an empty list too.
TEST(UnknownApps, Table) {
  struct Case {
    const char* text;
    std::size_t count;
  };
  for (auto c :
       {Case{R"({"unknown":[]})", 0},
        Case{R"({"unix":1,"unknown":[{"name":"Zed","id":"dev.zed","kind":"app","path":"/x"},)"
             R"({"name":"aider","id":"aider","kind":"command"}]})",
             2},
        Case{R"({"unknown":[{"name":"Zed","id":"dev.zed","kind":"app"},{"name":"a","id":"a"}]})",
             0},
        Case{R"({"unknown":{"name":"Zed"}})", 0}, Case{R"({"tracked":[]})", 0}, Case{"[", 0},
        Case{"", 0}}) {
    EXPECT_EQ(UnknownAgent::parse(c.text).size(), c.count) << c.text;
  }
  auto dir = freshDir("unknown");
  // A folder without the file reads as an empty list, not as an error.
  EXPECT_TRUE(UnknownAgent::load(dir).empty());
  write(dir + "/installed-agents.json",
        R"({"unknown":[{"name":"Zed","id":"dev.zed","kind":"app"}]})");
  EXPECT_EQ(UnknownAgent::load(dir), (std::vector<UnknownAgent>{{"Zed", "dev.zed", "app"}}));
}

TEST(UndoAccess, Table) {
  auto dir = freshDir("undo-access");
  auto root = freshDir("undo-root");
  struct Case {
    const char* text;
    bool daemon, copiesOn, needsSwitch;
  };
  // The first row has a folder in app_folders, so copies are on and no switch is needed. The
  // second has only a denied folder, so the switch is needed, but the third shows that this holds
  // only with the daemon file present. A string in place of the list, or a list with a number in
  // it, does not count as copies.
  for (auto c : {Case{R"({"app_folders":["/a"],"denied":["/b"]})", true, true, false},
                 Case{R"({"app_folders":[],"denied":["/b"]})", true, false, true},
                 Case{R"({"app_folders":[],"denied":["/b"]})", false, false, false},
                 Case{R"({"app_folders":"/a","denied":["/b"]})", true, false, true},
                 Case{R"({"app_folders":["/a",1]})", true, false, false},
                 Case{"not json", true, false, false}}) {
    write(dir + "/recorder-access.json", c.text);
    // The daemon file from an earlier row would otherwise still be there for a row that expects
    // none.
    std::filesystem::remove_all(root + "/Library");
    if (c.daemon) write(root + UndoAccess::kTrackerDaemon, "<plist/>");
    EXPECT_EQ(UndoAccess::copiesOn(dir), c.copiesOn) << c.text;
    EXPECT_EQ(UndoAccess::needsSwitch(dir, root), c.needsSwitch) << c.text << c.daemon;
  }
  // The last row left the daemon file in place, so these two answers come from the missing access
  // file alone.
  std::filesystem::remove(dir + "/recorder-access.json");
  EXPECT_FALSE(UndoAccess::copiesOn(dir));
  EXPECT_FALSE(UndoAccess::needsSwitch(dir, root));
}

}  // namespace
}  // namespace KestroveBar
