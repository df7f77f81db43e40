/*
 * Draws the home page: protection status with its action, four counts for today, the apps found,
 * and the latest activity. The status card, the strip and the page each listen to the store and to
 * the insights model, and each runs its own refresh on a change from either. A refresh may run
 * often, so the costly parts remember what they last showed and rebuild their widgets only when
 * that differs. Until the insights model has data, counts and sentences come from the store or
 * from fixed text.
 */
#include "KestroveViews/EverydayHome.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveKit/Controls.hpp"
#include "KestroveKit/ReportCard.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/EverydayActivity.hpp"
#include "blocks/BlockSymbols.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayLabels.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews {

namespace S = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
namespace V3Feed = KestroveProtocol::V3Feed;
using everyday::digits;
using everyday::qtext;
using KestroveBar::InsightsModel;
using KestroveBar::KestroveStore;
using KestroveKit::KitLabel;
using KestroveKit::systemFont;
using Kind = KestroveBar::KestroveStore::HomeStatusKind;

namespace {

// Empties a layout, nested layouts included, and leaves the layout itself in place for refilling.
// Widgets are hidden at once but deleted later, because the change that led here may have started
// in a click on one of them. The item is deleted last, since for a nested layout the item is that
// layout.
void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    if (auto* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

const KestroveKit::Themed& kindColour(Kind kind) {
  switch (kind) {
    case Kind::protected_:
      return Pal::protectedTick;
    case Kind::needsFix:
      return Pal::notProtected;
    case Kind::off:
      return Pal::paused;
    case Kind::paused:
      return Pal::pending;
  }
  // Reached just by a value outside the enumerators; leaving default out lets the compiler warn
  // when a new kind is not handled.
  return Pal::text;
}

}  // namespace

// The values stand for title, warning colour, symbol, button title and button symbol, in that
// order. An empty symbol makes the card draw the product mark, and a button of nullopt leaves the
// card without one. agentsStopped matters only for paused, where it picks the title.
StatusLook statusLook(Kind kind, bool agentsStopped) {
  switch (kind) {
    case Kind::protected_:
      return {qtext(S::v3Protected), false, "", std::nullopt, ""};
    case Kind::needsFix:
      return {qtext(S::v3NeedsFix), true, "exclamationmark.shield", qtext(S::v3Fix),
              "wrench.and.screwdriver"};
    case Kind::off:
      return {qtext(S::v3Off), false, "shield.slash", qtext(S::v3TurnOn), "power"};
    case Kind::paused:
      return {qtext(agentsStopped ? S::v3StoppedTitle : S::v3Paused), false, "pause.circle",
              qtext(S::v3TurnOn), "power"};
  }
  return {};
}

// ---- Status card ----

HomeStatusCard::HomeStatusCard(KestroveStore& store, InsightsModel& insights, QWidget* parent)
    : QWidget(parent), store_(store), insights_(insights) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(24);
  auto* column = new QVBoxLayout;
  column->setSpacing(10);
  column->addWidget(new KestroveKit::SectionLabel(qtext(S::v5Status), false, this));
  title_ = new KitLabel({}, systemFont(44, QFont::Bold, true), Pal::text, 1.0, this);
  title_->setWordWrap(true);
  title_->setObjectName("statusTitle");
  column->addWidget(title_);
  summary_ = new KitLabel({}, systemFont(16), Pal::text, 0.8, this);
  summary_->setWordWrap(true);
  summary_->setObjectName("statusSummary");
  column->addWidget(summary_);
  actions_ = new QHBoxLayout;
  actions_->setSpacing(12);
  actions_->setContentsMargins(0, 4, 0, 0);
  // The badge, if there is one, goes before the stretch; refresh counts on the stretch being the
  // last item in this row.
  if (auto* badge = everyday::makeTrustBadge(store_, insights_, this)) actions_->addWidget(badge);
  actions_->addStretch(1);
  column->addLayout(actions_);
  row_->addLayout(column, 1);
  connect(&store_, &KestroveStore::changed, this, [this] { refresh(); });
  connect(&insights_, &InsightsModel::changed, this, [this] { refresh(); });
  // Runs last, because refresh uses the labels and both rows created above.
  refresh();
}

