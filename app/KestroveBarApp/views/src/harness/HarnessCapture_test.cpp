// The "capture:" harness command: one image per row of the capture table at that row's size,
// the state each row sets, safe file names, and the snapshot that falls back to a rendering.
#include "KestroveViews/HarnessCapture.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <cmath>
#include <filesystem>

#include "BarTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {
namespace {

namespace fs = std::filesystem;
using namespace KestroveBar::testing;
using KestroveBar::AppWindow;
using KestroveBar::KestroveStore;

// Windows made on first opening and kept, like the app's; `noisy` fills them with a picture
// that compresses badly, so that their snapshots are large enough to keep.
class TestWindows final : public KestroveBar::WindowHost {
 public:
  void open(AppWindow which) override {
    auto& window = windows[which];
    if (!window) {
      auto* label = new QLabel();
      label->setFixedSize(tiny                      ? QSize(40, 20)
                          : which == AppWindow::log ? QSize(760, 500)
                                                    : QSize(960, 640));
      if (noisy) {
        QImage picture(label->size(), QImage::Format_RGB32);
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < picture.height(); ++y) {
          for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, random->generate());
        }
        label->setPixmap(QPixmap::fromImage(picture));
      }
      window.reset(label);
    }
    window->show();
  }
  QObject* windowObject(AppWindow which) const override {
    auto found = windows.find(which);
    return found == windows.end() ? nullptr : found->second.get();
  }
  std::map<AppWindow, std::unique_ptr<QWidget>> windows;
  bool noisy = false;
  bool tiny = false;
};

double scaleOf(const QImage& image) {
  return static_cast<double>(std::lround(image.dotsPerMeterX() * 0.0254 / 72.0));
}

