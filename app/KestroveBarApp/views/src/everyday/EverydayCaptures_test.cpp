// The everyday pages in the main window, driven through the automation rows as the screenshot
// captures drive them, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <filesystem>

#include "KestroveBar/WindowSize.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/EverydayViews.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "everyday/EverydayTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::freshDir;

// Collects the text of labels at any depth. Visibility is judged relative to root, so a label
// counts as long as neither it nor a parent below root is hidden, even if root itself is not on
// screen.
std::vector<QString> visibleTexts(const QWidget* root) {
  std::vector<QString> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(const_cast<QWidget*>(root))) out.push_back(label->text());
  }
  return out;
}

// Compares whole label texts, so a sentence that is part of a longer label does not count.
bool shows(const QWidget* root, const QString& text) {
  auto texts = visibleTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Buttons are not labels, so their titles need this separate search.
bool showsButton(const QWidget* root, const QString& title) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->isVisibleTo(const_cast<QWidget*>(root)) && b->text() == title) return true;
  }
  return false;
}

class EverydayCaptures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own name is part of the directory, so tests do not read state that another one
    // left behind.
    home = freshDir(std::string("captures-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    vars = {{"HOME", home},
            {"KESTROVE_STATE_DIR", home + "/state"},
            {"KESTROVE_CAPTURE_DIR", home + "/captures"},
            {"KESTROVE_SKIP_ONBOARDING", "1"}};
  }
  // The look is set for the whole process, so it is put back even after a test that never changed
  // it; otherwise the dark look would carry over into the next test.
  void TearDown() override { KestroveKit::setAppLook(std::nullopt); }

  // The store receives pointers to the fixture's clock and calendar. They stay valid because the
  // store lives in the test body and is destroyed before the fixture's members.
  std::unique_ptr<KestroveBar::KestroveStore> makeStore() {
    KestroveBar::StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.calendar = &utc;
    // Without timers nothing changes the store between a command and its capture on a schedule of
    // its own.
    seams.timers = false;
    auto store = std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
    registerEverydayViews(*store);
    return store;
  }
  // What a capture of the main window writes: the window at twice its point size.
  QImage capture(QWidget* window, const QString& name) {
    // One round can queue further layout and paint work, so a few are run before the picture is
    // taken.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // A 960 by 640 window gives 1920 by 1280 pixels. The ratio of 2 set next lets render keep
    // working in window coordinates and still fill the whole image.
    QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialised pixels, so parts the window leaves unpainted would
    // otherwise differ from run to run.
    image.fill(Qt::black);
    window->render(&image);
    testing::saveRender(image, name);
    return image;
  }

  std::string home;
  std::map<std::string, std::string, std::less<>> vars;
  // The instant lies 20522.5 days after the Unix epoch, so with the zero offset below it is noon,
  // far from either midnight and a change of "today".
  KestroveBar::testing::MovableClock clock{P::fromUnixSeconds(1773144000)};
  P::FixedOffsetCalendar utc{0};
};

TEST_F(EverydayCaptures, DashboardBlockedAndStoppedThroughTheAutomationRows) {
  KestroveKit::setAppLook(KestroveKit::Look::dark);
  auto store = makeStore();
  // Protected means an AI app is watched; this bare home has none of its own, and no reread
  // of the real program's report may take the one set below away.
  store->refreshDashboard = nullptr;
  store->refreshDoctor = nullptr;
  MainWindowView window(*store);
  window.resize(960, 640);
  window.show();

  // The window already exists here, so each command has to reach the page through the store's
  // signals, as it does in the running program.
  store->handleHarnessCommand("v2-dashboard");
  store->setAgents({{"Claude Code", P::AgentKind::claude, true}});
  QApplication::processEvents();
  QImage home = capture(&window, "ui-home");
  EXPECT_EQ(home.size(), QSize(1920, 1280));
  EXPECT_TRUE(shows(window.pageView(), "You're protected"));
  EXPECT_TRUE(shows(window.pageView(), "TODAY"));
  EXPECT_TRUE(shows(window.pageView(), "YOUR APPS"));

  store->handleHarnessCommand("v2-blocked");
  QApplication::processEvents();
  capture(&window, "ui-blocked");
  // The example's refusal is a read of a secrets file, and is told as one.
  EXPECT_TRUE(shows(window.pageView(), "We stopped Cursor from reading a secrets file."));
  EXPECT_TRUE(shows(window.pageView(), QString::fromStdString(std::string(
                                           P::UIStrings::forDesktop("Nothing left your Mac.")))));

  // The stop comes first, then the way back from the blocked page to home. With the agents
  // stopped, the paused status takes the stopped title and a button that turns protection on
  // again.
  store->handleHarnessCommand("v3-stop");
  store->handleHarnessCommand("real-home");
  QApplication::processEvents();
  capture(&window, "ui-stopped");
  EXPECT_TRUE(shows(window.pageView(), "Your AI apps are stopped"));
  EXPECT_TRUE(showsButton(window.pageView(), "Turn on"));
}