// Updates the summary every time, but rebuilds the title, button and art only when the status or
// the stopped flag changes. That keeps a button in place while someone is pressing it and
// unrelated changes arrive.
void HomeStatusCard::refresh() {
  const auto& data = insights_.data();
  // Both values form the key, because paused has two titles: a change of agentsStopped alone must
  // still redraw.
  auto state = std::pair(store_.homeStatusKind(), store_.agentsStopped());
  // Under "Fix it", what the last press did, until the status it fixes is right.
  const auto& fixed = store_.fixMessage();
  if (fixed && state.first == Kind::needsFix) {
    summary_->setText(QString::fromStdString(*fixed));
  } else {
    summary_->setText(data ? QString::fromStdString(data->daily) : qtext(S::v3RunsOnDevice));
  }
  // Has to come after the summary, whose text can change while the status stays the same.
  if (shown_ && *shown_ == state) return;
  shown_ = state;
  const Kind kind = state.first;
  StatusLook look = statusLook(kind, state.second);
  title_->setText(look.title);
  title_->setColour(look.warningTitle ? Pal::notProtected : Pal::text);

  // The button may be the sender of the click that caused this refresh, so it is hidden and
  // deleted later. The pointer is cleared because the new look may have no button.
  if (button_) {
    actions_->removeWidget(button_);
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (look.button) {
    std::function<void()> action;
    // Off and paused show the same words on the button but act differently: paused resumes
    // protection, while off goes through fixIt just as needsFix does.
    if (kind == Kind::paused) {
      action = [this] { store_.resumeProtection(); };
    } else {
      action = [this] { store_.fixIt(); };
    }
    button_ = new BigButton(*look.button, look.buttonSymbol, BigButton::Style::gold, false,
                            std::move(action), this);
    button_->setFixedWidth(170);
    button_->setObjectName("statusButton");
    // Before the stretch that closes the row.
    actions_->insertWidget(actions_->count() - 1, button_);
  }

  // The pointer needs no clearing here, as both branches below assign a new widget.
  if (art_) {
    row_->removeWidget(art_);
    art_->hide();
    art_->deleteLater();
  }
  if (look.symbol.empty()) {
    auto* holder = new QWidget(this);
    // The same 150 as the symbol branch passes, so the title column keeps its width when the
    // status changes.
    holder->setFixedSize(150, 150);
    auto* center = new QVBoxLayout(holder);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(everyday::makeMark(128, holder), 0, Qt::AlignCenter);
    art_ = holder;
  } else {
    art_ = new blocks::BlockSymbol(look.symbol, kindColour(kind), 64, 1.0, this, 150);
  }
  art_->setObjectName("statusArt");
  row_->addWidget(art_, 0, Qt::AlignVCenter);
}

// ---- Today strip ----

TodayStrip::TodayStrip(KestroveStore& store, InsightsModel& insights, QWidget* parent)
    : QWidget(parent), store_(store), insights_(insights) {
  auto* card = new KestroveKit::Glass(12, true, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The order must match the order of numbers_ in refresh, since captions and numbers are paired
  // by index alone.
  const std::string_view captions[] = {S::v4MenuDoneToday, S::v4MenuStopped, S::v4MenuCanUndo,
                                       S::v4WeekFiles};
  QFont numberFont = systemFont(28, QFont::Bold, true);
  for (int i = 0; i < 4; ++i) {
    // A line goes before each block except the first, which gives three lines between four blocks.
    if (i > 0) row->addWidget(new KestroveKit::Hairline(card, true));
    auto* block = new QWidget(card);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(4);
    auto* number = new KitLabel(QStringLiteral("0"), numberFont, Pal::text, 1.0, block);
    column->addWidget(number);
    column->addWidget(new KitLabel(qtext(captions[i]), systemFont(13), Pal::paused, 1.0, block));
    labels_.push_back(number);
    row->addWidget(block, 1);
  }
  connect(&store_, &KestroveStore::changed, this, [this] { refresh(); });
  connect(&insights_, &InsightsModel::changed, this, [this] { refresh(); });
  refresh();
}

// Without a report and with two stops in the audit log the strip reads 0, 2, 0, 0. Once a report
// arrives, all four figures come from it.
void TodayStrip::refresh() {
  const auto& data = insights_.data();
  // Done and stopped come from one reading of the program's report, so the two never disagree
  // or lag one another; the audit log's count stands in only until the first report.
  numbers_ = {data ? data->today.actions : 0,
              data ? data->today.stopped : store_.todayStoppedCount(), data ? data->canUndo : 0,
              data ? data->today.files : 0};
  for (std::size_t i = 0; i < labels_.size(); ++i) labels_[i]->setText(digits(numbers_[i]));
}

// ---- Home ----

SimpleHome::SimpleHome(KestroveStore& store, bool isActive, InsightsModel& insights,
                       QWidget* parent)
    : QWidget(parent), store_(store), insights_(insights) {
  (void)isActive;  // the page draws the same in the background
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(40, 34, 40, 34);
  column->setSpacing(26);

  auto* badgeRow = new QHBoxLayout;
  badgeRow->addStretch(1);
  badge_ = everyday::makeExampleBadge(content);
  badgeRow->addWidget(badge_);
  column->addLayout(badgeRow);
  column->addWidget(new HomeStatusCard(store_, insights_, content));
  // This maker can answer nullptr, and adding a null widget to a layout is an error in Qt, hence
  // the test.
  if (auto* banner = everyday::makeLiveBanner(store_, content)) column->addWidget(banner);
  column->addWidget(new TodayStrip(store_, insights_, content));
  if (auto* quick = everyday::makeQuickActions(store_, insights_, content)) {
    column->addWidget(quick);
  }

  auto* columns = new QHBoxLayout;
  columns->setSpacing(26);
  // Apps column.
  auto* apps = new QVBoxLayout;
  apps->setSpacing(12);
  apps->addWidget(new KestroveKit::SectionLabel(qtext(S::v5YourApps), false, content));
  // The card stays for the life of the page; refreshApps empties and refills just the column
  // inside it.
  appsCard_ = new KestroveKit::Glass(12, false, content);
  appsColumn_ = new QVBoxLayout(appsCard_);
  appsColumn_->setContentsMargins(0, 0, 0, 0);
  appsColumn_->setSpacing(0);
  apps->addWidget(appsCard_);
  if (auto* unknown = everyday::makeUnknownAgentsCard(store_, content)) apps->addWidget(unknown);
  apps->addStretch(1);
  // Today column.
  auto* today = new QVBoxLayout;
  today->setSpacing(12);
  auto* todayHead = new QHBoxLayout;
  todayHead->addWidget(new KestroveKit::SectionLabel(qtext(S::v5Today), false, content));
  todayHead->addStretch(1);
  todayHead->addWidget(new KestroveKit::WordButton(
      qtext(S::v3SeeActivity), true,
      [this] { store_.setPage(KestroveProtocol::KestrovePage::activity); }, content));
  auto* receipt = new KestroveKit::WordButton(
      qtext(S::v2ShowReceipt), true, [this] { store_.setShowReceipt(true); }, content);
  receipt->setObjectName("showReceipt");
  today->addLayout(todayHead);
  dayLine_ = new KitLabel({}, systemFont(15), Pal::paused, 1.0, content);
  dayLine_->setWordWrap(true);
  dayLine_->setObjectName("dayLine");
  today->addWidget(dayLine_);
  today->addWidget(receipt, 0, Qt::AlignLeft);
  // Both the grouped list and the recorder rows are placed in this column, and refreshRecent shows
  // one of them at a time.
  today->addWidget(new UndoToast(store_, content));
  groups_ = new GroupList(store_, content);
  today->addWidget(groups_);
  recentBox_ = new QWidget(content);
  recentColumn_ = new QVBoxLayout(recentBox_);
  recentColumn_->setContentsMargins(0, 0, 0, 0);
  recentColumn_->setSpacing(10);
  today->addWidget(recentBox_);
  today->addStretch(1);

  // Each column gets a holder of its own with the same minimum and stretch, so the two share the
  // width evenly whatever they contain.
  for (auto* side : {apps, today}) {
    auto* holder = new QWidget(content);
    holder->setMinimumWidth(280);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Set explicitly because a layout installed on a widget otherwise takes the style's default
    // margins.
    side->setContentsMargins(0, 0, 0, 0);
    // Installing the layout also moves the widgets in it from content to the holder, which becomes
    // their parent.
    holder->setLayout(side);
    columns->addWidget(holder, 1);
  }
  column->addLayout(columns);
  // Home deletes nothing: the bar's "Delete" shows disabled.
  column->addWidget(everyday::makeStopDeleteBar(store_, {}, false, nullptr, content));
  column->addWidget(everyday::makeFooter(store_, content));

  auto* scroll = new KestroveKit::FillScroll(content, this);
  // The host is the scroll area and not the content, so a sheet does not move away with the
  // scrolled page.
  everyday::attachQuickSheets(scroll, store_, insights_);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(scroll);
  connect(&store_, &KestroveStore::changed, this, [this] { refresh(); });
  connect(&insights_, &InsightsModel::changed, this, [this] { refresh(); });
  // The status card and the strip have already refreshed themselves; this fills the parts that
  // belong to the page and needs all of them to exist.
  refresh();
}

// Asks isHidden and not isVisible, so the count is also right before the page is first shown.
// While the grouped list is in use the box is hidden and the answer is 0.
int SimpleHome::recentRowCount() const {
  return recentBox_->isHidden() ? 0 : recentColumn_->count();
}

// Asks for fresh insights each time the page is shown, so a page kept alive in the background
// catches up. The page is redrawn when the model reports a change.
void SimpleHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  insights_.load(true);
}

// The line for the day falls back to the store's count of stops, the same count the strip uses
// without a report.
void SimpleHome::refresh() {
  badge_->setVisible(store_.exampleData());
  const auto& data = insights_.data();
  dayLine_->setText(data ? QString::fromStdString(data->daily)
                         : QString::fromStdString(S::v3StoppedCount(store_.todayStoppedCount())));
  refreshApps();
  refreshRecent();
}

// Gathers titles, grades and sentences into three lists that share one index, compares them with
// the last ones shown, and rebuilds the rows only on a difference.
void SimpleHome::refreshApps() {
  std::vector<std::pair<std::string, bool>> apps;
  for (const auto& row : store_.detectedCodingAgents()) apps.emplace_back(row.title, row.installed);
  std::vector<std::string> grades;
  const auto& data = insights_.data();
  for (const auto& [title, installed] : apps) {
    auto card = data ? data->card(title) : std::nullopt;
    // An app without a report card still needs an entry, or the later grades would slide onto the
    // wrong rows. The marker cannot be confused with a printed grade.
    grades.push_back(card ? card->grade : std::string("\n"));  // "\n": no seal
  }
  // Connected is not protected while paused or off: the line says what still happens.
  const Kind kind = store_.homeStatusKind();
  std::vector<std::string> sentences;
  for (const auto& [title, installed] : apps) {
    // Not installed is tested first and wins over every status. An installed app gets the "while
    // off" sentence under paused or off, and the protected one otherwise.
    sentences.push_back(!installed             ? S::v3AppNotProtected(title)
                        : kind == Kind::paused ? S::v3AppWhileOff(title, true)
                        : kind == Kind::off    ? S::v3AppWhileOff(title, false)
                                               : S::v3AppProtected(title));
  }
  // The sentences are compared as well because the status can change while apps and grades stay
  // the same. The optionals start empty, so the first call builds the card even when there are no
  // apps.
  if (appsShown_ && *appsShown_ == apps && gradesShown_ && *gradesShown_ == grades &&
      sentencesShown_ && *sentencesShown_ == sentences) {
    return;
  }
  appsShown_ = apps;
  gradesShown_ = grades;
  sentencesShown_ = sentences;
  clearLayout(appsColumn_);
  if (apps.empty()) {
    auto* holder = new QWidget(appsCard_);
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(16, 16, 16, 16);
    auto* none = new KitLabel(qtext(S::noAgentsDetected), systemFont(15), Pal::paused, 1.0, holder);
    none->setWordWrap(true);
    none->setObjectName("noApps");
    padded->addWidget(none);
    appsColumn_->addWidget(holder);
    return;
  }
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const auto& [title, installed] = apps[i];
    if (i > 0) appsColumn_->addWidget(new KestroveKit::Hairline(appsCard_));
    auto* line = new QWidget(appsCard_);
    line->setObjectName("appRow");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    // Splits the cases as the sentences do: an installed app counts as guarded under needsFix, but
    // not under paused or off. If one of the two tests changes, the other has to follow, or shield
    // and sentence contradict each other.
    const bool guarded = installed && kind != Kind::paused && kind != Kind::off;
    row->addWidget(new blocks::BlockSymbol(guarded ? "checkmark.shield" : "shield",
                                           guarded ? Pal::accent : Pal::paused, 15, 1.0, line, 20),
                   0, Qt::AlignVCenter);
    auto* sentence = new everyday::LineLimitLabel(
        QString::fromStdString(sentences[i]), systemFont(15, QFont::DemiBold), Pal::text, 2, line);
    sentence->setObjectName("appSentence");
    row->addWidget(sentence, 1);
    row->addSpacing(6);
    if (grades[i] != "\n") {
      row->addWidget(new KestroveKit::GradeSeal(QString::fromStdString(grades[i]), 26, line), 0,
                     Qt::AlignVCenter);
    }
    appsColumn_->addWidget(line);
  }
}

