/*
 * Builds the everyday activity page from one KestroveStore: grouped rows, an undo toast, a help
 * card and a bar for stopping and deleting. The store's changed signal leads to refresh, which
 * filters the entries and passes the groups to the list and the ids to the bar. List and bar are
 * rebuilt only when their data differ from what they last showed. Deleting and undoing just call
 * the store, and the page changes when the signal comes back. A row never updates itself; it shows
 * the group it was built with until it is replaced.
 */
#include "KestroveViews/EverydayActivity.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveBar/Formatting.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "blocks/BlockSymbols.hpp"
#include "everyday/EverydayBlocks.hpp"
#include "everyday/EverydayLabels.hpp"
#include "everyday/EverydayText.hpp"

namespace KestroveViews {

namespace S = KestroveProtocol::UIStrings;
namespace V3Feed = KestroveProtocol::V3Feed;
namespace Pal = KestroveKit::KestrovePalette;
using everyday::qtext;
using KestroveBar::KestroveStore;
using KestroveKit::KitLabel;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;
using KestroveProtocol::Outcome;

namespace {

// The view points into the caller's string and is valid only while that string lives unchanged, so
// no temporary should be kept through it. A missing id stays missing and does not become an empty
// one.
std::optional<std::string_view> ruleView(const std::optional<std::string>& ruleId) {
  if (!ruleId) return std::nullopt;
  return std::string_view(*ruleId);
}

// The part of a row that takes clicks over its whole rectangle.
class ClickArea : public QWidget {
 public:
  // The action is called without a check, so it must not be empty.
  ClickArea(std::function<void()> action, QWidget* parent)
      : QWidget(parent), action_(std::move(action)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and only inside the area, so a press can be taken back by moving away before
    // letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      action_();
    }
  }

 private:
  std::function<void()> action_;
};

// A borderless symbol button in a square frame that takes clicks as a whole.
class SymbolButton : public QAbstractButton {
 public:
  SymbolButton(std::string symbolName, const KestroveKit::Themed& colour, int points, int side,
               QWidget* parent)
      : QAbstractButton(parent), symbol_(std::move(symbolName)), colour_(colour), points_(points) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Centres the symbol in the larger frame: a symbol of 20 points in a frame of 28 starts (28 -
    // 20) / 2 = 4 in from the left and top. The whole frame takes clicks, including the empty
    // border.
    QRectF box((width() - points_) / 2.0, (height() - points_) / 2.0, points_, points_);
    blocks::drawSymbol(p, symbol_, box, KestroveKit::colour(colour_, this));
  }

 private:
  std::string symbol_;
  KestroveKit::Themed colour_;
  int points_;
};

// The toast's frame: a 1-pt accent line at half strength on the card's rounded edge.
class AccentEdge : public QWidget {
 public:
  explicit AccentEdge(QWidget* parent) : QWidget(parent) {
    // This widget lies on top of the card, so without the attribute it would catch the clicks
    // meant for "Undo".
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 12 has to match the one given to the toast's Glass, or the line leaves the card's edge.
    KestroveKit::strokeRoundedInside(p, rect(), 12, KestroveKit::colour(Pal::accent, this, 0.5), 1);
  }
};

}  // namespace

// Agent, decision and rule come from the latest entry, which speaks for the whole group; just the
// number comes from the group.
QString groupSentence(const V3Feed::Group& group) {
  const auto& latest = group.latest;
  return QString::fromStdString(S::v3GroupSentence(S::agentName(latest.agent), latest.decision,
                                                   ruleView(latest.ruleId),
                                                   static_cast<std::int64_t>(group.count())));
}

// Raises the first letter alone and leaves the rest as it is, so "edited Notes" becomes "Edited
// Notes". An empty result is passed on, and the row then leaves the line out.
QString groupWhat(const V3Feed::Group& group) {
  QString what = QString::fromStdString(V3Feed::what(group.latest.actionSummary));
  if (what.isEmpty()) return what;
  return what.left(1).toUpper() + what.mid(1);
}

// Only the headline belonging to the rule goes into the prompt; nothing from the entry's own text
// does.
QString rowHelperPrompt(const std::optional<std::string>& ruleId) {
  return QStringLiteral("In one or two plain sentences, why was this stopped: ") +
         QString::fromStdString(S::riskStory(ruleView(ruleId)).headline);
}

QString rowHelperFallback(const std::optional<std::string>& ruleId) {
  return QString::fromStdString(S::v3HelperFallback(ruleView(ruleId)));
}

// ---- Group row ----

