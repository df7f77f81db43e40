/*
 * Tests the recent-activity row, its wrapping headline, the clear-logs button and the beta tag.
 * The text rules are checked through static functions on made-up events, while layout is checked
 * on real widgets, whose heights settle once the event loop has run. The clear-logs cases go
 * through a store whose runner starts a small shell script, so the exit code and error text reach
 * the button as they would from a program. One helper supplies an allowed event without a target,
 * and each test overrides what it needs.
 */
#include "KestroveViews/RecentRows.hpp"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "BlockTestSupport.hpp"
#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveViews/BigButtons.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::waitFor;

// Fills in summary, target, decision and time and leaves the other fields at their defaults, so a
// test that needs a plain sentence or a suspicious mark sets it itself.
P::RecorderEvent event(std::string summary, std::optional<std::string> target = std::nullopt) {
  P::RecorderEvent e;
  e.summary = std::move(summary);
  e.target = std::move(target);
  e.decision = "allow";
  // The row id expected further down ends in this number, so the two have to change together.
  e.unix = 1773144000;
  return e;
}

TEST(RecentActivityRow, HighlightsOnlyTheFirstTargetBetweenThinSpaces) {
  const QString thin(QChar(0x2009));
  struct Row {
    const char* name;
    P::RecorderEvent event;
    QString text;
    int start;
    int length;
  };
  // Start and length refer to the finished text, thin spaces included. In "twice" the words
  // "Copied " take positions 0 to 6, so the highlight starts at 7, and its length is 5 for "a.txt"
  // plus 2 thin spaces. The second "a.txt", inside the backup path, stays unmarked. A target that
  // is absent, empty or not found gives 0 and 0.
  const Row rows[] = {
      {"no target", event("Claude Code changed a file"), "Claude Code changed a file", 0, 0},
      {"target missing", event("Claude Code changed a file", "notes.md"),
       "Claude Code changed a file", 0, 0},
      {"empty target", event("Claude Code changed a file", ""), "Claude Code changed a file", 0, 0},
      {"twice", event("Copied a.txt to backup/a.txt", "a.txt"),
       "Copied " + thin + "a.txt" + thin + " to backup/a.txt", 7, 7},
  };
  for (const auto& row : rows) {
    const auto s = RecentActivityRow::sentenceFor(row.event);
    EXPECT_EQ(s.text, row.text) << row.name;
    EXPECT_EQ(s.start, row.start) << row.name;
    EXPECT_EQ(s.length, row.length) << row.name;
  }
  // The plain sentence wins over the summary.
  auto plain = event("raw summary", "notes");
  plain.plain = "Cursor edited notes";
  // The target is looked for in the chosen sentence: "raw summary" does not contain "notes", yet
  // the highlight appears. A target at the very end still gets its closing thin space.
  EXPECT_EQ(RecentActivityRow::sentenceFor(plain).text, "Cursor edited " + thin + "notes" + thin);
}

TEST(RecentActivityRow, GoldAndTimeTables) {
  auto deny = event("x");
  deny.decision = "deny";
  auto suspicious = event("x");
  // An empty reason is still a reason: the row turns gold because the field is set, whatever its
  // text.
  suspicious.suspicious = "";
  auto ask = event("x");
  ask.decision = "ask";
  EXPECT_TRUE(RecentActivityRow::goldFor(deny));
  EXPECT_TRUE(RecentActivityRow::goldFor(suspicious));
  EXPECT_FALSE(RecentActivityRow::goldFor(ask));
  EXPECT_FALSE(RecentActivityRow::goldFor(event("x")));

  // The current time is passed in and all times are built as local ones, so the expected texts
  // depend neither on the day of the run nor on the machine's time zone.
  const QDateTime now(QDate(2026, 3, 10), QTime(15, 30));
  const auto today = QDateTime(QDate(2026, 3, 10), QTime(9, 5)).toSecsSinceEpoch();
  // This is only 15 hours and 31 minutes before now, but on the previous calendar day. The date is
  // shown because the day differs, not because 24 hours have passed.
  const auto yesterday = QDateTime(QDate(2026, 3, 9), QTime(23, 59)).toSecsSinceEpoch();
  EXPECT_EQ(RecentActivityRow::timeFor(today, now), "09:05");
  EXPECT_EQ(RecentActivityRow::timeFor(yesterday, now), "Mar 9");
}

// Kit widgets carry no meta-object of their own, so they are found by their C++ type.
template <typename T>
bool holds(const QWidget& widget) {
  // The search goes through all levels below the widget but leaves out the widget itself.
  for (auto* child : widget.findChildren<QWidget*>()) {
    if (dynamic_cast<T*>(child)) return true;
  }
  return false;
}

