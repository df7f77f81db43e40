/*
 * Paints the agent badge and builds the activity log page: a header with count and export, a
 * search field, two rows of filter chips and a scrolling list of entry cards. The store holds the
 * search text and the filters. Controls call its setters, and its changed signal runs sync(),
 * which reads the filtered entries and redraws the chips, the count and the cards. The constructor
 * builds the fixed widgets first, because sync() fills them in and is called at its end.
 */
#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ExpertKit.hpp"
#include "KestroveBar/Formatting.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "blocks/BlockSymbols.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
using expert::qs;
using KestroveKit::TextStyle;

namespace {

// Shared by sizeHint() and paintEvent(): the size is measured with the same font the text is drawn
// in, so a change here keeps the two in step.
QFont badgeFont() { return KestroveKit::styleFont(TextStyle::caption2, QFont::DemiBold); }

}  // namespace

// ---- AgentBadgeView ----

AgentBadgeView::AgentBadgeView(P::AgentKind agent, QWidget* parent)
    : AgentBadgeView(agent, false, parent) {}

AgentBadgeView::AgentBadgeView(P::AgentKind agent, bool yours, QWidget* parent)
    : QWidget(parent), agent_(agent), yours_(yours) {
  // With a fixed policy a layout gives the badge exactly its sizeHint(), which the painting
  // offsets rely on.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // label() reads agent_ and yours_, which the initialiser list has already set.
  setAccessibleName(label());
}

// yours_ wins over the agent: a badge for the person's own check names the person, whatever agent
// the entry carries.
QString AgentBadgeView::label() const {
  return yours_ ? qs(UI::logYou) : qs(UI::agentName(agent_));
}

std::string AgentBadgeView::symbolFor(P::AgentKind agent) {
  return DoctorPage::agentSymbol(std::string(P::rawValue(agent)));
}

// Room for symbol, text and margins. With a font height of 14 and a text 40 wide the badge is 70
// by 18. paintEvent() then starts the text at 22 and stops 6 short of the right edge, which leaves
// 42 for it. Change the numbers here and there together.
QSize AgentBadgeView::sizeHint() const {
  const QFontMetrics fm(badgeFont());
  return {fm.height() + 4 + fm.horizontalAdvance(label()) + 12, fm.height() + 4};
}

void AgentBadgeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the one-pixel outline inside the widget; drawn on the very edge,
  // half of the line would be cut off.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(KestroveKit::colour(Pal::cardStroke, this), 1));
  p.setBrush(KestroveKit::colour(Pal::cardFill, this));
  // A radius of half the height turns the short sides into half circles.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const QFontMetrics fm(badgeFont());
  // The symbol is a square 2 smaller than the font height, drawn 6 from the left and centred
  // vertically.
  const double side = fm.height() - 2;
  blocks::drawSymbol(p, yours_ ? "person.crop.circle" : symbolFor(agent_),
                     QRectF(6, (height() - side) / 2, side, side),
                     KestroveKit::colour(Pal::text, this));
  p.setFont(badgeFont());
  p.setPen(KestroveKit::colour(Pal::text, this));
  // The 10 is the symbol's left margin of 6 plus a gap of 4 before the text.
  p.drawText(rect().adjusted(static_cast<int>(side) + 10, 0, -6, 0), Qt::AlignVCenter, label());
}

// ---- LogMonitorView ----

