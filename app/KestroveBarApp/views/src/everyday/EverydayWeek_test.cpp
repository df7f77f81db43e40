/*
 * Tests the week's views and the share cards against a model fed by a fake program. Most tests
 * follow one pattern: build the view with no data and check its empty state, load a week, and
 * check what changed. Labels are found by text or object name, so both are part of what the tests
 * hold fixed. The sharing tests write real picture files into a fresh folder, and the layout tests
 * read geometry only after the widgets have been laid out.
 */
#include "KestroveViews/EverydayWeek.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

#include "KestroveKit/Sharer.hpp"
#include "KestroveViews/EverydayShareCards.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "everyday/EverydayTestSupport.hpp"

namespace KestroveViews {
namespace {

using KestroveBar::QuickSheet;
using testing::CardSpec;
using testing::Insights;
using testing::WeekSpec;
namespace Pal = KestroveKit::KestrovePalette;

// Searches the whole tree under root, hidden labels included, so a match proves that the text
// exists and not that it can be seen.
std::vector<QString> weekLabelTexts(const QWidget* root) {
  std::vector<QString> out;
  for (const auto* label : root->findChildren<const QLabel*>()) out.push_back(label->text());
  return out;
}

// Compares whole texts, so "12" does not match a label reading "12 files".
bool weekShowsText(const QWidget* root, const QString& text) {
  for (const auto& t : weekLabelTexts(root)) {
    if (t == text) return true;
  }
  return false;
}

TEST(EverydayWeek, FiguresReadZeroWithoutDataAndFollowTheWeek) {
  Insights insights;
  WeekFigureRow row(*insights.model);
  // The row is built before any report is loaded, so this checks the first draw made by its
  // constructor.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row.tile(i)->value(), 0) << i;
  EXPECT_TRUE(weekShowsText(row.tile(0), "things done"));
  EXPECT_TRUE(weekShowsText(row.tile(3), "put back"));
  // Relies on the tile creating its number before its caption, which makes the number the first
  // label found.
  EXPECT_EQ(weekLabelTexts(row.tile(1)).front(), "0");

  insights.loadWeek({.actions = 41, .stopped = 3, .files = 12, .undone = 2});
  // In the row's own order: actions, stopped, files, undone. All four differ, so two swapped tiles
  // would fail.
  const std::int64_t want[] = {41, 3, 12, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row.tile(i)->value(), want[i]) << i;
  EXPECT_TRUE(weekShowsText(row.tile(2), "12"));
  EXPECT_TRUE(weekShowsText(row.tile(2), "files changed"));
}

TEST(EverydayWeek, RewindTileSubtitle) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> canUndo;  // none: no week report yet
    QString want;
  };
  // No report and a report with nothing to undo must read the same; 1 and 3 cover the singular and
  // the plural wording.
  const Case cases[] = {
      {"no data", std::nullopt, "Undo what an AI app just did"},
      {"nothing to undo", 0, "Undo what an AI app just did"},
      {"one", 1, "1 change can be put back."},
      {"three", 3, "3 changes can be put back."},
  };
  for (const auto& c : cases) {
    Insights insights;
    // The optional decides whether a report is loaded at all, which is what sets the first case
    // apart from a count of 0.
    if (c.canUndo) insights.loadWeek({.canUndo = *c.canUndo});
    EXPECT_EQ(QString::fromStdString(quickRewindWhy(*insights.model)), c.want) << c.name;
  }
}

TEST(EverydayWeek, ReportCardRewindPreselectsTheAppBeforeOpeningTheSheet) {
  Insights insights;
  WeekReportGrid grid(*insights.model);
  EXPECT_EQ(grid.cardCount(), 0);
  insights.loadWeek({.cards = {{.name = "Claude Code", .canUndo = 2},
                               {.name = "Codex", .grade = "C", .canUndo = 4},
                               {.name = "Cursor"}}});
  ASSERT_EQ(grid.cardCount(), 3);
  EXPECT_EQ(grid.card(1)->objectName(), "Codex");

  // Each publication is looked at as it happens: the app must already be set when the sheet
  // is asked for.
  std::vector<std::pair<std::optional<std::string>, std::optional<QuickSheet>>> seen;
  // Connected after the load, so only the changes caused by the click are recorded.
  QObject::connect(insights.model.get(), &KestroveBar::InsightsModel::changed, [&] {
    seen.emplace_back(insights.model->rewindAgent(), insights.model->openSheet());
  });
  ASSERT_NE(grid.card(1)->rewindButton(), nullptr);
  grid.card(1)->rewindButton()->click();
  // One change for the app and one for the sheet. The first must show the app with no sheet yet;
  // the opposite order would let the sheet open without its app.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "Codex");
  EXPECT_EQ(seen[0].second, std::nullopt);
  EXPECT_EQ(seen[1].second, QuickSheet::rewind);

  // A reload with the same cards keeps the same card widgets.
  auto* before = grid.card(0);
  insights.loadWeek({.cards = {{.name = "Claude Code", .canUndo = 2},
                               {.name = "Codex", .grade = "C", .canUndo = 4},
                               {.name = "Cursor"}}});
  // Compares pointers: a rebuilt grid would hold new widgets even with equal contents.
  EXPECT_EQ(grid.card(0), before);
}

