/*
 * Drives the settings card and the live banner through a real ScreenModel whose clock, permission
 * answer and capture are replaced and whose timers are off. A viewing starts when a grant file is
 * written into the test's own folder and the model is ticked by hand; both widgets must then
 * follow the model's signal. Two tests depend on the platform: one is skipped on macOS, the other
 * everywhere else.
 */
#include "KestroveViews/ScreenCard.hpp"

#include <QAbstractButton>
#include <QDateTime>
#include <QVBoxLayout>

#include "BlockTestSupport.hpp"
#include "KestroveBar/ScreenModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
using KestroveBar::testing::writeFile;

// 20:00 local time on a fixed day; a viewing granted until 21:07 the same evening.
const QDateTime kEvening(QDate(2026, 3, 10), QTime(20, 0));
// Lies 67 minutes after the fixture's clock, so the grant is still running when it is read. It is
// a local time, like the text that screenClock produces from it.
const QDateTime kEnd(QDate(2026, 3, 10), QTime(21, 7));

class ScreenCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so a grant file from one test does not turn up
    // in another.
    home = testFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Builds a model whose permission answer stays the same for its whole life. It refers to the
  // fixture's clock by address, so it has to be gone before the fixture is.
  std::unique_ptr<KestroveBar::ScreenModel> model(bool access) {
    KestroveBar::ScreenSeams seams;
    seams.env = P::Env::fixed({{"HOME", home}}, home);
    seams.clock = &clock;
    seams.captureAccess = [access] { return access; };
    seams.requestAccess = [] {};
    seams.capture = [](const std::string&, const auto&) { return true; };
    // Nothing moves by itself: the model changes when a test calls it or clicks a widget.
    seams.timers = false;
    return std::make_unique<KestroveBar::ScreenModel>(std::move(seams));
  }

  // Writes the grant in whole Unix seconds and ticks at once, because with timers off nothing else
  // would make the model look at the file.
  void grant(KestroveBar::ScreenModel& m, const QDateTime& until) {
    writeFile(m.screenFile("live-grant.json"),
              "{\"link\":\"L\",\"until\":" + std::to_string(until.toSecsSinceEpoch()) + "}");
    m.tick();
  }

  std::string home;
  // Stands at 20:00 throughout, as no test here moves it.
  KestroveBar::testing::MovableClock clock{P::fromUnixSeconds(kEvening.toSecsSinceEpoch())};
};

TEST(ScreenClock, TwentyFourHoursWithLeadingZero) {
  EXPECT_EQ(screenClock(QDateTime(QDate(2026, 3, 10), QTime(9, 7)).toSecsSinceEpoch()), "09:07");
  // The 59 seconds are dropped and not rounded up to 21:08.
  EXPECT_EQ(screenClock(QDateTime(QDate(2026, 3, 10), QTime(21, 7, 59)).toSecsSinceEpoch()),
            "21:07");
}

// Off macOS, without a way to take a picture, the switches promise nothing: off, greyed out,
// and the card says the computer has no such thing.
TEST_F(ScreenCardTest, WithoutAScreenCaptureOffMacOSTheSwitchesSayNotAvailable) {
  if (UI::macDesktop()) GTEST_SKIP() << "macOS asks for the permission instead";
  auto m = model(false);
  m->start();
  ASSERT_TRUE(m->snapshots());  // on from the start, as the model keeps it
  ScreenSettingsCard card(*m);
  card.show();
  // The model still has snapshots on, as checked above; just the card shows them as off.
  EXPECT_FALSE(card.snapshotsSwitch()->isChecked());
  EXPECT_FALSE(card.liveSwitch()->isChecked());
  EXPECT_FALSE(card.snapshotsSwitch()->isEnabled());
  EXPECT_FALSE(card.liveSwitch()->isEnabled());
  EXPECT_TRUE(card.warning()->isVisible());
  EXPECT_EQ(card.warningText(), "Not available on this computer.");
  EXPECT_FALSE(card.note()->isVisible());
}

