// The status item on a real X display with a system tray (Xvfb and trayer, started by
// tests/tray_under_x.sh): the icon shows, its tool tip follows the store, a click opens the
// popover and the next one closes it, and the paused mark is the slashed one. Skipped unless
// that script runs it.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveViews/Surfaces.hpp"

namespace KestroveViews {
namespace {

using namespace KestroveBar::testing;
using namespace std::chrono_literals;

// A person's click: the pointer arrives first, then the button goes down and up.
bool trayClick(QPoint at) {
  return QProcess::execute("xdotool",
                           {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep",
                            "0.2", "mousedown", "1", "sleep", "0.1", "mouseup", "1"}) == 0;
}

// Waits in real time, the event loop running.
void pause(int ms) {
  waitFor([] { return false; }, ms);
}

TEST(TrayUnderX, IconToolTipClicksAndSlash) {
  if (qgetenv("KESTROVE_TRAY_TEST") != "1" || QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "needs the X display with a tray that tests/tray_under_x.sh provides";
  }
  ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

  std::string home = freshDir("tray-under-x");
  qputenv("HOME", home.c_str());
  MovableClock clock{P::fromUnixSeconds(1773144000)};
  std::shared_ptr<FakeChannel> channel;
  KestroveBar::StoreSeams seams;
  seams.env = P::Env::fixed({{"HOME", home},
                             {"KESTROVE_SKIP_ONBOARDING", "1"},
                             {"KESTROVE_SKIP_CONSENT", "1"},
                             {"KESTROVE_NO_AUTOSTART", "1"}},
                            home);
  seams.clock = &clock;
  seams.timers = false;
  seams.reconnectPause = 20ms;
  seams.channels = [&] {
    channel = std::make_shared<FakeChannel>();
    return channel;
  };
  KestroveStore store(std::move(seams));
  store.refreshDashboard = [](KestroveStore&) {};
  store.refreshDoctor = [](KestroveStore&) {};
  store.start();
  ASSERT_TRUE(waitFor([&] { return store.connected(); }));
  store.setAgents({{"Claude Code", P::AgentKind::claude, true}});

  FakeProgram program;
  KestroveBar::InsightsSeams insightSeams;
  insightSeams.runner = program.runner();
  insightSeams.timers = false;
  KestroveBar::InsightsModel model(std::move(insightSeams));

  MenuBarStatus status(store, model, true);
  QSystemTrayIcon* item = status.item();
  ASSERT_TRUE(item);
  // The icon is shown in the tray: once embedded it has its place at the tray's corner.
  ASSERT_TRUE(waitFor([&] { return item->isVisible() && item->geometry().x() > 0; }, 10000));
  pause(300);
  QPoint centre = item->geometry().center();

  channel->push(P::IpcMessage{request("r1")});
  ASSERT_TRUE(waitFor([&] { return store.pending().size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return item->toolTip().endsWith("Needs your answer"); }));
  EXPECT_EQ(item->toolTip(), "Tessiva Kestrove \u2014 Needs your answer");
  EXPECT_FALSE(status.slashedShown());
  EXPECT_TRUE(status.waitingShown());
  const QImage waitingIcon = item->icon().pixmap(22).toImage();

  // A click opens the popover under the icon, inside the screen however many requests wait:
  // those that do not fit scroll.
  for (const char* id : {"r2", "r3", "r4"}) channel->push(P::IpcMessage{request(id)});
  ASSERT_TRUE(waitFor([&] { return store.pending().size() == 4; }));
  ASSERT_TRUE(trayClick(centre));
  ASSERT_TRUE(waitFor([&] { return status.popoverShown(); }, 30000));
  QScreen* screen = status.popover()->screen();
  ASSERT_TRUE(screen);
  // The window manager places the popover after it shows: wait until it is placed on screen.
  waitFor([&] { return screen->availableGeometry().contains(status.popover()->geometry()); },
          10000);
  QRect shown = status.popover()->geometry();
  EXPECT_GE(shown.width(), 360);
  EXPECT_GE(shown.height(), 220);
  EXPECT_TRUE(screen->availableGeometry().contains(shown))
      << shown.y() << "+" << shown.height() << " on " << screen->availableGeometry().height();
  if (const QByteArray dir = qgetenv("KESTROVE_VIEW_RENDERS"); !dir.isEmpty()) {
    screen->grabWindow(0).save(QString::fromLocal8Bit(dir) + "/tray-popover-screen.png");
  }
  // Another, after the reopen gap, closes it, and it stays closed.
  pause(500);
  ASSERT_TRUE(trayClick(centre));
  ASSERT_TRUE(waitFor([&] { return !status.popoverShown(); }, 30000));
  pause(600);
  EXPECT_FALSE(status.popoverShown());
  // And the next click opens it again.
  ASSERT_TRUE(trayClick(centre));
  ASSERT_TRUE(waitFor([&] { return status.popoverShown(); }, 30000));
  status.toggle();
  EXPECT_FALSE(status.popoverShown());

  // Paused: the slashed mark and its tool tip.
  store.confirmPauseForOneHour();
  ASSERT_TRUE(waitFor([&] { return status.slashedShown(); }));
  EXPECT_EQ(item->toolTip(), "Tessiva Kestrove \u2014 Paused");
  // The tray shows the paused (slashed) mark, not the one it showed while a request waited.
  QImage shownIcon = item->icon().pixmap(22).toImage();
  EXPECT_EQ(shownIcon, status.shownIcon().pixmap(22).toImage());
  EXPECT_NE(shownIcon, waitingIcon);
}

}  // namespace
}  // namespace KestroveViews