// A desktop that records what it was asked to show.
struct RevealingDesktop final : KestroveBar::Desktop {
  void openApplication(const std::string&) override {}
  void reveal(const std::string& path) override { revealed.push_back(path); }
  void quit() override {}
  std::vector<std::string> revealed;
};

TEST(EverydayWeek, SaveCardWithAndWithoutASave) {
  // The list, the desktop and the folder are captured by reference in the share action, so they
  // are declared before the row and outlive it.
  Insights insights;
  std::vector<std::pair<std::string, QSize>> shared;
  RevealingDesktop desktop;
  // The subfolder does not exist yet, so a successful share also shows that it gets created.
  const std::string folder = KestroveBar::testing::freshDir("week-share") + "/pictures";
  WeekSaveRow row(
      *insights.model,
      [&](QWidget* card, const std::string& name) {
        shared.emplace_back(name, card->size());
        return KestroveKit::Sharer::note(KestroveKit::Sharer::share(card, name, desktop, folder));
      },
      new QWidget);
  // Even without a report the row has a card; it just lacks the glow and the button.
  ASSERT_NE(row.card(), nullptr);
  EXPECT_FALSE(row.card()->glows());
  EXPECT_EQ(row.card()->shareButton(), nullptr);
  EXPECT_TRUE(weekShowsText(row.card(), "No risky moments this week. Nice."));
  EXPECT_TRUE(weekShowsText(row.card(), "BIGGEST SAVE"));

  const std::string longSave =
      "We stopped Cursor from deleting every file in your Documents folder, including the "
      "photos from last summer and the tax papers you were still working on.";
  insights.loadWeek({.save = longSave});
  // Loading a save replaced the card, so it is fetched from the row again; a pointer kept from
  // before the load would refer to the old one.
  ASSERT_TRUE(row.card()->glows());
  ASSERT_NE(row.card()->shareButton(), nullptr);
  EXPECT_EQ(row.card()->shareButton()->width(), 180);

  // A long sentence wraps beside the button; the button stays inside the card.
  row.resize(900, 400);
  // Positions and visibility mean something only once the row is shown and its pending layout has
  // run. The note's isVisible check further down depends on this too.
  row.show();
  QApplication::processEvents();
  auto* button = row.card()->shareButton();
  // The button's position is translated into the card's coordinates before the two are compared.
  QRect inCard(button->mapTo(row.card(), QPoint(0, 0)), button->size());
  EXPECT_TRUE(row.card()->rect().contains(inCard));
  auto* sentence = row.card()->findChild<QLabel*>("saveSentence");
  ASSERT_NE(sentence, nullptr);
  // Heights are whole numbers, so greater than two line heights less 1 means at least two lines:
  // with lines of 20, a height of 40 passes and 39 does not.
  EXPECT_GT(sentence->height(), sentence->fontMetrics().height() * 2 - 1);
  testing::saveRender(row.grab().toImage(), "week-save-row");

  // "Share this save" writes the picture and says where it went, under the sentence.
  auto* note = row.card()->findChild<QLabel*>("saveShareNote");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisible());
  button->click();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].first, "Tessiva Kestrove save");
  EXPECT_EQ(shared[0].second, QSize(600, 600));
  const std::string png = folder + "/Tessiva Kestrove save.png";
  // The 600-point card is written at two pixels per point, which gives 1200.
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1200, 1200));
  EXPECT_EQ(row.card()->shareNote().toStdString(), "Saved the picture as " + png + ".");
  EXPECT_TRUE(note->isVisible());
  QApplication::processEvents();
  testing::saveRender(row.grab().toImage(), "week-save-shared");

  // A folder that cannot be made: said, not silent.
  std::filesystem::remove_all(folder);
  // A plain file now has the folder's name, so the folder can't be made and the share has to fail.
  KestroveBar::testing::writeFile(folder, "not a folder");
  // Still the same button: no load came between the clicks, so the card was not replaced.
  button->click();
  EXPECT_EQ(row.card()->shareNote(), "Could not save the picture.");
}

