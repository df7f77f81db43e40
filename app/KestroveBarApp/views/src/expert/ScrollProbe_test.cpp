/*
 * Exercises the scroll probe in two ways: through a whole store, where a harness command leaves a
 * JSON report on disk, and directly on a small hand-built window. In the first test the store and
 * its window host refer to each other, so the host goes into the seams before the store is built
 * and gets the store's address afterwards, ahead of the command. The report is then read from a
 * capture folder under a fresh home, and the store's state is compared with what it was before.
 * The second test calls the probe's static helpers with no store at all.
 */
#include "KestroveViews/ScrollProbe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>

#include "BarTestSupport.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The app's main and log windows, as the program makes them.
class Windows final : public KestroveBar::WindowHost {
 public:
  void open(KestroveBar::AppWindow which) override {
    // Indexing adds an empty entry on first use, so each window is built once and a later open
    // only shows it again. Building the main or log window dereferences store, which must be set
    // by then.
    auto& window = windows[which];
    if (!window) {
      window = std::make_unique<QWidget>();
      auto* frame = new QVBoxLayout(window.get());
      frame->setContentsMargins(0, 0, 0, 0);
      if (which == KestroveBar::AppWindow::dashboard) {
        window->setWindowTitle(qs(UI::product));
        window->resize(960, 640);
        frame->addWidget(new MainWindowView(*store, window.get()));
      } else if (which == KestroveBar::AppWindow::log) {
        window->setWindowTitle(qs(UI::navActivity));
        window->resize(760, 500);
        // A null view is skipped, which leaves the log window open but empty.
        if (auto* view = makeView("log-window", *store, window.get())) frame->addWidget(view);
      }
    }
    window->show();
  }
  KestroveBar::KestroveStore* store = nullptr;
  std::map<KestroveBar::AppWindow, std::unique_ptr<QWidget>> windows;
};

class ScrollProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = KestroveBar::testing::freshDir("scroll-probe");
    KestroveKit::setReduceMotionForTesting(true);
  }
  // The reduced-motion override is set outside the fixture object, so it is cleared here to keep
  // it from reaching later tests.
  void TearDown() override { KestroveKit::setReduceMotionForTesting(std::nullopt); }
  std::string home;
};

TEST_F(ScrollProbeTest, ElevenProbesInOrderAndTheEntriesComeBack) {
  Windows windows;
  KestroveBar::StoreSeams seams;
  seams.env = P::Env::fixed({{"HOME", home},
                             {"KESTROVE_NO_AUTOSTART", "1"},
                             {"KESTROVE_SKIP_ONBOARDING", "1"},
                             {"KESTROVE_CAPTURE_DIR", home + "/captures"}},
                            home);
  seams.timers = false;
  seams.windows = &windows;
  KestroveBar::KestroveStore store(std::move(seams));
  // An empty hook keeps a dashboard refresh from changing the store while the test compares it.
  store.refreshDashboard = [](KestroveBar::KestroveStore&) {};
  windows.store = &store;
  // The factories are registered once per process; this store gets the harness row here.
  registerAllViews(store);
  registerExpertViews(store);
  const auto before = store.auditEntries();

  // The report is read straight after this call with no wait, so the command has to finish probing
  // and write the file before it returns.
  store.handleHarnessCommand("scroll-probe");
  const std::string path = home + "/captures/scroll-probe.json";
  auto report = P::ProtocolJSON::parse(KestroveBar::testing::readFile(path));
  ASSERT_TRUE(report) << "no report at " << path;
  const auto& views = (*report)["views"];
  // Asserted rather than expected, because the loops below index up to 10.
  ASSERT_EQ(views.size(), 11u);
  const char* names[] = {"sidebar",  "Home",         "Activity",          "Protection",
                         "Settings", "Safety rules", "Test an action",    "Check health",
                         "About",    "onboarding",   "Full activity list"};
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(views[i].value("view", ""), names[i]);
    // The defaults are the failing values: a report without goldDustHit reads as true, and one
    // without pass reads as false, so a missing key cannot slip through.
    EXPECT_FALSE(views[i].value("goldDustHit", true)) << names[i];
  }
  // Which pages pass depends on the pages the other areas have registered; the expert pages
  // are this area's and must scroll.
  for (std::size_t i : {5u, 6u, 7u, 10u}) EXPECT_TRUE(views[i].value("pass", false)) << names[i];
  EXPECT_EQ(store.auditEntries(), before);
  EXPECT_FALSE(store.scrollProbeOverflow());
  EXPECT_EQ(store.scrollProbeTick(), 0);
  EXPECT_EQ(store.page(), P::KestrovePage::home);
}

// A sparkle layer that, unlike the kit's, takes the pointer's events.
class GoldDustCover : public QWidget {
 public:
  using QWidget::QWidget;
};

TEST_F(ScrollProbeTest, ASparkleLayerUnderThePointFails) {
  QWidget window;
  window.setWindowTitle("probe");
  auto* layout = new QVBoxLayout(&window);
  auto* content = new QWidget;
  content->setMinimumHeight(2000);
  auto* area = new QScrollArea;
  area->setWidget(content);
  layout->addWidget(area);
  auto* dust = new GoldDustCover(&window);
  window.resize(600, 400);
  window.show();
  // The cover is in no layout, so it is sized by hand once the window has its size, then raised
  // above the scroll area.
  dust->setGeometry(window.rect());
  dust->raise();
  const auto areas = ScrollProbe::allScrollAreas(&window);
  ASSERT_EQ(areas.size(), 1u);
  const QPoint at = area->mapTo(&window, area->rect().center());
  // childAt returns the topmost child that accepts mouse events, here the cover. GoldDustCover has
  // no Q_OBJECT, so Qt's meta-object would call it QWidget; finding "GoldDust" needs the C++ type
  // name.
  const std::string hit = ScrollProbe::ancestorName(window.childAt(at));
  EXPECT_NE(hit.find("GoldDust"), std::string::npos) << hit;

  // A chain longer than six widgets is cut after the sixth.
  QWidget* deep = &window;
  // Eight nested widgets plus the window make a chain of nine; keeping six names leaves five
  // separators.
  for (int i = 0; i < 8; ++i) deep = new QWidget(deep);
  const std::string chain = ScrollProbe::ancestorName(deep);
  EXPECT_EQ(std::count(chain.begin(), chain.end(), '>'), 5);
}

}  // namespace
}  // namespace KestroveViews
