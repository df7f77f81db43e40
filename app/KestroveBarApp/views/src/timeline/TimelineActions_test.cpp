/*
 * Tests the timeline card from click to result, and the screenshot strip from file to thumbnail.
 * The action tests load a one-event timeline from a fake program's folder, click pills, and
 * compare the recorded arguments and the outcome text with what is expected. The strip tests write
 * picture files where the card looks for them and wait for the worker's answer. Much of the work
 * finishes in the event loop, so results are awaited with waitFor() before they are checked.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QUrl>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
using testing::FakeKestrove;
using testing::waitFor;
using Args = std::vector<std::string>;

// With an undo id, a path and canLock set, this event yields the three pills Undo, Lock it and
// Tell me next time; tests change single fields to get others.
P::RecorderEvent fileEvent() {
  P::RecorderEvent e;
  e.ts = "2026-03-10T12:00:00Z";
  e.unix = 1773144000;
  e.kind = "changed";
  e.decision = "allow";
  e.summary = "wrote notes.txt";
  e.undoId = "u1";
  e.canLock = true;
  e.path = "/work/notes.txt";
  return e;
}

P::RecorderTimeline timelineOf(P::RecorderEvent e) {
  P::RecorderSession s;
  s.session = "s1";
  s.agent = "claude";
  s.app = "Claude Code";
  s.events.push_back(std::move(e));
  P::RecorderTimeline t;
  t.sessions.push_back(std::move(s));
  return t;
}

// A loaded timeline with exactly one card. The fake is declared before the view, so the view is
// destroyed first and never outlives the folder and seams it works with.
struct Card {
  FakeKestrove fake;
  std::unique_ptr<TimelineView> view;
  explicit Card(const std::string& name, P::RecorderEvent e = fileEvent()) : fake(name) {
    // The timeline has to be in place before load() below asks for it.
    fake.set("dashboard.json", timelineOf(std::move(e)).toJson().dump());
    view = std::make_unique<TimelineView>(fake.seams(), nullptr);
    view->model().load();
    EXPECT_TRUE(waitFor([&] { return view->cells().size() == 1u; }));
  }
  // Looks the row up on each call instead of keeping a pointer across a reload.
  ActivityRow& row() { return *view->cells().at(0); }
  QAbstractButton* pill(const QString& title) {
    for (auto* p : row().pills()) {
      if (p->text() == title) return p;
    }
    return nullptr;
  }
  // Presses the pill and waits for its command and the reload after it.
  std::string press(const QString& title) {
    auto* p = pill(title);
    // ASSERT_NE needs a function returning void, so the check is an EXPECT followed by an explicit
    // return.
    EXPECT_NE(p, nullptr) << title.toStdString();
    if (!p) return {};
    // Counted before the click, so that runs from earlier presses can't satisfy the wait.
    const auto before = fake.runsOf("activity").size();
    p->click();
    EXPECT_TRUE(waitFor([&] {
      // A recorded run alone is too early: the outcome is read once the row is no longer busy and
      // the reload is over.
      return fake.runsOf("activity").size() > before && view->model().busy().empty() &&
             !view->model().loading();
    }));
    auto* outcome = row().outcome();
    return outcome ? outcome->text().toStdString() : std::string();
  }
  // Needs at least one earlier run, as back() on an empty list is undefined.
  Args lastActivity() { return fake.runsOf("activity").back(); }
  bool failed() { return view->model().failed().contains(row().row().id()); }
};

TEST(TimelineActions, PillsRunTheirExactArguments) {
  Card card("pill-args");
  using T = std::vector<QString>;
  std::vector<QString> titles;
  for (auto* p : card.row().pills()) titles.push_back(p->text());
  // Details is on the card too but is not among pills(), so three titles are the full list.
  EXPECT_EQ(titles, (T{"Undo", "Lock it", "Tell me next time"}));
  EXPECT_EQ(card.pill("Lock it")->toolTip(), QString::fromUtf8(UI::v3LockWhy.data()));

  card.fake.set("activity.out", "{\"ok\":true}\n");
  card.press("Undo");
  EXPECT_EQ(card.lastActivity(), (Args{"activity", "undo", "u1", "--json"}));
  card.press("Lock it");
  EXPECT_EQ(card.lastActivity(), (Args{"activity", "lock", "/work/notes.txt", "--json"}));
  card.press("Tell me next time");
  // The event has a path, so the alert names it with kind "path"; the command event further down
  // gets kind "command".
  EXPECT_EQ(card.lastActivity(),
            (Args{"activity", "alert", "/work/notes.txt", "--json", "--kind", "path"}));

  // Turns the file event into a command event. Without path and undo id the command becomes the
  // subject, and the blocked and watched flags turn the pills into their opposites, Unblock and
  // Stop telling me.
  auto blocked = fileEvent();
  blocked.kind = "ran";
  blocked.path.reset();
  blocked.undoId.reset();
  blocked.canBlock = true;
  blocked.blocked = true;
  blocked.command = "rm -rf build";
  blocked.watched = true;
  Card other("pill-args-2", blocked);
  other.fake.set("activity.out", "{\"ok\":true}\n");
  EXPECT_EQ(other.press("Unblock"), "Unblocked.");
  EXPECT_EQ(other.lastActivity(), (Args{"activity", "unblock", "rm -rf build", "--json"}));
  EXPECT_EQ(other.press("Stop telling me"), "OK. No more messages about this.");
  EXPECT_EQ(other.lastActivity(),
            (Args{"activity", "unalert", "rm -rf build", "--json", "--kind", "command"}));
}

// Pins down how a command's output becomes the outcome line: the last line must be a JSON result,
// and its ok field decides between success and failure.
TEST(TimelineActions, OutcomeComesFromTheLastLineAndIgnoresTheExitStatus) {
  Card card("pill-outcome");
  // Progress lines first, the result last, and a failing exit status that is not consulted.
  card.fake.set("activity.out",
                "Restoring…\nstill going\n{\"ok\":true,\"restored\":[\"/work/notes.txt\"]}\n");
  card.fake.set("activity.code", "3");
  EXPECT_EQ(card.press("Undo"), "Put back 1 file.");
  EXPECT_FALSE(card.failed());
  // Lock it says its own fixed text whatever the command printed.
  card.fake.set("activity.out", "{\"ok\":true,\"note\":\"chflags done\"}\n");
  EXPECT_EQ(card.press("Lock it"), std::string(UI::v3Locked));

  struct Case {
    std::string out, err, want;
  };
  // The order of fallbacks, one step a case: the error field beats activity.err; without it the
  // trimmed activity.err text is used; with neither, the fixed sentence. In the third case the
  // words after the JSON spoil the last line, so its ok:true does not count. In the last,
  // activity.err holds only white space and is treated as empty.
  std::vector<Case> failures = {
      {"{\"ok\":false,\"error\":\"That copy is gone.\"}\n", "ignored", "That copy is gone."},
      {"{\"ok\":false}\n", "  \tno permission\n\n", "no permission"},
      {"{\"ok\":true} trailing words\n", "  last line is no JSON \n", "last line is no JSON"},
      {"", "", std::string(UI::v3SetupFailed)},
      {"working\n", " \n", std::string(UI::v3SetupFailed)},
  };
  // Exit status 0 with failing output, the reverse of the success with status 3 above.
  card.fake.set("activity.code", "0");
  for (const auto& c : failures) {
    card.fake.set("activity.out", c.out);
    card.fake.set("activity.err", c.err);
    EXPECT_EQ(card.press("Undo"), c.want) << c.out;
    EXPECT_TRUE(card.failed()) << c.out;
  }
  // A success afterwards clears the failed mark.
  card.fake.set("activity.out", "{\"ok\":true}");
  card.fake.unset("activity.err");
  EXPECT_EQ(card.press("Tell me next time"), std::string(UI::v3Watching));
  EXPECT_FALSE(card.failed());
}

TEST(TimelineActions, BusyRowDisablesItsPillsUntilTheCommandEnds) {
  Card card("pill-busy");
  card.fake.set("activity.out", "{\"ok\":true}");
  // Keeps the fake command running until it is unset, so the busy state lasts long enough to be
  // seen.
  card.fake.set("hold", "");
  // Clicked directly, because press() would wait for the end of a command that is being held.
  card.pill("Undo")->click();
  ASSERT_TRUE(waitFor([&] { return !card.fake.runsOf("activity").empty(); }));
  // The pills are fetched again for each check: the card builds new buttons when its busy state
  // changes.
  for (auto* p : card.row().pills()) EXPECT_FALSE(p->isEnabled()) << p->text().toStdString();
  card.fake.unset("hold");
  ASSERT_TRUE(waitFor([&] { return card.view->model().busy().empty(); }));
  for (auto* p : card.row().pills()) EXPECT_TRUE(p->isEnabled()) << p->text().toStdString();
}

TEST(TimelineActions, MissingProgramShowsTheReinstallSentence) {
  Card card("pill-missing");
  card.fake.unset("kestrove");
  // Waits on busy alone afterwards; press() would also want a new recorded run, and here there is
  // no program to run.
  card.row().pills()[0]->click();
  ASSERT_TRUE(waitFor([&] { return card.view->model().busy().empty(); }));
  ASSERT_NE(card.row().outcome(), nullptr);
  EXPECT_EQ(card.row().outcome()->text().toStdString(), std::string(UI::binaryMissing));
  EXPECT_TRUE(card.failed());
}

// ---- Screenshot strip ----

void writeJpeg(const std::string& path, QSize size) {
  // QImage::save() does not create folders. A failed ASSERT in this helper ends the helper, not
  // the test that called it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG"));
}

// Holds what a card needs without a whole timeline view. The order matters: seams come from the
// fake and the model from the seams, and host is declared after the model so that its child cards
// are destroyed before the model they refer to.
struct Strip {
  FakeKestrove fake;
  TimelineSeams seams;
  KestroveBar::RecorderModel model;
  QWidget host;
  P::RecorderEvent event = fileEvent();
  std::string base;
  explicit Strip(const std::string& name)
      : fake(name), seams(fake.seams()), model(seams.recorderSeams()) {
    // The cache belongs to the process, so thumbnails left by an earlier test are removed first.
    ScreenThumbnails::clear();
    // The path without its ending; tests add ".jpg" for the full-size file or "-small.jpg" for the
    // small one.
    base = seams.screensFolder() + "/" + KestroveBar::ScreenFiles::key(event);
    host.resize(420, 600);
  }
  ActivityRow* card() {
    auto* row = new ActivityRow({"Claude Code", "s1", 0, event}, model, seams, false, &host);
    // Loading starts in the strip's showEvent(), so host and card must really be shown.
    host.show();
    row->show();
    return row;
  }
};

TEST(ScreenshotStripTest, FullSizeOnlyGivesTheThumbnailAndTheButton) {
  Strip s("strip-full");
  writeJpeg(s.base + ".jpg", {1600, 900});
  auto* card = s.card();
  // The height changes when the picture arrives, which makes it the sign to wait for.
  ASSERT_TRUE(waitFor([&] { return card->strip()->height() == ScreenshotStrip::kHeight + 9; }));
  auto thumb = ScreenThumbnails::cached(s.seams.screensFolder(), s.event);
  ASSERT_TRUE(thumb);
  // 1600 by 900 is halved to fit 800, and the pixel ratio of 2 halves it again to 400 by 225 in
  // logical size.
  EXPECT_EQ(thumb->size(), QSize(800, 450));  // at most 800 pixels a side
  EXPECT_EQ(thumb->deviceIndependentSize(), QSizeF(400, 225));
  ASSERT_NE(card->seeScreenshot(), nullptr);
  card->seeScreenshot()->click();
  ASSERT_EQ(s.fake.desktop.opened.size(), 1u);
  EXPECT_EQ(QUrl(QString::fromStdString(s.fake.desktop.opened[0])).toLocalFile().toStdString(),
            s.base + ".jpg");
}

TEST(ScreenshotStripTest, SmallOnlyShowsTheThumbnailButNoButton) {
  Strip s("strip-small");
  // Already within 800 pixels, so it is not scaled down.
  writeJpeg(s.base + "-small.jpg", {400, 600});
  auto* card = s.card();
  ASSERT_TRUE(waitFor([&] { return card->strip()->height() == ScreenshotStrip::kHeight + 9; }));
  EXPECT_EQ(card->seeScreenshot(), nullptr);
  // With no full-size file, open() falls back to the small one.
  card->strip()->open();
  ASSERT_EQ(s.fake.desktop.opened.size(), 1u);
  EXPECT_TRUE(s.fake.desktop.opened[0].ends_with("-small.jpg"));
}

TEST(ScreenshotStripTest, NoFileTakesNoRoomAndUnreadableFilesCacheNothing) {
  Strip s("strip-none");
  auto* card = s.card();
  QApplication::processEvents();
  EXPECT_EQ(card->strip()->height(), 0);
  EXPECT_EQ(card->seeScreenshot(), nullptr);
  card->strip()->open();
  EXPECT_TRUE(s.fake.desktop.opened.empty());

  // The file now exists but can't be decoded: load() returns nothing, and the lookup after it
  // shows that no empty entry was stored.
  testing::writeFile(s.base + "-small.jpg", "not a picture");
  EXPECT_EQ(ScreenThumbnails::load(s.base + "-small.jpg"), std::nullopt);
  EXPECT_EQ(ScreenThumbnails::cached(s.seams.screensFolder(), s.event), std::nullopt);
}

TEST(ScreenshotStripTest, AStripGoneBeforeItsPictureArrivesDropsIt) {
  Strip s("strip-gone");
  writeJpeg(s.base + ".jpg", {1200, 800});
  auto* card = s.card();
  // Destroyed before events are processed, so the queued answer finds its pointer null when
  // processEvents() delivers it.
  delete card;
  KestroveBar::workerPool().waitForDone(5000);
  QApplication::processEvents();
  // The decode finished and still filled the cache for the next card.
  EXPECT_TRUE(ScreenThumbnails::cached(s.seams.screensFolder(), s.event));
  auto* again = s.card();
  // True with no event loop in between: the picture comes straight from the cache.
  EXPECT_TRUE(again->strip()->hasImage());
}

TEST(ScreenshotStripTest, CaptionIsTheTimeTodayAndTheDateOtherwise) {
  // A fixed moment is passed as now, so the result does not depend on the day the test runs. The
  // expected texts use the same local time conversion as the input.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1773144000);
  const auto today = now.addSecs(-60).toSecsSinceEpoch();
  EXPECT_EQ(ScreenshotStrip::caption(today, now),
            "Screenshot · " + now.addSecs(-60).time().toString("HH:mm"));
  const QDateTime yesterday = now.addDays(-1);
  EXPECT_EQ(ScreenshotStrip::caption(yesterday.toSecsSinceEpoch(), now),
            "Screenshot · " + QLocale().toString(yesterday.date(), "MMM d"));
}

}  // namespace
}  // namespace KestroveViews
