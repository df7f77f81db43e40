/*
 * Shows recorded events as a grid of cards under a search field and filter chips, with a
 * background switch and a button for more rows. The search, chips and switch only call setters on
 * the model; its changed signal runs sync(), which reads the model back into the widgets. The row
 * limit belongs to the page, so showMore() raises it and calls sync() itself. The chips, cards and
 * buttons are compared with what was built last and are replaced only when that differs. Showing
 * the page loads the model and starts live updates, and hiding it stops them.
 */
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/OnboardingMedia.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "blocks/BlockSymbols.hpp"
#include "timeline/TimelineWidgets.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Kit = KestroveKit;
namespace Pal = KestroveKit::KestrovePalette;

namespace {

// The narrowest column the grid aims for, and the gap between cards both across and down. Together
// they decide the column count in columnsFor().
constexpr int kMinColumn = 300;
constexpr int kGridGap = 14;
// Rows added by each press of the button for more, and the most that its label offers at once.
constexpr int kPage = 60;

using KestroveKit::qs;

// The order here is the order of the chips on screen. syncChips() and chip() match chips to
// filters by index, so chips_ must be filled in this same order.
constexpr std::array<P::SimpleFilter, 3> kFilters = {
    P::SimpleFilter::important, P::SimpleFilter::attention, P::SimpleFilter::undo};

// The cards in columns of equal width, each row as tall as its tallest card at that width.
// Placed by hand: a grid layout sized its rows from the cards' preferred heights at their
// preferred width, so a headline that wraps to one more line in a narrower column was cut.
class CardGrid : public QWidget {
 public:
  // Set by the page before cards arrive. While it is unset, arrange() falls back to a single
  // column.
  std::function<int(int)> columnsFor;
  std::vector<ActivityRow*> cells;