SimpleRow::SimpleRow(KestroveStore& store, V3Feed::Group group, QWidget* parent)
    : Glass(12, false, parent), store_(store), group_(std::move(group)) {
  // Reads from the member, because the parameter has already been moved into it.
  const auto& latest = group_.latest;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(8);

  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(everyday::makeOutcomeIcon(latest.decision, this), 0, Qt::AlignTop);

  sentenceArea_ = new ClickArea([this] { openSentence(); }, this);
  sentenceArea_->setObjectName("rowSentence");
  // The area exists in each row, but openSentence acts on denied entries alone, so just those show
  // the hand.
  if (latest.decision == Outcome::deny) sentenceArea_->setCursor(Qt::PointingHandCursor);
  auto* texts = new QVBoxLayout(sentenceArea_);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(4);
  auto* sentence = new everyday::LineLimitLabel(groupSentence(group_), styleFont(TextStyle::title3),
                                                Pal::text, 2, sentenceArea_);
  sentence->setObjectName("groupSentence");
  texts->addWidget(sentence);
  // With nothing to say no label is created, so no empty line or spacing is left below the
  // sentence.
  if (QString what = groupWhat(group_); !what.isEmpty()) {
    auto* whatLabel = new everyday::LineLimitLabel(what, styleFont(TextStyle::callout), Pal::paused,
                                                   2, sentenceArea_);
    whatLabel->setObjectName("groupWhat");
    texts->addWidget(whatLabel);
  }
  sentenceArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(sentenceArea_, 1, Qt::AlignTop);
  row->addSpacing(8);

  QFont timeFont = styleFont(TextStyle::callout);
  auto* time = new KitLabel(
      QString::fromStdString(KestroveBar::shortTime(latest.ts, *store_.seams().calendar)), timeFont,
      Pal::paused, 1.0, this);
  time->setObjectName("rowTime");
  row->addWidget(time, 0, Qt::AlignTop);

  // Allowed actions need no explanation, so their rows get no button and whyButton_ is not
  // assigned.
  if (latest.decision != Outcome::allow) {
    whyButton_ = new KestroveKit::TextButton(
        qtext(S::v3Why), styleFont(TextStyle::callout, QFont::DemiBold), Pal::link, 1.0, false,
        [this] { setWhy(!why_); }, this);
    row->addWidget(whyButton_, 0, Qt::AlignTop);
  }

  // The click passes all ids of the group, so the row goes as a whole and not just its latest
  // entry.
  deleteButton_ =
      new SymbolButton("trash", Pal::paused, KestroveKit::pointSize(TextStyle::title3), 28, this);
  deleteButton_->setToolTip(qtext(S::v3Delete));
  deleteButton_->setAccessibleName(qtext(S::v3Delete));
  // No question here: the undo toast offers the way back.
  connect(deleteButton_, &QAbstractButton::clicked, this, [this] { store_.v3Delete(group_.ids); });
  row->addWidget(deleteButton_, 0, Qt::AlignTop);
  column_->addLayout(row);
}

void SimpleRow::openSentence() {
  // The click area calls this for rows of all decisions, so the check belongs here and not just in
  // the cursor.
  if (group_.latest.decision != Outcome::deny) return;
  store_.setPage(KestroveProtocol::KestrovePage::home);
  // Opens the latest entry, however many the group holds.
  store_.setBlockedDetailId(group_.latest.id());
}

// Opens or closes the explanation. The helper card is built on the first opening and afterwards
// only hidden and shown, so rows that nobody opens never create one. Closing a row that was never
// opened just records the state.
void SimpleRow::setWhy(bool on) {
  why_ = on;
  if (on && !helper_) {
    helper_ = everyday::makeHelperCard(rowHelperPrompt(group_.latest.ruleId),
                                       rowHelperFallback(group_.latest.ruleId), true, this);
    column_->addWidget(helper_);
  }
  if (helper_) helper_->setVisible(on);
}

// ---- Undo toast ----

UndoToast::UndoToast(KestroveStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  auto* card = new KestroveKit::Glass(12, false, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new blocks::BlockSymbol("checkmark.circle.fill", Pal::protectedTick,
                                         KestroveKit::pointSize(TextStyle::callout) + 4, 1.0,
                                         card));
  auto* removed = new KitLabel(qtext(S::v3Removed), styleFont(TextStyle::callout, QFont::DemiBold),
                               Pal::text, 1.0, card);
  removed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(removed);
  // In a narrow column the second sentence wraps; the first and "Undo" keep their words.
  auto* kept =
      new KitLabel(qtext(S::v3LogKept), styleFont(TextStyle::callout), Pal::paused, 1.0, card);
  kept->setWordWrap(true);
  row->addWidget(kept, 1);
  undo_ = new KestroveKit::TextButton(
      qtext(S::v3Undo), styleFont(TextStyle::callout), Pal::link, 1.0, false,
      [this] { store_.v3Undo(); }, card);
  row->addWidget(undo_);
  // The accent frame lies over the card's own edge.
  edge_ = new AccentEdge(this);
  connect(&store_, &KestroveStore::changed, this, [this] { refresh(); });
  refresh();
}

// The store alone decides how long the toast stays: it shows while there are ids to undo, and no
// timer runs here.
void UndoToast::refresh() { setVisible(!store_.v3UndoIds().empty()); }

void UndoToast::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frame is in no layout, so its size has to follow by hand. It is raised to stay above the
  // card it outlines.
  edge_->setGeometry(rect());
  edge_->raise();
}