TEST(RecentActivityRow, CompactCutsAfterTwoLinesRegularAfterThree) {
  // Eight repeats of 55 characters make 440, far more than two or three lines of 240 pixels hold,
  // so both limits are reached.
  const QString longText =
      QString("Claude Code rewrote the whole project notes file again ").repeated(8);
  HighlightText compact(KestroveKit::systemFont(13, QFont::DemiBold, true), 2);
  compact.setSentence(longText, 0, 0);
  auto shown = compact.shownAt(240);
  EXPECT_EQ(shown.lines.size(), 2);
  EXPECT_TRUE(shown.cut);
  // The ellipsis is part of the last returned line, not something added while painting.
  EXPECT_TRUE(shown.lines.back().endsWith(QChar(0x2026)));
  HighlightText regular(KestroveKit::systemFont(14, QFont::DemiBold, true), 3);
  regular.setSentence(longText, 0, 0);
  EXPECT_EQ(regular.shownAt(240).lines.size(), 3);
  // Uses the widget that has just been cut, so a result left over from the long sentence would
  // show up here.
  regular.setSentence("Short", 0, 0);
  EXPECT_FALSE(regular.shownAt(240).cut);

  P::RecorderRow row;
  row.session = "s";
  row.index = 2;
  row.event = event("Cursor deleted old.log", "old.log");
  row.event.decision = "deny";
  // The second argument chooses the form: false builds the regular row on its own glass card, true
  // the compact one without it.
  RecentActivityRow card(row, false);
  EXPECT_TRUE(card.gold());
  EXPECT_TRUE(holds<KestroveKit::Glass>(card));
  RecentActivityRow plainRow(row, true);
  EXPECT_FALSE(holds<KestroveKit::Glass>(plainRow)) << "compact adds no card";
  // The id joins the session "s", the index 2 and the event's time with "#".
  EXPECT_EQ(card.rowId(), "s#2#1773144000");
  // No layout holds this card, so it gets its size by hand before it is drawn.
  card.resize(420, card.sizeHint().height());
  saveRender(card.grab().toImage(), "recent-row");
}

// A row as narrow as Home's "Today" column, placed as Home places it (aligned to the top of a
// column): its headline keeps every line whole, down to the matched command at its end.
TEST(RecentActivityRow, ANarrowRowKeepsTheWholeHeadlineAndItsCommand) {
  P::RecorderRow row;
  row.session = "s";
  row.index = 3;
  row.event = event(
      "Claude Code wanted to make new files or folders. Protection was paused, so it was "
      "stopped without asking you: touch paused.txt.",
      "touch paused.txt");
  // Home's page: a scrolled page whose row of two columns holds the rows in its second.
  QScrollArea column;
  // Makes the page follow the width of the viewport. Otherwise the page would keep its own
  // preferred width and the row would not become narrow.
  column.setWidgetResizable(true);
  // Starts without a parent; setWidget further down hands it to the scroll area, which then
  // deletes it with everything inside.
  auto* page = new QWidget;
  auto* columns = new QHBoxLayout(page);
  columns->setSpacing(26);
  auto* left = new QVBoxLayout;
  auto* beside = new QLabel("Claude Code is not protected yet");
  beside->setWordWrap(true);
  left->addWidget(beside);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  auto* rows = new QWidget;
  auto* layout = new QVBoxLayout(rows);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* card = new RecentActivityRow(row, false);
  layout->addWidget(card);
  right->addWidget(rows);
  // Takes up the spare height, so the row gets no more than it asks for. Without it the row could
  // be stretched, and a height that is too small for the text would go unnoticed.
  right->addStretch(1);
  // Equal stretch shares the width: 560 less the 26 of spacing leaves each column about 267 pixels
  // at most.
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  column.setWidget(page);
  column.resize(560, 400);
  column.show();
  QCoreApplication::processEvents();
  HighlightText* sentence = nullptr;  // no meta-object of its own: found by its C++ type
  for (auto* child : card->findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<HighlightText*>(child)) sentence = text;
  }
  ASSERT_NE(sentence, nullptr);
  // The height of wrapped text depends on its width, which is known only after a first layout
  // pass. Each try therefore handles pending events and looks again whether the headline is as
  // tall as it needs to be.
  ASSERT_TRUE(waitFor([&] {
    QCoreApplication::processEvents();
    return sentence->height() >= sentence->heightForWidth(sentence->width());
  })) << sentence->height() << " < " << sentence->heightForWidth(sentence->width());
  const auto shown = sentence->shownAt(sentence->width());
  EXPECT_FALSE(shown.cut) << shown.lines.join(" / ").toStdString();
  // Joined with spaces because the command may itself be broken over two lines.
  EXPECT_TRUE(shown.lines.join(" ").contains("touch paused.txt"));
  saveRender(column.grab().toImage(), "recent-row-narrow");
}