TEST_F(EverydayCaptures, TheWeekPageHostsTheWeekPieces) {
  auto store = makeStore();
  WeekView week(*store, KestroveBar::InsightsModel::shared());
  week.resize(739, 900);
  week.show();
  QApplication::processEvents();
  // The pieces are found by object name, so renaming them in the week page breaks this test.
  auto* figures = week.findChild<QWidget*>("weekFigures");
  ASSERT_NE(figures, nullptr);
  auto* save = week.findChild<QWidget*>("weekSave");
  ASSERT_NE(save, nullptr);
  // The insights model is shared by the whole process and may already hold data from another test.
  // The zeros and the quiet sentence are expected only while it has none.
  if (!KestroveBar::InsightsModel::shared().data()) {
    int zeros = 0;
    for (const auto& text : visibleTexts(figures)) zeros += text == "0";
    EXPECT_EQ(zeros, 4);
    EXPECT_TRUE(shows(save, "No risky moments this week. Nice."));
  }
  capture(&week, "ui-week");
}

// The program itself, offscreen: the automation file asks for the three states and their
// captures, as a screenshot run does.
TEST_F(EverydayCaptures, TheProgramWritesTheThreeCapturesThroughTheCommandFile) {
  const QString app = QCoreApplication::applicationDirPath() + "/Tessiva Kestrove";
  if (!QFileInfo(app).isExecutable()) GTEST_SKIP() << "the app program is not built";
  const std::string shots = home + "/shots";
  const std::string commands = home + "/commands.txt";
  QProcess program;
  // Starts empty and not from the system environment, so the program sees just the variables
  // inserted here and cannot pick up the real home or state.
  QProcessEnvironment env;
  env.insert("HOME", QString::fromStdString(home));
  env.insert("PATH", QString(KESTROVE_SOURCE_DIR) + "/tools/macos:/usr/bin:/bin");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("KESTROVE_STATE_DIR", QString::fromStdString(home + "/state"));
  env.insert("KESTROVE_SOCK", QString::fromStdString(home + "/s/k.sock"));
  env.insert("KESTROVE_NO_AUTOSTART", "1");
  env.insert("KESTROVE_SKIP_ONBOARDING", "1");
  env.insert("KESTROVE_SKIP_MOVE_PROMPT", "1");
  env.insert("KESTROVE_CAPTURE_DIR", QString::fromStdString(shots));
  env.insert("KESTROVE_COMMAND_FILE", QString::fromStdString(commands));
  env.insert("KESTROVE_STATUS_FILE", QString::fromStdString(home + "/status.json"));
  program.setProcessEnvironment(env);
  program.start(app, {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto status = home + "/status.json";
  // A status file with content shows that the program is running before any command is written.
  // The existence test comes first because file_size throws for a missing file.
  ASSERT_TRUE(KestroveBar::testing::waitFor(
      [&] { return std::filesystem::exists(status) && std::filesystem::file_size(status) > 0; },
      15000));
  KestroveBar::testing::writeFile(commands,
                                  "v2-dashboard\ncapture:ui-home.png\n"
                                  "v2-blocked\ncapture:ui-blocked.png\n"
                                  "v3-stop\nreal-home\ncapture:ui-stopped.png\n");
  std::filesystem::permissions(
      commands, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Waits for the picture asked for last. The result is kept and not asserted at once, so that the
  // program is stopped first and its error output can be shown with the failure.
  const bool done = KestroveBar::testing::waitFor(
      [&] { return std::filesystem::exists(shots + "/ui-stopped.png"); }, 30000);
  program.terminate();
  // A program that ignores the polite request for 5 seconds is killed, so it cannot outlive the
  // test.
  if (!program.waitForFinished(5000)) program.kill();
  ASSERT_TRUE(done) << program.readAllStandardError().toStdString();
  std::vector<QByteArray> bytes;
  for (const std::string name : {"ui-home", "ui-blocked", "ui-stopped"}) {
    const std::string file = shots + "/" + name + ".png";
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull()) << name;
    // The window opens at its smallest size, drawn at twice its points or at them.
    const QSize points = KestroveBar::kMainWindowMinimum;
    EXPECT_TRUE(image.size() == points * 2 || image.size() == points) << name;
    testing::saveRender(image, QString::fromStdString("app-" + name));
    bytes.push_back(QByteArray::fromStdString(KestroveBar::testing::readFile(file)));
  }
  // Three different states give three different pictures.
  EXPECT_NE(bytes[0], bytes[1]);
  // Guards against a command that had no effect, which would leave the picture before it
  // unchanged.
  EXPECT_NE(bytes[1], bytes[2]);
}

}  // namespace
}  // namespace KestroveViews