// ---- Group list ----

GroupList::GroupList(KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

// Equal groups leave the rows untouched, so an opened explanation survives store changes that do
// not concern the list. If anything differs, all rows are rebuilt and open explanations close. The
// first call always goes through, because nothing has been recorded yet.
void GroupList::setGroups(const std::vector<V3Feed::Group>& groups) {
  if (shown_ && *shown_ == groups) return;
  shown_ = groups;
  // Taking an item out empties the layout step by step until it returns null. The item then
  // belongs to this code and is deleted below, while its widget needs separate handling.
  while (auto* item = column_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      // The change may have started with a click on the trash button of one of these rows, so the
      // row must outlive that click. Hiding it first keeps it from showing until the event loop
      // deletes it.
      w->deleteLater();
    }
    delete item;
  }
  for (const auto& group : groups) column_->addWidget(new SimpleRow(store_, group, this));
}

// Returns the rows from top to bottom. Replaced rows that still wait for deletion have left the
// layout and are not included.
std::vector<SimpleRow*> GroupList::rows() const {
  std::vector<SimpleRow*> out;
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* row = dynamic_cast<SimpleRow*>(column_->itemAt(i)->widget())) out.push_back(row);
  }
  return out;
}

// ---- Activity page ----

SimpleActivity::SimpleActivity(KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  // Has no parent yet; the scroll widget at the end of the constructor receives it.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(18);

  auto* header = new QHBoxLayout;
  header->addWidget(new KestroveKit::GoldText(qtext(S::v3Activity), 30, QFont::Bold, content));
  header->addStretch(1);
  badge_ = everyday::makeExampleBadge(content);
  header->addWidget(badge_);
  column->addLayout(header);

  empty_ =
      new KitLabel(qtext(S::v3NoActivity), styleFont(TextStyle::title3), Pal::text, 1.0, content);
  static_cast<KitLabel*>(empty_)->setWordWrap(true);
  column->addWidget(empty_);
  // The toast listens to the store itself, so refresh does not have to deal with it.
  column->addWidget(new UndoToast(store_, content));
  list_ = new GroupList(store_, content);
  column->addWidget(list_);
  auto* foot = new KitLabel(qtext(S::v2LogFootnote), styleFont(TextStyle::callout), Pal::paused,
                            1.0, content);
  foot->setWordWrap(true);
  column->addWidget(foot);
  column->addWidget(everyday::makeHelperCard(
      QStringLiteral("Explain this list of what my AI apps did today in plain words."),
      QStringLiteral("Each line is one thing an AI app tried. A hand means we stopped it. A tick "
                     "means it was safe."),
      false, content));
  // Keeps a fixed place between the help card and the footer, where refresh can exchange the bar
  // without disturbing its neighbours.
  barSlot_ = new QVBoxLayout;
  barSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(barSlot_);
  column->addWidget(everyday::makeFooter(store_, content));

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(new KestroveKit::FillScroll(content, this));
  connect(&store_, &KestroveStore::changed, this, [this] { refresh(); });
  refresh();
}

// Applies the same filter as refresh, and the two must stay alike, or these ids would no longer
// match the rows on the page.
std::vector<std::string> SimpleActivity::visibleIds() const {
  std::vector<std::string> ids;
  for (const auto& entry :
       V3Feed::visible(store_.filteredAuditEntries(), store_.v3Since(), store_.hiddenEntryIds())) {
    ids.push_back(entry.id());
  }
  return ids;
}

// List and bar are fed from one filtered result, so the bar acts on the entries that the list
// shows. The list gets its groups before the early return below, as it does its own comparison.
void SimpleActivity::refresh() {
  auto visible =
      V3Feed::visible(store_.filteredAuditEntries(), store_.v3Since(), store_.hiddenEntryIds());
  badge_->setVisible(store_.exampleData());
  empty_->setVisible(visible.empty());
  list_->setGroups(V3Feed::groups(visible));
  std::vector<std::string> ids;
  for (const auto& entry : visible) ids.push_back(entry.id());
  // Compares ids in order, so a different order also leads to a new bar. On the first call nothing
  // is recorded, and a bar is built even for an empty list.
  if (barIds_ && *barIds_ == ids) return;
  // Keeps a copy for the next comparison, since the next line moves the ids into the bar.
  barIds_ = ids;
  auto* bar = everyday::makeStopDeleteBar(store_, std::move(ids), true, nullptr, this);
  if (bar_) {
    barSlot_->replaceWidget(bar_, bar);
    bar_->hide();
    bar_->deleteLater();
  } else {
    barSlot_->addWidget(bar);
  }
  bar_ = bar;
}

// Runs each time the page appears, not just the first time, so start has to cope with repeated
// calls. Example data is not followed by a refresh of the audit feed.
void SimpleActivity::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_.start();
  if (!store_.exampleData()) store_.refreshAuditFeed();
}

}  // namespace KestroveViews