  // The size policy must announce height-for-width, or the surrounding layout would not ask
  // heightForWidth() and the grid would not grow when its cards wrap.
  CardGrid() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Replaces the whole list; cards that dropped out are not hidden or deleted here, syncGrid() has
  // done that already. A child added to a parent that is already visible stays hidden until show()
  // is called. The cards are placed at once because a new set with the same total height causes no
  // resize event; updateGeometry() then has the parent layout ask for the new height.
  void setCells(std::vector<ActivityRow*> next) {
    cells = std::move(next);
    for (auto* cell : cells) {
      cell->setParent(this);
      cell->show();
    }
    place();
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  // At 300 pixels the page's rule gives one column, so the preferred height is that of all cards
  // stacked.
  QSize sizeHint() const override { return {kMinColumn, heightForWidth(kMinColumn)}; }
  QSize minimumSizeHint() const override { return {kMinColumn, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  // The grid has no QLayout, so Qt posts a LayoutRequest here when a visible card calls
  // updateGeometry(). Without this handler a card that grew would overlap the row below it.
  bool event(QEvent* event) override {
    // A card's height changed (details opened, an outcome shown): the rows move.
    if (event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::event(event);
  }

 private:
  void place() { arrange(width(), true); }
  // Measures and places with the same arithmetic, so the height promised to the layout is the
  // height the cards take. With apply false nothing moves and only the total height is returned.
  int arrange(int width, bool apply) const {
    // Without this return an empty grid would report a height of minus one gap, -14.
    if (cells.empty()) return 0;
    // At least one column, since the loop below advances by this number and would never end at
    // zero.
    const int columns = std::max(1, columnsFor ? columnsFor(width) : 1);
    // The gaps come off before dividing: 904 wide in two columns gives (904 - 14) / 2 = 445 per
    // card. Spare pixels from the division stay at the right edge. The lower bound of 1 covers a
    // grid that has no width yet.
    const int cellWidth = std::max(1, (width - (columns - 1) * kGridGap) / columns);
    int y = 0;
    for (std::size_t first = 0; first < cells.size(); first += columns) {
      const std::size_t last = std::min(cells.size(), first + static_cast<std::size_t>(columns));
      int rowHeight = 0;
      for (std::size_t i = first; i < last; ++i) {
        rowHeight = std::max(rowHeight, cells[i]->heightForWidth(cellWidth));
      }
      for (std::size_t i = first; i < last; ++i) {
        const int x = static_cast<int>(i - first) * (cellWidth + kGridGap);
        if (apply) {
          // A card keeps its own height and sits at the top of its row; the tallest card only
          // decides where the next row starts.
          const_cast<ActivityRow*>(cells[i])->setGeometry(x, y, cellWidth,
                                                          cells[i]->heightForWidth(cellWidth));
        }
      }
      y += rowHeight + kGridGap;
    }
    // The last row added a gap that nothing follows. Rows of 100 and 80 bring y to 208, and the
    // grid is 194 tall.
    return y - kGridGap;
  }
};

// A symbol and a word, for the background switch.
class SymbolWordButton : public QAbstractButton {
 public:
  SymbolWordButton(std::string symbol, const QString& title, QWidget* parent = nullptr)
      : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(Kit::plainCut(title));
    setFont(Kit::styleFont(Kit::TextStyle::callout, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The symbol is a square as high as the font, followed by a gap of 6. paintEvent() uses the same
  // two numbers, so change them together or the text is cut. With a font height of 16 and text 100
  // wide this gives 124 by 20.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()) + 2, fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor c = Kit::colour(Pal::link, this);
    QFontMetrics fm(font());
    const int icon = fm.height();
    blocks::drawSymbol(p, symbol_, QRectF(0, (height() - icon) / 2.0, icon, icon), c);
    p.setPen(c);
    p.setFont(font());
    p.drawText(rect().adjusted(icon + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  std::string symbol_;
};

// Returned without a parent; the layout it is added to gives it one, and with that an owner.
QAbstractButton* bigPlainButton(const QString& title, std::string symbol, Kit::Action action) {
  return new BigButton(title, std::move(symbol), BigButton::Style::plain, false, std::move(action));
}

}  // namespace

// ---- Chip ----

TimelineChip::TimelineChip(const QString& title, bool selected, QWidget* parent)
    : QAbstractButton(parent), selected_(selected) {
  setText(Kit::plainCut(title));
  setFont(Kit::systemFont(14, QFont::Bold));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves 14 pixels on either side of the text and 8 above and below, as paintEvent() centres it.
// Text 90 wide in a font 17 high makes a chip of 118 by 33.
QSize TimelineChip::sizeHint() const {
  QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 28, fm.height() + 16};
}

void TimelineChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  if (selected_) {
    Kit::fillRounded(p, r, 9, Kit::colour(Pal::goldGlass, this));
    Kit::strokeRoundedInside(p, r, 9, Kit::colour(Pal::goldEdge, this), 1.5);
  } else {
    Kit::strokeRoundedInside(p, r, 9, Kit::colour(Pal::cardStroke, this), 1.2);
  }
  p.setPen(Kit::colour(selected_ ? Pal::text : Pal::paused, this));
  p.setFont(font());
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- Page ----

TimelineView::TimelineView(TimelineSeams seams, KestroveBar::KestroveStore* store, QWidget* parent)
    : Kit::PremiumBackdrop(parent), seams_(std::move(seams)), store_(store) {
  // Reads seams_ and not the parameter, which has been moved from. The view is the model's parent
  // and so deletes it.
  model_ = new KestroveBar::RecorderModel(seams_.recorderSeams(), this);

  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(16);

  column->addWidget(new Kit::GoldText(qs(UI::v3Timeline), 30, QFont::Bold));
  column->addWidget(
      wrapping(qs(UI::v3TimelineIntro), Kit::styleFont(Kit::TextStyle::title3), Pal::text));
  column->addWidget(
      new Kit::TextButton(qs(UI::v3HowItWorks), Kit::systemFont(14, QFont::Bold), Pal::link, 1.0,
                          false, [this] { setHowItWorks(!howItWorks_); }),
      0, Qt::AlignLeft);

  howPanel_ = new QWidget;
  auto* how = new QHBoxLayout(howPanel_);
  how->setContentsMargins(0, 0, 0, 0);
  how->setSpacing(18);
  auto* media = new OnboardingMedia("recorder", qs(UI::v3HowItWorksCaption), nullptr, seams_.env);
  media->setMaximumWidth(300);
  how->addWidget(media, 1, Qt::AlignVCenter);
  how->addWidget(
      wrapping(qs(UI::v3HowItWorksCaption), Kit::styleFont(Kit::TextStyle::callout), Pal::paused),
      1, Qt::AlignVCenter);
  column->addWidget(howPanel_);

  undoCard_ = new UndoAccessCard(
      KestroveBar::UndoAccess::needsSwitch(seams_.stateDirectory(), seams_.systemRoot), seams_);
  column->addWidget(undoCard_);
  trackingCard_ = new TrackingCard(true, seams_);
  column->addWidget(trackingCard_);

  auto* liveRow = new QHBoxLayout;
  liveRow->setSpacing(6);
  class Dot : public QWidget {
   public:
    Dot() { setFixedSize(7, 7); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Kit::colour(Pal::accent, this));
      p.drawEllipse(rect());
    }
  };
  liveRow->addWidget(new Dot, 0, Qt::AlignVCenter);
  QFont liveFont = Kit::styleFont(Kit::TextStyle::callout);
  live_ = new Kit::KitLabel(qs(UI::v4LiveLoading), liveFont, Pal::paused);
  liveRow->addWidget(live_, 0, Qt::AlignVCenter);
  liveRow->addStretch(1);
  column->addLayout(liveRow);

  // The search sits above the list it narrows.
  search_ = new QLineEdit;
  search_->setPlaceholderText(qs(UI::v3TimelineSearch));
  search_->setClearButtonEnabled(false);
  // textEdited fires for typing but not for setText(), so when sync() writes the field it does not
  // set the search again.
  QObject::connect(search_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { model_->setSearch(text.toStdString()); });
  column->addWidget(search_);

  chipBar_ = new QWidget;
  chipLayout_ = new QHBoxLayout(chipBar_);
  chipLayout_->setContentsMargins(0, 0, 0, 0);
  chipLayout_->setSpacing(8);
  column->addWidget(chipBar_);

  message_ = wrapping("", Kit::styleFont(Kit::TextStyle::callout), Pal::link);
  message_->hide();
  column->addWidget(message_);
  skipped_ = wrapping("", Kit::styleFont(Kit::TextStyle::callout), Pal::paused);
  skipped_->hide();
  column->addWidget(skipped_);
  empty_ = wrapping(qs(UI::v3TimelineEmpty), Kit::styleFont(Kit::TextStyle::title3), Pal::paused);
  column->addWidget(empty_);

  auto* grid = new CardGrid;
  // The grid asks the page for its column count on each measuring or placing pass, so a resize
  // changes the columns without a call to sync().
  grid->columnsFor = [this](int width) { return columnsFor(width); };
  grid_ = grid;
  column->addWidget(grid_);

  showMoreHolder_ = new QWidget;
  showMoreLayout_ = new QHBoxLayout(showMoreHolder_);
  showMoreLayout_->setContentsMargins(0, 0, 0, 0);
  showMoreLayout_->addStretch(1);
  showMoreHolder_->hide();
  column->addWidget(showMoreHolder_);

  backgroundHolder_ = new QWidget;
  auto* background = new QVBoxLayout(backgroundHolder_);
  background->setContentsMargins(0, 0, 0, 0);
  background->setSpacing(6);
  backgroundNote_ =
      wrapping(qs(UI::v3BackgroundWhat), Kit::styleFont(Kit::TextStyle::caption), Pal::paused);
  background->addWidget(backgroundNote_);
  backgroundHolder_->hide();
  column->addWidget(backgroundHolder_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(
      bigPlainButton(qs(UI::v3OpenDashboard), "safari", [this] { model_->openDashboard(); }));
  buttons->addWidget(bigPlainButton(qs(UI::v3ShareLink), "link", [this] { model_->copyLink(); }));
  buttons->addStretch(1);
  column->addLayout(buttons);
  // The store may be null, and the page then has no button to clear logs. With a store, that
  // button gets a callback that reloads the model.
  if (store_) {
    column->addWidget(new ClearLogsButton(*store_, [this] { model_->load(); }));
  }
  column->addWidget(new SimpleFooter);
  column->addStretch(1);

  scroll_ = new Kit::FillScroll(content_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);

  // Connected last, since sync() touches nearly every widget made above. The direct call gives the
  // page its loading and empty state before any data has come.
  QObject::connect(model_, &KestroveBar::RecorderModel::changed, this, [this] { sync(); });
  sync();
}

// The model is a child of the view, and children are deleted after this body, so it can still be
// called here.
TimelineView::~TimelineView() { model_->stopLive(); }

// Each show loads afresh, so a page that was hidden for a while catches up at once and does not
// wait for the live updates.
void TimelineView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->load();
  model_->startLive();
}

void TimelineView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->stopLive();
}

void TimelineView::setHowItWorks(bool open) {
  howItWorks_ = open;
  howPanel_->setVisible(open);
}

// Nothing is fetched: the model already holds the rows and sync() copies out more of them. The
// limit rises by a full page even past the end, so 200 rows leave it at 240.
void TimelineView::showMore() {
  shown_ += kPage;
  sync();
}

// n columns need n * 300 + (n - 1) * 14 pixels; adding one gap to the width turns that into a
// plain division. 928 gives 942 / 314 = 3 columns, 927 gives 2, and anything below 614 gives 1.
int TimelineView::columnsFor(int width) const {
  return std::max(1, (width + kGridGap) / (kMinColumn + kGridGap));
}

// Brings every widget in line with the model and may run at any time after construction. It never
// changes the model, so handling its changed signal here cannot start a loop.
void TimelineView::sync() {
  const auto& updated = model_->updated();
  if (updated) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(updated->time_since_epoch());
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms.count());
    live_->setText(QString::fromStdString(
        UI::v4LiveUpdated(QLocale().toString(at.time(), "HH:mm:ss").toStdString())));
  } else {
    live_->setText(qs(UI::v4LiveLoading));
  }
  syncChips();
  const auto& message = model_->message();
  message_->setVisible(message.has_value());
  if (message) message_->setText(QString::fromStdString(*message));
  const std::int64_t skipped = model_->timeline().skipped;
  skipped_->setVisible(skipped > 0);
  if (skipped > 0) skipped_->setText(QString::fromStdString(UI::skippedAuditLines(skipped)));

  // Only the rows the grid shows are copied out of a long timeline.
  std::vector<P::RecorderRow> rows;
  // Returns how many rows match in total and fills in no more than the limit. The clamp comes
  // before the cast because a negative int would become a huge size_t.
  const std::size_t total = model_->firstRows(static_cast<std::size_t>(std::max(shown_, 0)), rows);
  empty_->setVisible(total == 0);
  syncGrid(rows);
  syncShowMore(total);
  syncBackground();
  const QString search = QString::fromStdString(model_->search());
  // Written only when it differs: setText() moves the cursor to the end, which would disturb
  // someone typing in the middle of the text.
  if (search_->text() != search) search_->setText(search);
}

// The key holds the selected filter and the three counts, which is all a chip shows. If none of
// them moved, the chips stay as they are.
void TimelineView::syncChips() {
  const auto key = std::make_tuple(model_->filter(), model_->count(kFilters[0]),
                                   model_->count(kFilters[1]), model_->count(kFilters[2]));
  if (builtChips_ == key) return;
  builtChips_ = key;
  for (auto* chip : chips_) {
    // A chip's own click leads here through setFilter() and the changed signal, so deleting it
    // directly would destroy the sender while its click is still running. It is hidden first
    // because it lives on until the event loop deletes it.
    chip->hide();
    chip->deleteLater();
  }
  // Taking an item out of a layout removes only the item, not its widget; the old stretch goes
  // too, so a single new one can be added at the end.
  chips_.clear();
  while (auto* item = chipLayout_->takeAt(0)) delete item;
  const std::array<std::size_t, 3> counts = {std::get<1>(key), std::get<2>(key), std::get<3>(key)};
  for (std::size_t i = 0; i < kFilters.size(); ++i) {
    const auto filter = kFilters[i];
    auto* chip = new TimelineChip(
        qs(P::title(filter)) + "  " + QString::number(static_cast<qulonglong>(counts[i])),
        model_->filter() == filter);
    QObject::connect(chip, &QAbstractButton::clicked, this,
                     [this, filter] { model_->setFilter(filter); });
    chipLayout_->addWidget(chip, 0, Qt::AlignVCenter);
    chips_.push_back(chip);
  }
  chipLayout_->addStretch(1);
}

// Matches the rows to existing cards by id. A card found is taken out of byId_, so what is left
// there after the loop belongs to rows no longer shown and is removed. If one of three rows
// changed, two cards are reused and one is new.
void TimelineView::syncGrid(const std::vector<P::RecorderRow>& rows) {
  const std::size_t n = std::min(rows.size(), static_cast<std::size_t>(std::max(shown_, 0)));
  std::vector<ActivityRow*> next;
  next.reserve(n);
  std::map<std::string, ActivityRow*> nextById;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = rows[i];
    auto id = row.id();
    ActivityRow* cell = nullptr;
    if (auto found = byId_.find(id); found != byId_.end()) {
      cell = found->second;
      byId_.erase(found);
      // A card is kept only if its row compares equal in full; the same id is not enough.
      if (!(cell->row() == row)) {
        // The event changed under the same id (undone, locked…): a new card, details kept.
        const bool open = cell->detailsOpen();
        cell->hide();
        cell->deleteLater();
        cell = nullptr;
        auto* fresh = new ActivityRow(row, *model_, seams_, open, grid_);
        cell = fresh;
      } else {
        cell->refresh();
      }
    } else {
      cell = new ActivityRow(row, *model_, seams_, false, grid_);
    }
    nextById.emplace(std::move(id), cell);
    next.push_back(cell);
  }
  for (auto& [id, cell] : byId_) {
    cell->hide();
    cell->deleteLater();
  }
  byId_ = std::move(nextById);
  // Compares pointers and order. A replaced, added, removed or moved card makes the lists differ,
  // and only then is the grid laid out again.
  const bool same = next == cells_;
  cells_ = std::move(next);
  if (!same) placeCells();
}

void TimelineView::placeCells() {
  // The cast holds because the constructor always makes grid_ a CardGrid.
  static_cast<CardGrid*>(grid_)->setCells(cells_);
  grid_->setVisible(!cells_.empty());
}

void TimelineView::syncShowMore(std::size_t total) {
  const std::size_t shown = static_cast<std::size_t>(std::max(shown_, 0));
  // Clearing builtShowMore_ is what makes showMoreTitle() and showMoreButton() report nothing; the
  // old button itself stays in the hidden holder until the next rebuild. The return also keeps the
  // subtraction below from wrapping.
  if (shown >= total) {
    showMoreHolder_->hide();
    builtShowMore_.reset();
    return;
  }
  // The label gives the rows really left when fewer than a page remain: 200 in total with 180
  // shown offers 20.
  const std::size_t more = std::min<std::size_t>(total - shown, kPage);
  if (builtShowMore_ != more) {
    builtShowMore_ = more;
    if (showMore_) {
      showMore_->hide();
      showMore_->deleteLater();
    }
    showMore_ =
        bigPlainButton(QString::fromStdString(UI::v5ShowMore(static_cast<std::int64_t>(more))),
                       "chevron.down", [this] { showMore(); });
    showMore_->setMaximumWidth(260);
    // Index 0 puts the button before the stretch added in the constructor, which keeps it at the
    // left.
    showMoreLayout_->insertWidget(0, showMore_);
  }
  showMoreHolder_->show();
}

void TimelineView::syncBackground() {
  const bool showing = model_->showBackground();
  const std::size_t hidden = model_->hiddenBackground();
  const std::size_t routine = model_->hiddenRoutineActions();
  // While background rows are shown the button's text has no number, so the hidden count is
  // entered as 0 and a change in it does not rebuild the button.
  const auto key = std::make_tuple(showing, showing ? std::size_t{0} : hidden, routine);
  if (builtBackground_ == key) return;
  builtBackground_ = key;
  // Set to null because the checks below and the accessors take a null button to mean that there
  // is no switch. That is the result when background rows are off and none are hidden.
  if (backgroundButton_) {
    backgroundButton_->hide();
    backgroundButton_->deleteLater();
    backgroundButton_ = nullptr;
  }
  auto* layout = static_cast<QVBoxLayout*>(backgroundHolder_->layout());
  if (showing) {
    backgroundButton_ = new SymbolWordButton("eye.slash", qs(UI::v3HideBackground));
    QObject::connect(backgroundButton_, &QAbstractButton::clicked, this,
                     [this] { model_->setShowBackground(false); });
    backgroundNote_->hide();
  } else if (hidden > 0) {
    backgroundButton_ = new SymbolWordButton(
        "eye", QString::fromStdString(UI::v3ShowHidden(static_cast<std::int64_t>(hidden))));
    QObject::connect(backgroundButton_, &QAbstractButton::clicked, this,
                     [this] { model_->setShowBackground(true); });
    // Routine actions count in "done today" though their rows are hidden: said here, so the
    // rows and the counts do not seem to disagree.
    QString note = qs(UI::v3BackgroundWhat);
    if (routine > 0)
      note = QString::fromStdString(UI::routineNotShown(static_cast<std::int64_t>(routine))) +
             QLatin1Char(' ') + note;
    backgroundNote_->setText(note);
    backgroundNote_->show();
  }
  if (backgroundButton_) {
    // Inserted at index 0 so that the switch stands above its note, which is already in the
    // layout.
    layout->insertWidget(0, backgroundButton_, 0, Qt::AlignLeft);
    backgroundHolder_->show();
  } else {
    backgroundHolder_->hide();
  }
}

std::vector<ActivityRow*> TimelineView::cells() const { return cells_; }

QString TimelineView::liveLine() const { return live_->text(); }

std::vector<QString> TimelineView::chipTitles() const {
  std::vector<QString> out;
  for (auto* chip : chips_) out.push_back(chip->text());
  return out;
}

// Null if the filter has no chip. The pointer is good only until the chips are next rebuilt, which
// clicking a chip for another filter does, so ask again after each change.
QAbstractButton* TimelineView::chip(P::SimpleFilter filter) const {
  for (std::size_t i = 0; i < kFilters.size() && i < chips_.size(); ++i) {
    if (kFilters[i] == filter) return chips_[i];
  }
  return nullptr;
}

std::optional<QString> TimelineView::showMoreTitle() const {
  if (!builtShowMore_ || !showMore_) return std::nullopt;
  return QString::fromStdString(UI::v5ShowMore(static_cast<std::int64_t>(*builtShowMore_)));
}

QAbstractButton* TimelineView::showMoreButton() const {
  return builtShowMore_ ? showMore_ : nullptr;
}

std::optional<QString> TimelineView::backgroundSwitch() const {
  if (!backgroundButton_) return std::nullopt;
  return backgroundButton_->text();
}

QAbstractButton* TimelineView::backgroundButton() const { return backgroundButton_; }

QString TimelineView::backgroundNoteText() const { return backgroundNote_->text(); }

// The note's own flag is not enough: with nothing hidden the whole holder is hidden and the note
// keeps its last state, so the button is checked as well.
bool TimelineView::backgroundNoteShown() const {
  return backgroundButton_ && !backgroundNote_->isHidden();
}

// isHidden() tells whether this widget itself was hidden, while isVisible() would be false for all
// of them as long as the page is not on screen. The two accessors below rely on the same
// difference.
bool TimelineView::emptyLineShown() const { return !empty_->isHidden(); }

std::optional<QString> TimelineView::messageLine() const {
  if (message_->isHidden()) return std::nullopt;
  return message_->text();
}

std::optional<QString> TimelineView::skippedLine() const {
  if (skipped_->isHidden()) return std::nullopt;
  return skipped_->text();
}

}  // namespace KestroveViews