TEST_F(ScreenCardTest, BothOffShowsTheNoteWhateverThePermission) {
  if (!UI::macDesktop()) GTEST_SKIP() << "without a picture tool the switches are unavailable";
  auto m = model(false);
  m->start();
  m->setSnapshots(false);
  m->setLive(false);
  KestroveKit::PremiumBackdrop host;
  auto* layout = new QVBoxLayout(&host);
  // Built after both settings were turned off, so the checks below cover the sync in the
  // constructor and not one caused by a signal.
  auto* card = new ScreenSettingsCard(*m);
  layout->addWidget(card);
  host.resize(560, 420);
  host.show();
  EXPECT_FALSE(card->snapshotsSwitch()->isChecked());
  EXPECT_FALSE(card->liveSwitch()->isChecked());
  // The kit's switch, like every other page's, named after its row.
  EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(card->snapshotsSwitch()), nullptr);
  EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(card->liveSwitch()), nullptr);
  EXPECT_EQ(card->liveSwitch()->accessibleName(), "Live screen viewing");
  EXPECT_TRUE(card->note()->isVisible());
  EXPECT_FALSE(card->warning()->isVisible());
  EXPECT_FALSE(card->liveRow()->isVisible());

  // Snapshots on without screen recording: the warning replaces the note, with a button to the
  // Screen Recording pane only where there is one.
  card->snapshotsSwitch()->click();
  // The click goes the whole way round: from the switch to the model, and back to the card through
  // the changed signal that swaps note and warning.
  EXPECT_TRUE(m->snapshots());
  EXPECT_TRUE(card->warning()->isVisible());
  if (UI::macDesktop()) {
    EXPECT_TRUE(card->settingsButton()->isVisible());
  } else {
    EXPECT_EQ(card->settingsButton(), nullptr);
    EXPECT_TRUE(card->warning()->findChildren<QAbstractButton*>().isEmpty());
  }
  EXPECT_FALSE(card->note()->isVisible());
  saveRender(host.grab().toImage(), "screen-card-warning");
}

TEST_F(ScreenCardTest, WithAccessTheNoteShows) {
  auto m = model(true);
  m->start();
  ScreenSettingsCard card(*m);
  EXPECT_TRUE(m->snapshots());
  // The card is never shown in this test, so isVisible would be false for all its parts.
  // isVisibleTo asks whether a part would be visible if the card were.
  EXPECT_FALSE(card.warning()->isVisibleTo(&card));
  EXPECT_TRUE(card.note()->isVisibleTo(&card));
}

TEST_F(ScreenCardTest, StopClearsTheCardRowAndTheBannerTogether) {
  auto m = model(true);
  m->start();
  // Declared after the model, so the widgets that refer to the model are destroyed before it.
  KestroveKit::PremiumBackdrop host;
  auto* layout = new QVBoxLayout(&host);
  auto* banner = new LiveWatchBanner(*m);
  auto* card = new ScreenSettingsCard(*m);
  layout->addWidget(banner);
  layout->addWidget(card);
  host.resize(560, 560);
  host.show();
  EXPECT_FALSE(banner->isVisible());

  grant(*m, kEnd);
  // Ends the test if the grant was not taken up, since the widget checks that follow would then
  // say nothing about the widgets.
  ASSERT_TRUE(m->liveUntil());
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->text(), "Someone is watching your screen until 21:07");
  EXPECT_EQ(card->liveText(), "Someone is watching your screen until 21:07");
  saveRender(host.grab().toImage(), "screen-card-live");

  click(banner->stopButton());
  EXPECT_FALSE(m->liveUntil());
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(card->liveRow()->isVisible());

  // The same link and end time are granted again after a stop, and the viewing must start anew.
  grant(*m, kEnd);
  EXPECT_TRUE(card->liveRow()->isVisible());
  click(card->stopButton());
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(card->liveRow()->isVisible());

  // Switching live viewing off also ends a running viewing.
  grant(*m, kEnd);
  EXPECT_TRUE(banner->isVisible());
  // The banner has no part in this click, so it can only disappear by following the model.
  card->liveSwitch()->click();
  EXPECT_FALSE(m->live());
  EXPECT_FALSE(banner->isVisible());
}

}  // namespace
}  // namespace KestroveViews
