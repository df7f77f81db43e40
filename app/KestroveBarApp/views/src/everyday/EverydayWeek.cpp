/*
 * Shows the week's figures, its biggest save and the report card of each app, and keeps them in
 * step with the insights model. Each view draws once in its constructor and again whenever the
 * model says it changed, and treats a model without data as an empty week. The save row and the
 * card grid remember what they last drew and rebuild only when that differs, since the model also
 * reports changes that have nothing to do with the week, such as the choice of an app to rewind.
 * The views hold the model by reference, so it must outlive them.
 */
#include "KestroveViews/EverydayWeek.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/EverydayShareCards.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews {

namespace S = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using everyday::digits;
using everyday::qtext;
using KestroveBar::InsightsModel;

// Copies field by field between two separate types, so a field added to both must be added here
// too or it keeps its default in the kit's card.
KestroveKit::InsightCard kitCard(const KestroveBar::InsightCard& card) {
  KestroveKit::InsightCard out;
  out.name = card.name;
  out.actions = card.actions;
  out.stopped = card.stopped;
  out.asked = card.asked;
  out.flagged = card.flagged;
  out.risky = card.risky;
  out.files = card.files;
  out.canUndo = card.canUndo;
  out.lastUnix = static_cast<double>(card.lastUnix);
  out.grade = card.grade;
  out.verdict = card.verdict;
  return out;
}

void openRewindFor(InsightsModel& model, const std::string& appName) {
  // The sheet reads the app when it opens, so the app must be set first.
  model.setRewindAgent(appName);
  model.setOpenSheet(KestroveBar::QuickSheet::rewind);
}

// ---- Figure tiles ----

WeekStatTile::WeekStatTile(std::int64_t value, const QString& label, QWidget* parent)
    : Glass(12, false, parent), value_(value) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(4);
  QFont numberFont = KestroveKit::systemFont(30, QFont::Bold, true);
  number_ = new KestroveKit::KitLabel(digits(value), numberFont, Pal::text, 1.0, this);
  auto* caption =
      new KestroveKit::KitLabel(label, KestroveKit::systemFont(13), Pal::paused, 1.0, this);
  column->addWidget(number_);
  column->addWidget(caption);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WeekStatTile::setValue(std::int64_t value) {
  // The number is kept beside its text, so value() need not parse the label.
  value_ = value;
  number_->setText(digits(value));
}

WeekFigureRow::WeekFigureRow(InsightsModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("weekFigures");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The order must match the values array in refresh, as the two are paired by index: tile 2 is
  // files in both.
  const std::string_view labels[] = {S::v4WeekActions, S::v4WeekStopped, S::v4WeekFiles,
                                     S::v4WeekUndone};
  for (int i = 0; i < 4; ++i) {
    tiles_[i] = new WeekStatTile(0, qtext(labels[i]), this);
    row->addWidget(tiles_[i], 1);
  }
  // Passing `this` as the context ends the connection when the row is destroyed. The tiles exist
  // by now, which refresh depends on.
  connect(&model_, &InsightsModel::changed, this, [this] { refresh(); });
  refresh();
}

void WeekFigureRow::refresh() {
  // Stays at its defaults when there is no report, so the tiles read 0.
  KestroveBar::InsightPeriod week;
  if (model_.data()) week = model_.data()->week;
  const std::int64_t values[] = {week.actions, week.stopped, week.files, week.undone};
  for (int i = 0; i < 4; ++i) tiles_[i]->setValue(values[i]);
}

// ---- Biggest save ----