// The image's size in points, from its pixels and the resolution the capture recorded.
QSize pointSize(const QImage& image) {
  const double scale = scaleOf(image);
  if (scale < 1) return {};
  return QSize(static_cast<int>(std::lround(image.width() / scale)),
               static_cast<int>(std::lround(image.height() / scale)));
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = freshDir(std::string("capture-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    shots = home + "/shots";
  }
  std::unique_ptr<KestroveStore> makeStore(bool withFolder = true, bool withWindows = false) {
    std::map<std::string, std::string, std::less<>> vars{{"HOME", home},
                                                         {"PATH", home + "/no-bin"}};
    if (withFolder) vars.emplace("KESTROVE_CAPTURE_DIR", shots);
    KestroveBar::StoreSeams seams;
    seams.env = KestroveProtocol::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.timers = false;
    if (withWindows) seams.windows = &windows;
    auto store = std::make_unique<KestroveStore>(std::move(seams));
    // As in the app: every area's views fill the places the captures show.
    registerAllViews(*store);
    return store;
  }
  QImage shot(const std::string& name) {
    return QImage(QString::fromStdString(shots + "/" + name));
  }

  std::string home, shots;
  MovableClock clock{KestroveProtocol::fromUnixSeconds(1773144000)};
  TestWindows windows;
};

TEST_F(CaptureTest, EveryRowWritesAnImageOfItsSize) {
  auto store = makeStore();
  // Drawings and renderings are at twice the point size. The approval panel is shown in a window
  // of its own and kept as that window's snapshot (at the screen's scale, 1 offscreen) when the
  // snapshot holds more than 2000 bytes, which the real panel does. Without a window host the
  // main-window rows fall back to the rendering.
  const struct {
    const char* name;
    QSize points;
    double scale;
  } rows[] = {
      {"ui-home-real.png", {960, 640}, 2},        {"menubar-log-window.png", {760, 500}, 2},
      {"menubar-paused-dark.png", {220, 48}, 2},  {"menubar-light.png", {220, 48}, 2},
      {"ask-panel.png", {460, 520}, 1},           {"ask-home.png", {960, 640}, 2},
      {"ui-onboarding.png", {960, 640}, 2},       {"app-icon.png", {512, 512}, 2},
      {"ui-health-after-fix.png", {960, 640}, 2}, {"ui-consent.png", {960, 640}, 2},
      {"notify-protect.png", {480, 200}, 2},      {"ui-settings.png", {960, 640}, 2},
      {"ui-folders.png", {960, 640}, 2},          {"ui-anything.png", {960, 640}, 2},
  };
  for (const auto& row : rows) {
    store->handleHarnessCommand(std::string("capture:") + row.name);
    QImage image = shot(row.name);
    ASSERT_FALSE(image.isNull()) << row.name;
    EXPECT_EQ(pointSize(image), row.points) << row.name;
    EXPECT_EQ(scaleOf(image), row.scale) << row.name;
  }
  EXPECT_GT(fs::file_size(shots + "/ask-panel.png"), 2000u);
  // The banner row draws the banner: its text in the look's ink, not an empty frame.
  {
    const QImage banner = shot("notify-protect.png");
    const QColor ink = KestroveKit::KestrovePalette::text.resolve(KestroveKit::appLook());
    int inked = 0;
    for (int y = 0; y < banner.height(); ++y) {
      for (int x = 0; x < banner.width(); ++x) inked += banner.pixelColor(x, y) == ink ? 1 : 0;
    }
    EXPECT_GT(inked, 100) << "notify-protect.png";
  }
  // The popover (also every name that matches no row) is at least 360 wide and 240 to 640 high.
  for (const char* name : {"popover-off.png", "popover-paused.png", "something.png"}) {
    store->handleHarnessCommand(std::string("capture:") + name);
    QSize size = pointSize(shot(name));
    EXPECT_GE(size.width(), 360) << name;
    EXPECT_GE(size.height(), 240) << name;
    EXPECT_LE(size.height(), 640) << name;
  }
}

TEST_F(CaptureTest, RowsSetTheirState) {
  auto store = makeStore();
  store->handleHarnessCommand("capture:ask-home.png");
  EXPECT_TRUE(store->connected()) << "demo data, not the approval panel";
  EXPECT_TRUE(store->pending().empty());
  EXPECT_EQ(store->page(), KestroveProtocol::KestrovePage::home);
  ASSERT_EQ(store->auditEntries().size(), 1u);
  EXPECT_EQ(store->auditEntries()[0].hash, "capture-env");

  // An earlier row's receipt or blocked action does not stand in for home.
  store->setShowReceipt(true);
  store->handleHarnessCommand("capture:ask-home.png");
  EXPECT_FALSE(store->showReceipt());
  EXPECT_FALSE(store->blockedDetailId());

  store->handleHarnessCommand("capture:popover-off.png");
  EXPECT_FALSE(store->connected());
  store->handleHarnessCommand("capture:popover-paused.png");
  EXPECT_TRUE(store->isPaused());

  store->handleHarnessCommand("capture:ui-health-after-fix.png");
  EXPECT_EQ(store->lastMessage(), "Repair finished.");
  EXPECT_EQ(store->page(), KestroveProtocol::KestrovePage::doctor);

  store->handleHarnessCommand("capture:ui-consent.png");
  EXPECT_FALSE(store->showConnectConsent()) << "set for the capture only";

  store->handleHarnessCommand("capture:ui-folders-testvault.png");
  EXPECT_EQ(store->page(), KestroveProtocol::KestrovePage::protection);
  EXPECT_EQ(store->scrollProbeTick(), 1);
  EXPECT_EQ(store->scrollCaptureY(), 0.0) << "put back after the capture";

  store->handleHarnessCommand("capture:ui-settings.png");
  EXPECT_EQ(store->page(), KestroveProtocol::KestrovePage::settings);
  EXPECT_TRUE(store->autoProtectNew());
  EXPECT_TRUE(store->startAtLogin());

  store->handleHarnessCommand("capture:ui-onboarding.png");
  EXPECT_TRUE(store->showOnboarding());
  store->handleHarnessCommand("capture:ui-home-real.png");
  EXPECT_FALSE(store->showOnboarding());
  EXPECT_TRUE(store->auditEntries().empty()) << "the real, empty audit log";
}

TEST_F(CaptureTest, NamesAreBaseNamesOnly) {
  auto store = makeStore();
  fs::create_directories(shots + "/a");
  for (const char* name : {"../x.png", "a/b.png", "", ".", "..", "/tmp/abs.png"}) {
    store->handleHarnessCommand(std::string("capture:") + name);
  }
  EXPECT_FALSE(fs::exists(home + "/x.png"));
  EXPECT_FALSE(fs::exists(shots + "/a/b.png"));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(captureDestination("/d", "x.png"), "/d/x.png");
  EXPECT_FALSE(captureDestination("/d", std::string("a\0b", 3)));

  // Without a capture folder nothing is written anywhere.
  auto plain = makeStore(false);
  plain->handleHarnessCommand("capture:ui-home.png");
  for (const auto& entry : fs::recursive_directory_iterator(home)) files += entry.is_regular_file();
  EXPECT_EQ(files, 0u);
}

TEST_F(CaptureTest, ASmallSnapshotIsReplacedByTheRendering) {
  auto store = makeStore(true, true);
  // A window that drew next to nothing gives a PNG of at most 2000 bytes: the main window's
  // rendering at twice the size replaces it.
  windows.tiny = true;
  store->handleHarnessCommand("capture:ui-plain.png");
  QImage plain = shot("ui-plain.png");
  EXPECT_EQ(scaleOf(plain), 2.0);
  EXPECT_EQ(pointSize(plain), QSize(960, 640));
  ASSERT_TRUE(windows.windows.count(AppWindow::dashboard));
  EXPECT_TRUE(windows.windows[AppWindow::dashboard]->isVisible()) << "the main window was shown";

  // A window that drew something is kept as grabbed.
  windows.windows.clear();
  windows.tiny = false;
  windows.noisy = true;
  store->handleHarnessCommand("capture:ui-drawn.png");
  store->handleHarnessCommand("capture:menubar-log-window.png");
  QImage drawn = shot("ui-drawn.png");
  EXPECT_EQ(scaleOf(drawn), 1.0);
  EXPECT_EQ(pointSize(drawn), QSize(960, 640));
  EXPECT_GT(fs::file_size(shots + "/ui-drawn.png"), 2000u);
  EXPECT_EQ(pointSize(shot("menubar-log-window.png")), QSize(760, 500));
}

TEST_F(CaptureTest, MarkDrawingsArePluggedIn) {
  auto store = makeStore();
  std::vector<std::pair<bool, bool>> previews;
  setMarkDrawings({[&](bool slashed, bool dark) {
                     previews.emplace_back(slashed, dark);
                     QImage image(440, 96, QImage::Format_ARGB32);
                     image.setDevicePixelRatio(2.0);
                     image.fill(Qt::red);
                     return image;
                   },
                   {}});
  for (const char* name : {"menubar-off.png", "menubar-dark.png", "menubar-paused-dark.png"}) {
    store->handleHarnessCommand(std::string("capture:") + name);
  }
  setMarkDrawings({});
  EXPECT_EQ(previews,
            (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}));
  EXPECT_EQ(shot("menubar-dark.png").pixelColor(10, 10), QColor(Qt::red));
}

}  // namespace
}  // namespace KestroveViews
