/*
 * Tests the home, blocked and activity pages against a real KestroveStore whose environment,
 * clock, calendar and delayed calls come from the fixture. A test writes an audit log or sets
 * entries and app rows on the store, builds a page or card on it, then clicks widgets and reads
 * labels, checking the store as well as the view. Store changes reach the views through the event
 * loop, so tests call settle() after a change and before reading a view that should follow it.
 * Delayed calls, such as the end of the undo toast, wait in FakeTimers until a test advances it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveKit/ReportCard.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/EverydayActivity.hpp"
#include "KestroveViews/EverydayBlocked.hpp"
#include "KestroveViews/EverydayHome.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "blocks/BlockSymbols.hpp"
#include "everyday/EverydayTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::KestroveStore;
using KestroveBar::StoreSeams;
using KestroveBar::testing::freshDir;
using KestroveBar::testing::readFile;
using KestroveBar::testing::writeFile;
using testing::Insights;
using Kind = KestroveStore::HomeStatusKind;

// 2026-03-10 12:00:00 UTC.
const P::TimePoint kNoon = P::fromUnixSeconds(1773144000);

// Single-shot timers on a clock the test moves.
struct FakeTimers {
  // at is an absolute time on the fake clock, the moment of scheduling plus the delay, so an entry
  // due at 6 s stays due at 6 s however many steps lead there.
  struct Due {
    std::chrono::milliseconds at;
    std::function<void()> fn;
  };
  std::chrono::milliseconds now{0};
  std::vector<Due> queue;

  // Runs what has come due in the order it was queued, not in the order of due times. Time moves
  // in one jump first, so a callback that schedules more work counts its delay from the end of the
  // step.
  void advance(std::chrono::milliseconds by) {
    now += by;
    for (std::size_t i = 0; i < queue.size();) {
      if (queue[i].at <= now) {
        // The callback is moved out and erased before it runs, because it may queue another timer
        // and so reallocate the vector. The index stays put after an erase, since the next entry
        // has slid into its place.
        auto fn = std::move(queue[i].fn);
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
        fn();
      } else {
        ++i;
      }
    }
  }
};

// Builds one record of the audit log as a line of JSON. Only raw goes through quoted(), which
// supplies its quotes; the other arguments are pasted between quotes as they are, so they must
// hold nothing that needs escaping.
std::string auditLine(const std::string& ts, const std::string& agent, const std::string& decision,
                      const std::string& raw, const std::string& rule, const std::string& hash,
                      const std::string& session = "s1") {
  std::string line = R"({"ts":")" + ts + R"(","agent":")" + agent + R"(","session":")" + session +
                     R"(","action":{"kind":"shell","raw":)" + testing::quoted(raw) +
                     R"(},"decision":")" + decision + R"(")";
  // An empty rule leaves the field out altogether, which is how the allowed listing in
  // fixtureLog() comes to have no rule.
  if (!rule.empty()) line += R"(,"rule_id":")" + rule + R"(")";
  return line + R"(,"hash":")" + hash + R"("})" + "\n";
}

// 80 characters long, enough to make the row shorten it; the group row test counts on that.
const std::string kLongRm =
    "rm -rf /Users/me/Projects/old-website/build /Users/me/Projects/old-website/cache";

// Three stopped key reads by Claude Code, one safe listing, one asked wide delete by Codex.
std::string fixtureLog() {
  // The three denials differ only in time and hash, so they fold into one group of three whose
  // newest entry is h3. The five lines therefore give three groups.
  return auditLine("2026-03-10T10:00:00Z", "claude", "deny", "cat ~/.ssh/id_ed25519",
                   "secrets.ssh_private_key", "h1") +
         auditLine("2026-03-10T10:05:00Z", "claude", "deny", "cat ~/.ssh/id_ed25519",
                   "secrets.ssh_private_key", "h2") +
         auditLine("2026-03-10T10:10:00Z", "claude", "deny", "cat ~/.ssh/id_ed25519",
                   "secrets.ssh_private_key", "h3") +
         auditLine("2026-03-10T10:20:00Z", "cursor", "allow", "ls -la", "", "h4") +
         auditLine("2026-03-10T10:30:00Z", "codex", "ask", kLongRm, "destructive.rm_recursive",
                   "h5");
}

class EverydayPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the name of the running test, so tests do not read each other's logs or
    // settings.
    home = freshDir(std::string("everyday-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    state = home + "/state";
    vars = {{"HOME", home}, {"KESTROVE_STATE_DIR", state}};
    // Written before a store exists, and under the path worked out from the same variables and
    // home that makeStore() passes on, so the store finds it.
    KestroveBar::UserDefaults(KestroveBar::UserDefaults::suitePath(P::Env::fixed(vars, home)))
        .setText("v3FirstRunAt", "2026-03-10T00:00:00Z");
  }
  // The look is set for the whole application, so a test that switches it would otherwise pass it
  // on to the next one.
  void TearDown() override { KestroveKit::setAppLook(std::nullopt); }

  // The seams point at members of the fixture and the lambda captures this, so a store made here
  // must not outlive the fixture.
  std::unique_ptr<KestroveStore> makeStore(bool withChannel = false) {
    StoreSeams seams;
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    // An offset of zero makes row times read as they stand in the log: an entry of 10:10Z shows
    // "10:10".
    seams.calendar = &utc;
    seams.timers = false;
    // Delayed calls are only recorded here with their due time. Neither settle() nor real time
    // runs them, only timers.advance().
    seams.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      timers.queue.push_back({timers.now + delay, std::move(fn)});
    };
    // Only the two tests that call start() and wait for a connection ask for the fake channel.
    if (withChannel) {
      seams.channels = [] { return std::make_shared<KestroveBar::testing::FakeChannel>(); };
    }
    return std::make_unique<KestroveStore>(std::move(seams));
  }
  std::unique_ptr<KestroveStore> storeWithLog() {
    // The log has to be on disk before the refresh that reads it. Tests use the entries as soon as
    // this returns, without settling first.
    writeFile(state + "/audit.jsonl", fixtureLog());
    auto store = makeStore();
    store->refreshAuditFeed();
    return store;
  }
  // Lets the store's coalesced change reach the views.
  // Lets the store's background work end and its results arrive: a result of the start-up
  // refreshes landing after a test has set the store's state would overwrite it.
  static void settle() {
    // The pool is drained first, so that results posted by its work are already queued when events
    // are processed. Several rounds let an event that posts a further one have its effect too.
    KestroveBar::workerPool().waitForDone();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  std::string home, state;
  std::map<std::string, std::string, std::less<>> vars;
  // Starts at noon on the day of the fixture's entries, which makes them count as today. It is
  // separate from timers: advancing one does not move the other.
  KestroveBar::testing::MovableClock clock{kNoon};
  P::FixedOffsetCalendar utc{0};
  FakeTimers timers;
};

// The first widget of type T under `root` (the views carry no meta-object of their own, so
// Qt's own child search cannot tell them apart).
template <typename T>
T* childOf(const QWidget* root) {
  // The search covers descendants only, not root itself, and a subclass of T matches too. Callers
  // get null when nothing matches.
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

// Reads the fullText property that LineLimitLabel sets, so an expectation holds at whatever width
// the label was laid out and cut.
QString textOf(const QWidget* root, const char* name) {
  auto* label = root->findChild<QLabel*>(name);
  // A missing label yields a text with its name in it, so a comparison fails with a readable
  // message instead of a crash on null.
  if (!label) return QString("<no %1>").arg(name);
  // A label that shows only some lines keeps its whole text aside.
  QVariant full = label->property("fullText");
  return full.isValid() ? full.toString() : label->text();
}

// isHidden() tells whether the label itself was hidden, not whether it is on screen. The check
// thus works on a page that was never shown, but a label inside a hidden parent still counts.
bool showsText(const QWidget* root, const QString& text) {
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->text() == text && !label->isHidden()) return true;
  }
  return false;
}

// Sends a full press and release straight to the widget, whatever child lies at that point and
// whether or not its window is shown. The release lists no held button, since by then the button
// is up.
void click(QWidget* widget) {
  const QPointF at(2, 2);
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

// Draws `page` on the window backdrop, as the main window hosts it, and keeps the picture.
void render(QWidget* page, QSize size, const QString& name) {
  page->resize(size);
  page->show();
  // Lets the layout that show() and resize() ask for happen before the picture is taken.
  QApplication::processEvents();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // DrawChildren alone leaves out the page's own window background, so the image is first filled
  // with the backdrop colour for the page's current look.
  image.fill(KestroveKit::KestrovePalette::background.resolve(KestroveKit::lookOf(page)));
  page->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  testing::saveRender(image, name);
}

// Uses a bare GroupList without a page around it, so what a click does shows only in the store.
TEST_F(EverydayPages, GroupRowsReadAsSentencesAndOnlyStoppedOnesOpen) {
  auto store = storeWithLog();
  GroupList list(*store);
  list.setGroups(P::V3Feed::groups(store->v3TodayEntries()));
  auto rows = list.rows();
  ASSERT_EQ(rows.size(), 3u);

  // Newest first: the asked delete, the safe listing, the three key reads.
  auto* asked = rows[0];
  auto* safe = rows[1];
  auto* stopped = rows[2];
  EXPECT_EQ(textOf(stopped, "groupSentence"),
            "Stopped Claude Code 3 times from reading your secret key.");
  // The group takes the time of its newest entry, h3 at 10:10, not that of the first at 10:00.
  EXPECT_EQ(textOf(stopped, "rowTime"), "10:10");
  EXPECT_NE(stopped->whyButton(), nullptr);
  EXPECT_EQ(textOf(safe, "groupSentence"), "Cursor did a safe thing.");
  // The button goes with the rows that name a rule: the denied and the asked one have it, the
  // allowed one does not.
  EXPECT_EQ(safe->whyButton(), nullptr);
  EXPECT_NE(asked->whyButton(), nullptr);
  // A long command keeps its start and its end, with the count of what is left out between.
  const QString longRm = QString::fromStdString(kLongRm);
  // The first 40 and the last 17 characters stay, 57 in all. Of the 80 in kLongRm that leaves 80 -
  // 57 = 23, so the middle reads "23 more characters".
  EXPECT_EQ(textOf(asked, "groupWhat"),
            QString::fromUtf8("The command \u201c") + longRm.left(40) +
                QString::fromUtf8(" \u2026 %1 more characters \u2026 ").arg(longRm.size() - 57) +
                longRm.right(17) + QString::fromUtf8("\u201d"));

  // Clicks on the allowed and asked sentences do nothing.
  store->setPage(P::KestrovePage::settings);
  // The page was moved to settings beforehand, so a click that wrongly opened something on home
  // would change it and be noticed.
  click(safe->sentenceArea());
  click(asked->sentenceArea());
  EXPECT_EQ(store->blockedDetailId(), std::nullopt);
  EXPECT_EQ(store->page(), P::KestrovePage::settings);

  // A click on the stopped sentence opens the newest of the three on the home page.
  click(stopped->sentenceArea());
  EXPECT_EQ(store->blockedDetailId(), "h3");
  EXPECT_EQ(store->page(), P::KestrovePage::home);

  // "Why?" shows the on-device helper card under the row, and hides it again.
  stopped->whyButton()->click();
  ASSERT_NE(stopped->helperCard(), nullptr);
  EXPECT_FALSE(stopped->helperCard()->isHidden());
  // The headline is looked up in the same table the rule text comes from, so rewording it there
  // does not break this check.
  EXPECT_EQ(
      rowHelperPrompt(std::string("secrets.ssh_private_key")),
      "In one or two plain sentences, why was this stopped: " +
          QString::fromStdString(P::UIStrings::riskStory("secrets.ssh_private_key").headline));
  stopped->whyButton()->click();
  EXPECT_TRUE(stopped->helperCard()->isHidden());

  // The same groups again keep the rows (and an open "Why?").
  list.setGroups(P::V3Feed::groups(store->v3TodayEntries()));
  // Compares pointers: equal groups must leave the same row widget in place, because a rebuilt one
  // would lose its helper card.
  EXPECT_EQ(list.rows()[2], stopped);
}

// Follows one entry from the home row to the blocked page and back, then deletes another straight
// from its row. Both pages share one store, and that is how a delete on one shows on the other.
TEST_F(EverydayPages, BlockedPageDeleteHidesGoesHomeAndUndoBringsItBack) {
  auto store = storeWithLog();
  const std::string logBefore = readFile(state + "/audit.jsonl");
  // Declared before the pages that use its model, so it is destroyed after them.
  Insights insights;
  SimpleHome homePage(*store, true, *insights.model);
  auto* home = &homePage;
  render(home, {900, 900}, "home-before");
  ASSERT_EQ(home->groupList()->rows().size(), 3u);
  auto* stopped = home->groupList()->rows()[2];

  click(stopped->sentenceArea());
  auto entry = store->blockedDetailEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->hash, "h3");
  // Built by hand from the entry the click selected, since no main window switches pages in this
  // test.
  SimpleBlocked blockedPage(*store, *entry);
  auto* blocked = &blockedPage;
  EXPECT_FALSE(blocked->why());
  EXPECT_EQ(textOf(blocked, "blockedHeading"),
            "We stopped Claude Code from reading your secret key.");
  render(blocked, {900, 900}, "blocked");

  // Delete asks first; the confirmed delete hides the entry and goes home with the toast.
  auto* bar = childOf<StopDeleteBar>(blocked);
  ASSERT_NE(bar, nullptr);
  bar->deleteButton()->click();
  ASSERT_TRUE(bar->confirming());
  // The first click only opens the question, so nothing may be hidden yet.
  EXPECT_TRUE(store->hiddenEntryIds().empty());
  bar->confirmDelete()->click();
  settle();
  EXPECT_TRUE(store->hiddenEntryIds().contains("h3"));
  EXPECT_EQ(store->blockedDetailId(), std::nullopt);
  EXPECT_FALSE(store->blockedDetailEntry());
  auto* toast = childOf<UndoToast>(home);
  ASSERT_NE(toast, nullptr);
  EXPECT_FALSE(toast->isHidden());
  // Only h3 is hidden, so h1 and h2 remain: the group drops from 3 to 2 and keeps its place as the
  // oldest row.
  EXPECT_EQ(textOf(home->groupList()->rows()[2], "groupSentence"),
            "Stopped Claude Code 2 times from reading your secret key.");
  render(home, {900, 900}, "home-after-delete");

  // "Undo" within six seconds brings the row back.
  timers.advance(std::chrono::seconds(5));
  settle();
  EXPECT_FALSE(toast->isHidden());
  toast->undoButton()->click();
  settle();
  EXPECT_TRUE(toast->isHidden());
  EXPECT_TRUE(store->hiddenEntryIds().empty());
  EXPECT_EQ(textOf(home->groupList()->rows()[2], "groupSentence"),
            "Stopped Claude Code 3 times from reading your secret key.");

  // Without "Undo" the toast leaves after six seconds and the removal stays.
  home->groupList()->rows()[1]->deleteButton()->click();  // no question for a row
  settle();
  EXPECT_FALSE(toast->isHidden());
  // The fake clock stood at 5 s when this second toast appeared, so it ends at 11 s. This step
  // reaches 10.999 s and passes the 6 s mark of the first toast, whose timer FakeTimers cannot
  // cancel; that old timer must not close the new toast.
  timers.advance(std::chrono::milliseconds(5999));
  settle();
  EXPECT_FALSE(toast->isHidden());
  // Reaches 11.000 s exactly, and advance() also runs what is due at that very moment.
  timers.advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_TRUE(toast->isHidden());
  EXPECT_TRUE(store->hiddenEntryIds().contains("h4"));
  // Of the three groups the allowed listing h4 is gone, leaving the asked delete and the three key
  // reads.
  EXPECT_EQ(home->groupList()->rows().size(), 2u);

  // Deleting only hides: the audit log is the same, byte for byte.
  EXPECT_EQ(readFile(state + "/audit.jsonl"), logBefore);
}

TEST_F(EverydayPages, BlockedPageWordsWhyAndOk) {
  auto store = makeStore();
  P::AuditLogEntry wide;
  wide.ts = "2026-03-10T10:00:00Z";
  wide.agent = P::AgentKind::cursor;
  wide.session = "s";
  wide.actionSummary = "rm -rf ~/Pictures";
  wide.decision = P::Outcome::deny;
  wide.ruleId = "destructive.rm_recursive_outside_ws";
  wide.hash = "w1";
  // A copy that lacks only the rule, so differences in wording between the two entries come from
  // the rule alone.
  P::AuditLogEntry bare = wide;
  bare.ruleId.reset();
  bare.hash = "w2";
  store->setAuditEntries({wide, bare});

  EXPECT_EQ(blockedHeading(wide), "We stopped Cursor from deleting your files.");
  EXPECT_EQ(blockedHeading(bare), "We stopped Cursor from doing something risky.");
  // With no rule to explain, the prompt falls back on a general sentence, as the heading does.
  EXPECT_TRUE(blockedHelperPrompt(bare).endsWith("This action looks risky."));
  EXPECT_TRUE(blockedHelperPrompt(wide).startsWith("Explain why stopping this was good: "));

  store->setBlockedDetailId("w1");
  // The page is given the entry itself; the id set on the store is what "OK" has to clear.
  SimpleBlocked page(*store, wide);
  EXPECT_TRUE(page.whyPanel()->isHidden());
  page.whyButton()->click();
  EXPECT_FALSE(page.whyPanel()->isHidden());
  EXPECT_EQ(textOf(&page, "blockedWhy"),
            "A wide delete can remove photos, documents, or other projects.");
  EXPECT_TRUE(showsText(page.whyPanel(), "rm -rf ~/Pictures"));
  page.whyButton()->click();
  EXPECT_TRUE(page.whyPanel()->isHidden());

  // "OK" goes back home and changes nothing else.
  store->setPage(P::KestrovePage::home);
  page.okButton()->click();
  EXPECT_EQ(store->blockedDetailId(), std::nullopt);
  EXPECT_EQ(store->page(), P::KestrovePage::home);
  EXPECT_TRUE(store->hiddenEntryIds().empty());
}

// Checks the mapping alone, without a store or a card; the next test covers the way from the store
// to the card.
TEST_F(EverydayPages, StatusCardShowsEachKindWithItsButton) {
  // stopped is a second input beside kind. The two paused rows differ in it, and only their title
  // changes with it: "Paused" or "Your AI apps are stopped".
  struct Case {
    const char* name;
    Kind kind;
    bool stopped;
    QString title;
    bool warning;
    std::string symbol;
    std::optional<QString> button;
  };
  const Case cases[] = {
      {"protected", Kind::protected_, false, "You're protected", false, "", std::nullopt},
      {"needs a fix", Kind::needsFix, false, "One thing to fix", true, "exclamationmark.shield",
       "Fix it"},
      {"off", Kind::off, false, "Protection is off", false, "shield.slash", "Turn on"},
      {"paused", Kind::paused, false, "Paused", false, "pause.circle", "Turn on"},
      {"stopped", Kind::paused, true, "Your AI apps are stopped", false, "pause.circle", "Turn on"},
  };
  for (const auto& c : cases) {
    StatusLook look = statusLook(c.kind, c.stopped);
    // The case name is added to each check so that a failure tells which row of the table it
    // belongs to.
    EXPECT_EQ(look.title, c.title) << c.name;
    EXPECT_EQ(look.warningTitle, c.warning) << c.name;
    EXPECT_EQ(look.symbol, c.symbol) << c.name;
    EXPECT_EQ(look.button, c.button) << c.name;
  }
}

// Keeps one card alive while the store changes under it, so each new title shows that the card
// follows and not just that it starts out right.
TEST_F(EverydayPages, StatusCardFollowsTheStoreThroughEveryKind) {
  auto store = makeStore(true);
  store->start();
  ASSERT_TRUE(KestroveBar::testing::waitFor([&] { return store->connected(); }));
  // The start-up reload (rows read from this empty home) lands before the test sets the rows.
  settle();
  using RowKind = P::AgentInstallRow::Kind;
  // The fourth field is the one that changes between this row and the next: true reads as
  // protected, false as one thing to fix.
  store->setAgentRows({{"claude", "Claude Code", true, true, "", RowKind::claude}});
  Insights insights;
  HomeStatusCard card(*store, *insights.model);
  // Looks the art up afresh on each call, because the card may swap the widget when its status
  // changes. "mark" stands for the product mark, "?" for neither kind of art.
  auto artName = [&] {
    auto* art = card.findChild<QWidget*>("statusArt");
    if (auto* symbol = dynamic_cast<blocks::BlockSymbol*>(art)) return symbol->name();
    return std::string(art && childOf<KestroveMark>(art) ? "mark" : "?");
  };
  settle();
  EXPECT_EQ(textOf(&card, "statusTitle"), "You're protected");
  EXPECT_EQ(artName(), "mark");
  EXPECT_EQ(card.button(), nullptr);

  store->setAgentRows({{"claude", "Claude Code", true, false, "", RowKind::claude}});
  settle();
  EXPECT_EQ(textOf(&card, "statusTitle"), "One thing to fix");
  EXPECT_EQ(artName(), "exclamationmark.shield");
  ASSERT_NE(card.button(), nullptr);
  EXPECT_EQ(card.button()->text(), "Fix it");

  store->confirmPauseForOneHour();
  settle();
  // Pausing outranks the app that still needs a fix. Once protection is turned on again below,
  // "One thing to fix" comes back, as the row itself never changed.
  EXPECT_EQ(textOf(&card, "statusTitle"), "Paused");
  EXPECT_EQ(artName(), "pause.circle");
  EXPECT_EQ(card.button()->text(), "Turn on");
  card.button()->click();
  settle();
  EXPECT_FALSE(store->isPaused());
  EXPECT_EQ(textOf(&card, "statusTitle"), "One thing to fix");

  // This store is never started, so it has no connection, and a card built on it reads "off" from
  // the outset.
  auto offline = makeStore();
  HomeStatusCard off(*offline, *insights.model);
  EXPECT_EQ(textOf(&off, "statusTitle"), "Protection is off");
  EXPECT_EQ(off.button()->text(), "Turn on");
}

TEST_F(EverydayPages, StoppedAppsTurnOnClearsTheStopAndThePause) {
  auto store = makeStore();
  store->v3StopNow();
  settle();
  ASSERT_TRUE(store->agentsStopped());
  // Stopping the apps has no status kind of its own: it reports paused, and the agentsStopped()
  // flag is what gives the card its other title.
  ASSERT_EQ(store->homeStatusKind(), Kind::paused);
  Insights insights;
  HomeStatusCard card(*store, *insights.model);
  EXPECT_EQ(textOf(&card, "statusTitle"), "Your AI apps are stopped");
  EXPECT_EQ(textOf(&card, "statusSummary"), "Tessiva Kestrove runs on your device.");
  // In a narrow window the long title wraps instead of being cut.
  card.resize(420, 600);
  card.show();
  QApplication::processEvents();
  auto* title = card.findChild<QLabel*>("statusTitle");
  // A height of at least two line spacings shows that the title wrapped, and the next check that
  // it does not run past the card's edge.
  EXPECT_GE(title->height(), 2 * title->fontMetrics().lineSpacing());
  EXPECT_LE(title->geometry().right(), card.width());
  ASSERT_NE(card.button(), nullptr);
  card.button()->click();
  settle();
  EXPECT_FALSE(store->agentsStopped());
  EXPECT_FALSE(store->isPaused());
  // The store was never started, so with the stop and the pause lifted the status falls to off and
  // not to protected.
  EXPECT_EQ(textOf(&card, "statusTitle"), "Protection is off");
}

TEST_F(EverydayPages, TodayStripAndDayLineWithAndWithoutInsights) {
  auto store = storeWithLog();
  Insights insights;
  SimpleHome home(*store, true, *insights.model);
  auto* strip = childOf<TodayStrip>(&home);
  ASSERT_NE(strip, nullptr);
  // The order is done, stopped, can be undone, files. Before a report arrives only the stopped
  // count is filled, from the three denials in the log; the asked delete is not among them.
  EXPECT_EQ(strip->numbers(), (std::vector<std::int64_t>{0, 3, 0, 0}));
  EXPECT_EQ(textOf(&home, "dayLine"), "We stopped 3 things today.");
  EXPECT_EQ(textOf(&home, "statusSummary"), "Tessiva Kestrove runs on your device.");

  // Done and stopped then come from the same report, which leaves out the system's own
  // sessions as the activity timeline does.
  insights.loadWeek({.todayActions = 7,
                     .todayFiles = 4,
                     .todayStopped = 2,
                     .canUndo = 5,
                     .daily = "Claude Code did 7 things today."});
  // todayActions 7, todayStopped 2, canUndo 5 and todayFiles 4 in the strip's order. Stopped goes
  // from 3 to 2 although the log is unchanged, because the report now replaces the log's count.
  EXPECT_EQ(strip->numbers(), (std::vector<std::int64_t>{7, 2, 5, 4}));
  EXPECT_EQ(textOf(&home, "dayLine"), "Claude Code did 7 things today.");
  EXPECT_EQ(textOf(&home, "statusSummary"), "Claude Code did 7 things today.");

  using RowKind = P::AgentInstallRow::Kind;
  store->setAgentRows({{"claude", "Claude Code", true, true, "", RowKind::claude},
                       {"codex", "Codex", true, false, "", RowKind::codex}});
  settle();
  // These pictures are kept for looking at and nothing is compared here. TearDown() puts the look
  // back.
  for (auto look : {KestroveKit::Look::dark, KestroveKit::Look::light}) {
    KestroveKit::setAppLook(look);
    render(&home, {739, 1100},
           look == KestroveKit::Look::dark ? "home-data-dark" : "home-data-light");
  }
}

TEST_F(EverydayPages, TodayColumnShowsRecentRowsOrGroupsNeverBoth) {
  auto store = storeWithLog();
  // Two more groups, so the three-group limit shows.
  auto entries = store->auditEntries();
  // Each copy gets its own command and hash, so the log's three groups become five while the list
  // still shows three.
  for (int i = 0; i < 2; ++i) {
    P::AuditLogEntry extra = entries.front();
    extra.actionSummary = "echo " + std::to_string(i);
    extra.decision = P::Outcome::allow;
    extra.hash = "x" + std::to_string(i);
    entries.push_back(extra);
  }
  store->setAuditEntries(entries);
  Insights insights;
  SimpleHome home(*store, true, *insights.model);
  EXPECT_EQ(home.groupList()->rows().size(), 3u);
  EXPECT_EQ(home.recentRowCount(), 0);

  P::RecorderTimeline timeline;
  P::RecorderSession session;
  session.session = "r1";
  session.agent = "Claude Code";
  // Six events against the four rows expected below, so the limit on recent rows shows as well.
  for (int i = 0; i < 6; ++i) {
    P::RecorderEvent e;
    e.ts = "2026-03-10T11:0" + std::to_string(i) + ":00Z";
    e.unix = 1773140000 + i;
    e.kind = "file";
    e.decision = "allow";
    e.summary = "Changed notes-" + std::to_string(i) + ".md";
    e.background = false;
    session.events.push_back(e);
  }
  timeline.sessions.push_back(session);
  // The answer has to be in place before load(), which asks for it; settle() then brings it into
  // the model.
  insights.program.answer("dashboard --json", timeline.toJson().dump());
  insights.model->load(true);
  insights.settle();
  ASSERT_FALSE(insights.model->recent().empty());
  EXPECT_EQ(home.recentRowCount(), 4);
  // Recent rows take the place of the groups, though the store still holds every entry.
  EXPECT_TRUE(home.groupList()->rows().empty());

  // A recent row takes a click: it opens the activity page.
  RecentActivityRow* row = nullptr;
  for (auto* w : home.findChildren<QWidget*>()) {
    // The loop does not stop at the first match, so row ends up as the last one found; any of the
    // four would do.
    if (auto* r = dynamic_cast<RecentActivityRow*>(w)) row = r;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
  const QPointF at(row->width() / 2.0, row->height() / 2.0);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, at, row->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(row, &click);
  }
  EXPECT_EQ(store->page(), P::KestrovePage::activity);
}

TEST_F(EverydayPages, AppsCardRowsSealsAndSeeEverything) {
  auto store = makeStore(true);
  store->start();
  ASSERT_TRUE(KestroveBar::testing::waitFor([&] { return store->connected(); }));
  // The start-up refreshes land now, not over the rows the test sets below.
  settle();
  Insights insights;
  SimpleHome home(*store, true, *insights.model);
  // The store is connected, but the empty home folder holds no apps, so the card starts with its
  // placeholder.
  EXPECT_EQ(textOf(home.appsCard(), "noApps"), "No AI coding apps found yet. You can add one.");

  using RowKind = P::AgentInstallRow::Kind;
  store->setAgentRows({{"claude", "Claude Code", true, true, "", RowKind::claude},
                       {"codex", "Codex", true, false, "", RowKind::codex}});
  // Only codex gets a grade, which is why the seal is expected on the second row and not on the
  // first.
  insights.loadWeek({.cards = {{.name = "codex", .grade = "B"}}});
  settle();
  auto rows = home.appsCard()->findChildren<QWidget*>("appRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(textOf(rows[0], "appSentence"), "Claude Code is protected");
  EXPECT_EQ(textOf(rows[1], "appSentence"), "Codex is not protected yet");
  EXPECT_EQ(childOf<KestroveKit::GradeSeal>(rows[0]), nullptr);
  EXPECT_NE(childOf<KestroveKit::GradeSeal>(rows[1]), nullptr);
  EXPECT_EQ(home.appsCard()->findChild<QLabel*>("noApps"), nullptr);

  // Paused, a connected app is checked but nobody is asked: it is not called protected.
  store->confirmPauseForOneHour();
  settle();
  // Fetched again, since the change may have replaced the row widgets and left the old pointers
  // dangling.
  rows = home.appsCard()->findChildren<QWidget*>("appRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(textOf(rows[0], "appSentence"),
            QString::fromStdString(P::UIStrings::v3AppWhileOff("Claude Code", true)));
  store->resumeProtection();
  settle();

  // By its words: the status card has word buttons of its own (its privacy line, "Fix it").
  KestroveKit::WordButton* see = nullptr;
  for (auto* w : home.findChildren<KestroveKit::WordButton*>()) {
    if (w->text() == QString::fromStdString(std::string(P::UIStrings::v3SeeActivity))) see = w;
  }
  ASSERT_NE(see, nullptr);
  see->click();
  EXPECT_EQ(store->page(), P::KestrovePage::activity);
}

TEST_F(EverydayPages, ShowingHomeReloadsTheInsights) {
  auto store = makeStore();
  Insights insights;
  SimpleHome home(*store, true, *insights.model);
  // Counted after the page is built, so only program runs caused by showing it can raise the
  // number.
  auto before = insights.program.count();
  home.show();
  insights.settle();
  EXPECT_GT(insights.program.count(), before);
}

TEST_F(EverydayPages, ActivityPageListsEveryGroupAndFollowsTheLogFilter) {
  auto store = storeWithLog();
  SimpleActivity page(*store);
  EXPECT_EQ(page.list()->rows().size(), 3u);
  // These are the ids of single entries, newest first, not of groups: five ids behind three rows.
  EXPECT_EQ(page.visibleIds(), (std::vector<std::string>{"h5", "h4", "h3", "h2", "h1"}));
  auto* bar = childOf<StopDeleteBar>(&page);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->deleteButton()->isEnabled());
  EXPECT_FALSE(
      showsText(&page, "Nothing here yet. When your AI apps do something, it shows up here."));

  store->setLogDecisionFilter(P::Outcome::deny);
  settle();
  // The three denials make one group, so the filter leaves a single row.
  ASSERT_EQ(page.list()->rows().size(), 1u);
  EXPECT_EQ(page.list()->rows()[0]->group().latest.decision, P::Outcome::deny);

  // Nothing visible: the empty text, a disabled "Delete all", the explanation and the footer.
  store->setAuditEntries({});
  settle();
  EXPECT_TRUE(page.list()->rows().empty());
  EXPECT_TRUE(
      showsText(&page, "Nothing here yet. When your AI apps do something, it shows up here."));
  // Looked up again, because the bar found earlier may have been replaced when the page followed
  // the store.
  bar = childOf<StopDeleteBar>(&page);
  EXPECT_FALSE(bar->deleteButton()->isEnabled());
  EXPECT_NE(childOf<SimpleFooter>(&page), nullptr);
}

}  // namespace
}  // namespace KestroveViews