// A fake program that answers `activity clear --json` with the given exit code and streams.
std::string fakeKestrove(const std::string& dir, int code, const std::string& err) {
  // The script exits with 9 for any other arguments, so a wrong command shows up as a failed run.
  // The error text is placed between single quotes and must not contain one; line breaks and
  // percent signs pass through unchanged.
  const std::string path = dir + "/kestrove";
  KestroveBar::testing::writeFile(
      path,
      "#!/bin/sh\n[ \"$*\" = \"activity clear --json\" ] || exit 9\necho '{\"ok\":true}'\n"
      "printf '%s' '" +
          err + "' >&2\nexit " + std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

class ClearLogsTest : public BlockStoreTest {
 protected:
  void SetUp() override {
    BlockStoreTest::SetUp();
    // Static because its runner is kept in the shared seams, which outlast a single test. The flag
    // below sets those seams once for the process, however many tests use this fixture.
    static KestroveBar::testing::FakeProgram insightsProgram;
    static const bool once = [] {
      KestroveBar::InsightsSeams seams;
      seams.runner = insightsProgram.runner();
      seams.timers = false;
      KestroveBar::InsightsModel::setSharedSeams(std::move(seams));
      return true;
    }();
    (void)once;
  }

  // A store whose runs start the program at `bin` (none: nothing on an empty PATH).
  std::unique_ptr<KestroveBar::KestroveStore> storeWith(std::optional<std::string> bin) {
    Vars vars{{"PATH", home + "/empty"}};
    if (bin) vars.emplace("KESTROVE_BIN", *bin);
    // The variables are captured by value because tweak is a member and outlives this call. It is
    // set before makeStore so that the new store can be built with it.
    tweak = [vars, this](KestroveBar::StoreSeams& seams) {
      P::Host host;
      host.env = P::Env::fixed(vars, home);
      host.executable = std::nullopt;
      seams.runner = KestroveBar::cliRunner(host);
    };
    return makeStore(vars, false);
  }
};

TEST_F(ClearLogsTest, ConfirmThenClearAndReportEachOutcome) {
  struct Case {
    const char* name;
    std::optional<int> code;  // none: no program
    std::string err;
    QString message;
    int cleared;
  };
  // The program's error text is shown with the blank space around it removed: "\n  could not
  // clear: disk full \n" becomes "could not clear: disk full". Without a program there is no such
  // text, and a fixed sentence takes its place.
  const Case cases[] = {
      {"exit 0", 0, "", "All logs cleared.", 1},
      {"exit 1", 1, "\n  could not clear: disk full \n", "could not clear: disk full", 0},
      {"missing", std::nullopt, "",
       KestroveKit::qs(KestroveProtocol::UIStrings::forDesktop(
           "Something went wrong. Press Protect my Mac to try again.")),
       0},
  };
  for (const auto& c : cases) {
    std::optional<std::string> bin;
    if (c.code) bin = fakeKestrove(testFolder(std::string("clear-") + c.name), *c.code, c.err);
    auto store = storeWith(bin);
    int cleared = 0;
    auto* button = new ClearLogsButton(*store, [&] { ++cleared; });
    // Declared after the store and the counter, so it is destroyed first and takes along the
    // button that refers to both.
    KestroveKit::PremiumBackdrop host;
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(button);
    host.resize(480, 200);
    // isVisible is true only if the parents are shown as well, so the checks below need a shown
    // host.
    host.show();

    EXPECT_FALSE(button->confirmBox()->isVisible()) << c.name;
    click(button->mainButton());
    EXPECT_TRUE(button->confirmBox()->isVisible()) << c.name;
    click(button->mainButton());
    EXPECT_TRUE(button->confirming()) << "pressing again keeps the box open";
    click(button->cancelButton());
    EXPECT_FALSE(button->confirming()) << c.name;

    click(button->mainButton());
    click(button->confirmButton());
    // Checked straight after the click and without a wait, so the button must already count as
    // busy by then.
    EXPECT_TRUE(button->busy()) << c.name;
    EXPECT_FALSE(button->confirmBox()->isVisible()) << c.name;
    EXPECT_FALSE(button->mainButton()->isEnabled()) << c.name;
    EXPECT_EQ(button->mainButton()->text(), "Clearing…") << c.name;
    ASSERT_TRUE(waitFor([&] { return !button->busy(); }, 10000)) << c.name;
    // Stops the test here if there is no message, because the next line reads its value.
    ASSERT_TRUE(button->message().has_value()) << c.name;
    EXPECT_EQ(*button->message(), c.message) << c.name;
    // The callback given to the button runs once after a successful run and not at all after a
    // failed one.
    EXPECT_EQ(cleared, c.cleared) << c.name;
    EXPECT_TRUE(button->mainButton()->isEnabled()) << c.name;
    if (c.cleared) saveRender(host.grab().toImage(), "clear-logs-done");
  }
}

TEST(BetaTag, ReadsBetaWithItsHelp) {
  BetaTag tag;
  EXPECT_EQ(tag.accessibleName(), "Beta");
  // Compares just the opening words, so the rest of the help can change freely.
  EXPECT_TRUE(tag.toolTip().startsWith("Tessiva Kestrove is in beta"));
  EXPECT_GT(tag.sizeHint().width(), 20);
}

}  // namespace
}  // namespace KestroveViews