TEST(EverydayShareCards, RenderDarkAt1200EvenUnderTheLightTheme) {
  // The look is set for the whole application, so it is put back at the end to keep it from
  // reaching other tests.
  KestroveKit::setAppLook(KestroveKit::Look::light);
  KestroveBar::InsightsData data;
  data.week = {41, 3, 0, 12, 2};
  data.headline = "Your AI apps did 41 things this week.";
  KestroveBar::InsightSave save{"Cursor", "We stopped Cursor from deleting your files.", 1};
  WeekShareCard week(data);
  SaveShareCard saveCard(save);
  for (auto [card, name] :
       {std::pair<QWidget*, const char*>{&week, "share-week"}, {&saveCard, "share-save"}}) {
    QImage image = KestroveKit::Sharer::render(card);
    EXPECT_EQ(image.size(), QSize(1200, 1200)) << name;
    QColor dark = Pal::background.resolve(KestroveKit::Look::dark);
    // At two pixels per point this is (300, 575) on the card, below the footer's end at 564 and
    // above the border, so only the background is there.
    EXPECT_EQ(image.pixelColor(600, 1150).rgb(), dark.rgb()) << name;
    // Were both looks to share one background colour, the check above would prove nothing about
    // the look used.
    EXPECT_NE(dark.rgb(), Pal::background.resolve(KestroveKit::Look::light).rgb());
    testing::saveRender(image, name);
  }
  KestroveKit::setAppLook(std::nullopt);
}

TEST(EverydayShareCards, WeekCardListsAtMostThreeReportCards) {
  KestroveBar::InsightsData data;
  // Five agents against a limit of three; the names below also show that the first ones are kept,
  // in their order.
  for (const char* name : {"Claude Code", "Codex", "Cursor", "Aider", "Goose"}) {
    KestroveBar::InsightCard card;
    card.name = name;
    card.grade = "B";
    card.actions = 5;
    data.agents.push_back(card);
  }
  WeekShareCard card(data);
  EXPECT_EQ(card.cardRows(), 3);
  std::vector<QString> names;
  for (auto* label : card.findChildren<QLabel*>("cardName")) names.push_back(label->text());
  EXPECT_EQ(names, (std::vector<QString>{"Claude Code", "Codex", "Cursor"}));
  EXPECT_TRUE(weekShowsText(&card, "5 actions"));

  data.agents.clear();
  // Built from the same data without agents: the rows go, while the title and the figures stay.
  WeekShareCard empty(data);
  EXPECT_EQ(empty.cardRows(), 0);
  EXPECT_TRUE(weekShowsText(&empty, "My week with AI"));
  EXPECT_TRUE(weekShowsText(&empty, "risky stopped"));
}

TEST(EverydayShareCards, LongTextWrapsAndTheFooterStaysAtTheBottom) {
  KestroveBar::InsightsData data;
  // Repeated far past one line, so the text has to wrap and presses on the footer from above.
  data.headline = QString("A very long headline about the week. ").repeated(8).toStdString();
  KestroveBar::InsightSave save{"Cursor",
                                QString("Stopped a risky thing. ").repeated(6).toStdString(), 1};
  WeekShareCard week(data);
  SaveShareCard saveCard(save);
  for (ShareCardFrame* card :
       {static_cast<ShareCardFrame*>(&week), static_cast<ShareCardFrame*>(&saveCard)}) {
    KestroveKit::Sharer::render(card);  // lays the card out
    auto* footer = card->findChild<QLabel*>("shareFooter");
    ASSERT_NE(footer, nullptr);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so 1 is added to get
    // the edge. That edge must lie on the 36-point padding, at 564.
    EXPECT_EQ(footer->geometry().bottom() + 1, 600 - 36);
    EXPECT_TRUE(footer->text().startsWith("Protected by Tessiva Kestrove \u00b7 "));
    for (auto* label : card->findChildren<QLabel*>()) {
      EXPECT_LE(label->geometry().right(), 600 - 36) << label->text().toStdString();
    }
  }
  auto* headline = week.findChild<QLabel*>("weekHeadline");
  // At least three full lines, by the same whole-number reasoning as for the save sentence.
  EXPECT_GT(headline->height(), 3 * headline->fontMetrics().height() - 1);
}

}  // namespace
}  // namespace KestroveViews