LogMonitorView::LogMonitorView(KestroveBar::KestroveStore& store, bool embedded, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* back = new QVBoxLayout(this);
  back->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new KestroveKit::PremiumBackdrop(this);
  back->addWidget(backdrop);
  auto* column = new QVBoxLayout(backdrop);
  const int pad = embedded ? 12 : 16;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(12);
  // The callbacks below hold this pointer instead of a plain reference. QPointer turns null when
  // the store is destroyed, so a late click does nothing rather than reaching a dead object.
  QPointer<KestroveBar::KestroveStore> guard(&store);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(
      new blocks::BlockSymbol("list.bullet.rectangle", Pal::accent, 18, 1.0, backdrop));
  header->addWidget(new KestroveKit::KitLabel(qs(UI::navActivity),
                                              KestroveKit::systemFont(18, QFont::Bold, true),
                                              Pal::text, 1.0, backdrop));
  header->addStretch(1);
  // Created empty; sync() writes the count. Without word wrap it stays on one line beside the
  // export button.
  count_ = expert::label(QString(), TextStyle::caption, QFont::Normal, Pal::paused, backdrop);
  count_->setWordWrap(false);
  header->addWidget(count_);
  KestroveKit::GoldButtonSpec spec;
  spec.title = qs(UI::export_);
  spec.systemName = "square.and.arrow.up";
  export_ = new KestroveKit::GoldButton(
      spec,
      [guard] {
        if (guard) guard->exportLog();
      },
      backdrop);
  header->addWidget(export_);
  column->addLayout(header);
  column->addWidget(new KestroveKit::WhyLine(qs(UI::activityWhy), backdrop));

  column->addWidget(
      expert::label(qs(UI::search), TextStyle::caption, QFont::DemiBold, Pal::link, backdrop));
  search_ = expert::field(
      qs(UI::searchPlaceholder),
      [guard](const std::string& text) {
        if (guard) guard->setLogSearch(text);
      },
      backdrop);
  column->addWidget(search_);

  // Each filter's name sits in front of its chips: on rows of their own the filters took more
  // of a small window than the list they filter.
  auto* filters = new QGridLayout();
  filters->setContentsMargins(0, 0, 0, 0);
  filters->setHorizontalSpacing(12);
  filters->setVerticalSpacing(6);
  filters->addWidget(
      expert::label(qs(UI::agent), TextStyle::caption, QFont::DemiBold, Pal::link, backdrop), 0, 0,
      Qt::AlignVCenter);
  // Just an empty row for now: its chips depend on the detected agents, so sync() builds them anew
  // on each change.
  agentChips_ = new QWidget(backdrop);
  new QHBoxLayout(agentChips_);
  agentChips_->layout()->setContentsMargins(0, 0, 0, 0);
  filters->addWidget(agentChips_, 0, 1);
  filters->addWidget(
      expert::label(qs(UI::decision), TextStyle::caption, QFont::DemiBold, Pal::paused, backdrop),
      1, 0, Qt::AlignVCenter);
  auto* decisions = new QWidget(backdrop);
  auto* d = new QHBoxLayout(decisions);
  d->setContentsMargins(0, 0, 0, 0);
  d->setSpacing(6);
  // The order of this vector is fixed: All at 0, then allow, ask and deny at 1 to 3. sync() picks
  // the chip to check by that index, so a new or moved chip must be matched there. Setting
  // std::nullopt means no filter.
  decisionChips_.push_back(expert::chip(
      qs(UI::all), true,
      [guard] {
        if (guard) guard->setLogDecisionFilter(std::nullopt);
      },
      decisions));
  for (P::Outcome outcome : {P::Outcome::allow, P::Outcome::ask, P::Outcome::deny}) {
    decisionChips_.push_back(expert::chip(
        qs(UI::outcome(outcome)), false,
        [guard, outcome] {
          if (guard) guard->setLogDecisionFilter(outcome);
        },
        decisions));
  }
  for (auto* chip : decisionChips_) d->addWidget(chip);
  d->addStretch(1);
  filters->addWidget(decisions, 1, 1);
  filters->setColumnStretch(1, 1);
  column->addLayout(filters);

  // The list goes into the scroll container with a stretch of 1, so it takes the height that the
  // header and filters leave over.
  list_ = new QWidget;
  auto* listLayout = new QVBoxLayout(list_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(8);
  column->addWidget(new KestroveKit::FillScroll(list_, backdrop), 1);

  // Passing this as the context ends the connection when the page is destroyed, so sync() is not
  // called on a deleted view. The direct call after it fills the page without waiting for a first
  // signal.
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// Loading is tied to showing, not to construction, so building the page does not by itself start
// the store. Qt can send several show events to one page, so both calls can be repeated.
void LogMonitorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_.start();
  store_.refreshAuditFeed();
}

QString LogMonitorView::countLine() const { return count_->text(); }

// Counts layout items whose widget carries the entryCard mark set in sync(). The closing stretch
// has no widget, and the labels of the empty state have no mark: two entries make three items and
// a count of 2, while an empty list gives 0.
int LogMonitorView::cardCount() const {
  int n = 0;
  for (int i = 0; i < list_->layout()->count(); ++i) {
    if (auto* w = list_->layout()->itemAt(i)->widget(); w && w->property("entryCard").toBool()) ++n;
  }
  return n;
}

// Brings the page in line with the store. The search field and decision chips are kept and
// updated, while the agent chips and the cards are thrown away and built again.
void LogMonitorView::sync() {
  const auto entries = store_.filteredAuditEntries();
  // Shown entries first, then the whole log: 3 matches in a log of 40 give 3, the separator and
  // 40.
  count_->setText(QString::number(entries.size()) + " " + qs(UI::logCountSeparator) + " " +
                  QString::number(store_.auditEntries().size()));
  expert::setField(search_, store_.logSearch());
  QPointer<KestroveBar::KestroveStore> guard(&store_);

  // App chips: All, then the detected agents that have an agent word.
  expert::clearLayout(agentChips_->layout());
  // The cast holds because the constructor gave agentChips_ a QHBoxLayout. That layout is emptied
  // and reused, since a widget takes one layout at a time.
  auto* row = static_cast<QHBoxLayout*>(agentChips_->layout());
  row->setSpacing(6);
  row->addWidget(expert::chip(
      qs(UI::all), !store_.logAgentFilter(),
      [guard] {
        if (guard) guard->setLogAgentFilter(std::nullopt);
      },
      agentChips_));
  for (const auto& agent : store_.detectedCodingAgents()) {
    const auto kind = P::fromRawValue<P::AgentKind>(agent.id);
    // A detected agent whose id matches no AgentKind gets no chip, as the filter can only hold an
    // AgentKind.
    if (!kind) continue;
    row->addWidget(expert::chip(
        qs(UI::agentName(*kind)), store_.logAgentFilter() == kind,
        [guard, kind] {
          if (guard) guard->setLogAgentFilter(kind);
        },
        agentChips_));
  }
  row->addStretch(1);
  const auto& decision = store_.logDecisionFilter();
  // Turns the filter into an index of decisionChips_: no filter gives 0, ask gives 2, and whatever
  // is neither allow nor ask lands on the deny chip at 3.
  const int selected = !decision                        ? 0
                       : *decision == P::Outcome::allow ? 1
                       : *decision == P::Outcome::ask   ? 2
                                                        : 3;
  decisionChips_[selected]->setChecked(true);

  auto* list = static_cast<QVBoxLayout*>(list_->layout());
  expert::clearLayout(list);
  // Tests the filtered entries, so the message appears both for an empty log and for filters that
  // match nothing.
  if (entries.empty()) {
    list->addWidget(expert::label(qs(UI::activityEmpty), TextStyle::subheadline, QFont::DemiBold,
                                  Pal::text, list_));
    list->addWidget(new KestroveKit::WhyLine(qs(UI::activityEmptyWhy), list_));
  }
  for (const auto& entry : entries) {
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The person's own checks (the check page, the first-run guide's try) are written in an
    // agent's format in a session of their own: they are not that agent's doing.
    const bool yours = P::V3Feed::internalSession(entry.session);
    line->addWidget(new AgentBadgeView(entry.agent, yours, content), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // A view into the entry's own string, not a copy. It stays valid because entries outlives the
    // loop body.
    std::optional<std::string_view> rule;
    if (entry.ruleId) rule = *entry.ruleId;
    // Own checks are tested first, so they get their fixed headline even when a decision story
    // exists for the same rule.
    if (yours) {
      texts->addWidget(expert::label(qs(UI::logOwnCheck), TextStyle::caption, QFont::DemiBold,
                                     Pal::text, content));
      texts->addWidget(new KestroveKit::WhyLine(qs(entry.actionSummary), content));
    } else if (auto story = UI::decisionStory(entry.decision, rule)) {
      texts->addWidget(expert::label(qs(story->headline), TextStyle::caption, QFont::DemiBold,
                                     Pal::text, content));
      texts->addWidget(new KestroveKit::WhyLine(qs(story->why), content));
    } else {
      // No story to tell: what was done, in the words of the log.
      texts->addWidget(expert::label(qs(kestrove_core::text::visible(entry.actionSummary)), TextStyle::caption, QFont::DemiBold,
                                     Pal::text, content));
    }
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    meta->addWidget(expert::label(qs(UI::outcome(entry.decision)), TextStyle::caption2,
                                  QFont::Normal, outcomeColour(entry.decision), content));
    meta->addWidget(expert::label(qs(KestroveBar::logTime(entry.ts, *store_.seams().calendar)),
                                  TextStyle::caption2, QFont::Normal, Pal::paused, content));
    meta->addStretch(1);
    texts->addLayout(meta);
    // Repeats the logged action, since a story headline above takes the place of those words, and
    // adds the rule id if the entry has one.
    auto* advanced = new QWidget;
    auto* a = new QVBoxLayout(advanced);
    a->setContentsMargins(0, 0, 0, 0);
    a->addWidget(expert::label(qs(kestrove_core::text::visible(entry.actionSummary)), TextStyle::caption2, QFont::Normal,
                               Pal::text, advanced));
    if (entry.ruleId) {
      a->addWidget(expert::label(qs(*entry.ruleId), TextStyle::caption2, QFont::Normal, Pal::text,
                                 advanced));
    }
    texts->addWidget(new AdvancedBlock(advanced, content));
    line->addLayout(texts, 1);
    auto* card = expert::card(content, false, list_);
    // The mark that cardCount() looks for; a card without it would not be counted.
    card->setProperty("entryCard", true);
    list->addWidget(card);
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  list->addStretch(1);
}

}  // namespace KestroveViews