// Shows the recorder's rows if there are any and today's grouped entries if not. Each branch
// empties and hides the other's list before showing its own.
void SimpleHome::refreshRecent() {
  const auto& recent = insights_.recent();
  if (!recent.empty()) {
    // The recorder's rows win as soon as there are any; the two lists never mix.
    std::vector<KestroveProtocol::RecorderRow> rows(
        recent.begin(), recent.begin() + std::min(recent.size(), kRecentRows));
    groups_->setGroups({});
    groups_->hide();
    recentBox_->show();
    // Comes after the switch of visibility, so the right list is shown even when the rows
    // themselves need no rebuild.
    if (recentShown_ && *recentShown_ == rows) return;
    recentShown_ = rows;
    clearLayout(recentColumn_);
    // A recent row opens the activity page, where its card carries the details and actions.
    for (const auto& row : rows) {
      recentColumn_->addWidget(everyday::makeRecentRow(
          row, [this] { store_.setPage(KestroveProtocol::KestrovePage::activity); }, recentBox_));
    }
    return;
  }
  // Forgets the rows because their widgets are removed next. If the same rows came back while this
  // was still set, the comparison above would match and the box would be shown empty.
  recentShown_.reset();
  clearLayout(recentColumn_);
  recentBox_->hide();
  groups_->show();
  auto groups = V3Feed::groups(store_.v3TodayEntries());
  // Keeps the first groups and drops the rest; a shorter list is left as it is, since a plain
  // resize would pad it.
  if (groups.size() > kGroupRows) groups.resize(kGroupRows);
  groups_->setGroups(groups);
}

}  // namespace KestroveViews