WeekSaveCard::WeekSaveCard(const std::optional<KestroveBar::InsightSave>& save,
                           ShareCardAction share, QWidget* parent)
    : Glass(14, save.has_value(), parent), glows_(save.has_value()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(16);
  row->addWidget(everyday::makeMark(40, this), 0, Qt::AlignVCenter);

  auto* texts = new QWidget(this);
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new KestroveKit::SectionLabel(qtext(S::v4BiggestSave).toUpper(), true, texts));
  auto* sentence = new KestroveKit::KitLabel(
      save ? QString::fromStdString(save->plain) : qtext(S::v4NoSaveYet),
      KestroveKit::styleFont(KestroveKit::TextStyle::title3, QFont::DemiBold), Pal::text, 1.0,
      texts);
  sentence->setWordWrap(true);
  sentence->setObjectName("saveSentence");
  column->addWidget(sentence);
  shareNote_ = new KestroveKit::KitLabel(
      QString(), KestroveKit::styleFont(KestroveKit::TextStyle::callout), Pal::paused, 1.0, texts);
  shareNote_->setObjectName("saveShareNote");
  shareNote_->setWordWrap(true);
  shareNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden until sharing has something to say, so it takes no room in the column.
  shareNote_->hide();
  column->addWidget(shareNote_);
  // The sentence takes what is left beside the mark and the button, and wraps in it.
  row->addWidget(texts, 1, Qt::AlignVCenter);

  if (save) {
    auto saved = *save;
    shareButton_ = new BigButton(
        qtext(S::v4ShareSave), "square.and.arrow.up", BigButton::Style::plain, false,
        [saved, share, note = QPointer<QLabel>(shareNote_)] {
          if (!share) return;
          // Lives on the stack with no parent and is destroyed when this handler ends, so share
          // has to finish with the card before it returns.
          SaveShareCard card(saved);
          const std::string said = share(&card, "Tessiva Kestrove save");
          if (!note) return;
          note->setText(QString::fromStdString(said));
          // An empty message hides the note again, clearing what an earlier share said.
          note->setVisible(!said.empty());
        },
        this);
    shareButton_->setFixedWidth(180);
    row->addWidget(shareButton_, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString WeekSaveCard::shareNote() const { return shareNote_->text(); }

WeekSaveRow::WeekSaveRow(InsightsModel& model, ShareCardAction share, QWidget* picture,
                         QWidget* parent)
    : QWidget(parent), model_(model), share_(std::move(share)), row_(new QHBoxLayout(this)) {
  setObjectName("weekSave");
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(16);
  // The picture is optional. It goes in first, and refresh then inserts the card at index 0, so
  // the card stands to its left and takes the spare width.
  if (picture) {
    picture->setParent(this);
    picture->setFixedSize(240, 150);
    row_->addWidget(picture, 0, Qt::AlignVCenter);
  }
  connect(&model_, &InsightsModel::changed, this, [this] { refresh(); });
  refresh();
}

void WeekSaveRow::refresh() {
  std::optional<KestroveBar::InsightSave> save;
  if (model_.data()) save = model_.data()->biggestSave;
  // shown_ is an optional inside an optional: the outer one is empty until something was drawn,
  // the inner one when the week has no save. With a single level, the first call without a save
  // would look unchanged and no card would be built. Returning here also keeps the share note on
  // screen through a reload.
  if (shown_ && *shown_ == save) return;
  shown_ = save;
  auto* fresh = new WeekSaveCard(save, share_, this);
  if (card_) {
    // The new card takes the old one's place in the row, so the picture stays where it is.
    row_->replaceWidget(card_, fresh);
    // Deletion waits for the event loop, so the old card is hidden at once to keep it from being
    // seen over the new one.
    card_->deleteLater();
    card_->hide();
  } else {
    row_->insertWidget(0, fresh, 1);
  }
  card_ = fresh;
}

// ---- Report cards ----

WeekReportGrid::WeekReportGrid(InsightsModel& model, QWidget* parent)
    : QWidget(parent), model_(model), grid_(new QGridLayout(this)) {
  setObjectName("weekCards");
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(12);
  for (int c = 0; c < kColumns; ++c) grid_->setColumnStretch(c, 1);
  connect(&model_, &InsightsModel::changed, this, [this] { refresh(); });
  refresh();
}

// Counts layout items, which equals the number of cards because refresh puts nothing else in the
// grid.
int WeekReportGrid::cardCount() const { return grid_->count(); }

KestroveKit::ReportCardView* WeekReportGrid::card(int index) const {
  auto* item = grid_->itemAt(index);
  // itemAt gives null for an index out of range, and so does this method. The cast holds only
  // while each widget in the grid is a ReportCardView.
  return item ? static_cast<KestroveKit::ReportCardView*>(item->widget()) : nullptr;
}

void WeekReportGrid::refresh() {
  std::vector<KestroveBar::InsightCard> cards;
  if (model_.data()) cards = model_.data()->agents;
  // Clicking rewind on a card changes the model and so calls this method; without the check every
  // such click would rebuild all the cards. As with the save row, the outer optional marks the
  // first call.
  if (shown_ && *shown_ == cards) return;
  shown_ = cards;
  while (auto* item = grid_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      // Refresh can run inside a click handler of one of these cards, through openRewindFor and
      // the model's signal, so a card must not be deleted on the spot.
      w->deleteLater();
    }
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    delete item;
  }
  int index = 0;
  for (const auto& card : cards) {
    auto* view = new KestroveKit::ReportCardView(
        kitCard(card), [this, name = card.name] { openRewindFor(model_, name); }, this);
    view->setObjectName(QString::fromStdString(card.name));
    // Fills row by row: if kColumns were 2, index 3 would land in row 1, column 1.
    grid_->addWidget(view, index / kColumns, index % kColumns);
    ++index;
  }
}

}  // namespace KestroveViews
