// The everyday pages in the main window, driven through the automation rows as the screenshot
// captures drive them, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "KestroveKit/Palette.hpp"
#include "KestroveViews/EverydayViews.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "everyday/EverydayTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::freshDir;

std::vector<QString> visibleTexts(const QWidget* root) {
  std::vector<QString> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(const_cast<QWidget*>(root))) out.push_back(label->text());
  }
  return out;
}

bool shows(const QWidget* root, const QString& text) {
  auto texts = visibleTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool showsButton(const QWidget* root, const QString& title) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->isVisibleTo(const_cast<QWidget*>(root)) && b->text() == title) return true;
  }
  return false;
}

class EverydayCaptures : public ::testing::Test {
 protected:
  void SetUp() override {
    home = freshDir(std::string("captures-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    vars = {{"HOME", home},
            {"KESTROVE_STATE_DIR", home + "/state"},
            {"KESTROVE_CAPTURE_DIR", home + "/captures"},
            {"KESTROVE_SKIP_ONBOARDING", "1"}};
  }
  void TearDown() override { KestroveKit::setAppLook(std::nullopt); }

  std::unique_ptr<KestroveBar::KestroveStore> makeStore() {
    KestroveBar::StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.calendar = &utc;
    seams.timers = false;
    auto store = std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
    registerEverydayViews(*store);
    return store;
  }
  // What a capture of the main window writes: the window at twice its point size.
  QImage capture(QWidget* window, const QString& name) {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::black);
    window->render(&image);
    testing::saveRender(image, name);
    return image;
  }

  std::string home;
  std::map<std::string, std::string, std::less<>> vars;
  KestroveBar::testing::MovableClock clock{P::fromUnixSeconds(1773144000)};
  P::FixedOffsetCalendar utc{0};
};

TEST_F(EverydayCaptures, DashboardBlockedAndStoppedThroughTheAutomationRows) {
  KestroveKit::setAppLook(KestroveKit::Look::dark);
  auto store = makeStore();
  MainWindowView window(*store);
  window.resize(960, 640);
  window.show();

  store->handleHarnessCommand("v2-dashboard");
  QApplication::processEvents();
  QImage home = capture(&window, "ui-home");
  EXPECT_EQ(home.size(), QSize(1920, 1280));
  EXPECT_TRUE(shows(window.pageView(), "You're protected"));
  EXPECT_TRUE(shows(window.pageView(), "TODAY"));
  EXPECT_TRUE(shows(window.pageView(), "YOUR APPS"));

  store->handleHarnessCommand("v2-blocked");
  QApplication::processEvents();
  capture(&window, "ui-blocked");
  EXPECT_TRUE(shows(window.pageView(), "We stopped Cursor from sending your password."));
  EXPECT_TRUE(shows(window.pageView(), "Nothing left your Mac."));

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
  auto* figures = week.findChild<QWidget*>("weekFigures");
  ASSERT_NE(figures, nullptr);
  auto* save = week.findChild<QWidget*>("weekSave");
  ASSERT_NE(save, nullptr);
  if (!KestroveBar::InsightsModel::shared().data()) {
    int zeros = 0;
    for (const auto& text : visibleTexts(figures)) zeros += text == "0";
    EXPECT_EQ(zeros, 4);
    EXPECT_TRUE(shows(save, "No risky moments this week. Nice."));
  }
  capture(&week, "ui-week");
}

}  // namespace
}  // namespace KestroveViews
