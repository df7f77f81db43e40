/*
 * Draws rows of recent activity, with a sentence whose target is tinted and a time beside it, plus
 * a button that clears the logs after a question and a small tag. A row splits its event into text
 * and a highlighted run and hands both to HighlightText, which breaks the lines itself so that the
 * run stays whole. shownAt is the one source of those lines for measuring, painting and the
 * tooltip. ClearLogsButton keeps its state in busy_, confirm_ and message_, and sync carries that
 * state to the widgets after a change.
 */
#include "KestroveViews/RecentRows.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "BlockText.hpp"
#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::TextStyle;

namespace {

// Extra room between lines, used by both heightForWidth and paintEvent; the two must add it alike
// or the last line is cut.
constexpr int kLineGap = 2;
// Goes on both sides of the target and counts as part of the run, so the tint reaches a little
// past the words. Lines break at the ordinary space alone, so this one never splits a run.
constexpr QChar kThinSpace(0x2009);

}  // namespace

// ---- HighlightText ----

HighlightText::HighlightText(QFont font, int maxLines, QWidget* parent)
    : QWidget(parent), font_(std::move(font)), maxLines_(std::max(1, maxLines)) {
  // Without this flag layouts would not ask heightForWidth and would give a wrapped sentence the
  // height of its hint. maxLines_ is kept at 1 or more because shownAt needs a last line to stop
  // at.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void HighlightText::setSentence(const QString& text, int highlightStart, int highlightLength) {
  // The bounds below are those of the text after plainCut, not of the text passed in. With 10
  // characters left, a start of 8 and a length of 5 become 8 and 2.
  text_ = KestroveKit::plainCut(text);
  start_ = std::clamp(highlightStart, 0, static_cast<int>(text_.size()));
  length_ = std::clamp(highlightLength, 0, static_cast<int>(text_.size()) - start_);
  setAccessibleName(text_);
  showWholeInToolTip();
  // The height wanted depends on the text, so the layout must be told as well as the widget
  // repainted.
  updateGeometry();
  update();
}

// The tooltip appears just when something was left out, so a sentence shown whole does not repeat
// itself.
void HighlightText::showWholeInToolTip() { setToolTip(shownAt(width()).cut ? text_ : QString()); }

// A new width can change both what is cut and how many lines are needed. The minimum height is set
// just when it differs, since setting it makes the layout work again and may lead back here.
void HighlightText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showWholeInToolTip();
  // Not every layout above asks for the height at the width it gives (an aligned item in a
  // row gets its size hint's): the lines this width needs are the least height, so the last
  // one is never cut at its foot.
  if (const int need = heightForWidth(width()); minimumHeight() != need) setMinimumHeight(need);
}

// Lines break only at a space outside the highlighted run: the run (a command, a path) and
// whatever touches it (a full stop) stay on one line. A piece wider than the whole line has a
// line of its own, drawn cut at its tail. The last line allowed ends at a word with an
// ellipsis when more follows.
HighlightText::Shown HighlightText::shownAt(int width) const {
  // lines and starts grow together: starts[i] is the offset in text_ where lines[i] begins, which
  // paintEvent needs to place the tint.
  Shown shown;
  if (text_.isEmpty()) return shown;
  // A widget not laid out yet can have a width of 0; at least 1 keeps the measuring meaningful.
  const int room = std::max(1, width);
  const QFontMetricsF fm(font_);
  const int size = static_cast<int>(text_.size());
  auto fits = [&](int from, int to, const QString& tail = QString()) {
    // The spaces at the ends are trimmed before measuring, so the space a line breaks at cannot
    // push its last word to the next line.
    return fm.horizontalAdvance(text_.mid(from, to - from).trimmed() + tail) <= room;
  };
  // The places a line may end: after each space outside the run.
  std::vector<int> breaks;
  // For "a bc d" with the run "bc" the breaks are 2, 5 and 6. If the run is "bc d", the space
  // inside it is skipped and just 2 and 6 remain.
  for (int i = 0; i < size; ++i) {
    if (text_[i] == QChar(' ') && (i < start_ || i >= start_ + length_)) breaks.push_back(i + 1);
  }
  // The end of the text is a break too, so for each from below size there is a later break to
  // find.
  breaks.push_back(size);
  const QString ellipsis(QChar(0x2026));
  int from = 0;
  while (from < size) {
    const bool last = static_cast<int>(shown.lines.size()) == maxLines_ - 1;
    // Takes the furthest break that still fits. It stays -1 when even the first piece is too wide.
    int to = -1;
    for (int end : breaks) {
      if (end <= from) continue;
      if (!fits(from, end)) break;
      to = end;
    }
    if (last && to != size) {
      // The rest does not fit on the last line: as many words as fit beside the ellipsis.
      int cut = -1;
      for (int end : breaks) {
        // The end of the text is skipped because an ellipsis must stand for something left out.
        if (end <= from || end == size) continue;
        if (!fits(from, end, ellipsis)) break;
        cut = end;
      }
      // If not even one piece fits beside the ellipsis, cut is still -1 and the rest is shortened
      // by characters instead of words.
      const QString rest = text_.mid(from).simplified();
      shown.lines << (cut > 0 ? text_.mid(from, cut - from).trimmed() + ellipsis
                              : fm.elidedText(rest, Qt::ElideRight, room));
      shown.starts.push_back(from);
      shown.cut = true;
      break;
    }
    if (to < 0) {
      // One piece wider than the line: alone on its line, cut at its tail.
      to = *std::upper_bound(breaks.begin(), breaks.end(), from);
      const QString piece = text_.mid(from, to - from).trimmed();
      shown.lines << fm.elidedText(piece, Qt::ElideRight, room);
      shown.cut = shown.cut || shown.lines.back() != piece;
    } else {
      // Kept untrimmed, so a position in the line plus its start is still a position in text_.
      shown.lines << text_.mid(from, to - from);
    }
    shown.starts.push_back(from);
    // to is greater than from in both branches, so the loop always moves on and ends.
    from = to;
  }
  return shown;
}

int HighlightText::heightForWidth(int width) const {
  // An empty text still takes the height of one line.
  const int n = std::max<int>(1, static_cast<int>(shownAt(width).lines.size()));
  const QFontMetrics fm(font_);
  // The first line adds its height and each further one a full step. With a height of 16 and a
  // line spacing of 18, three lines need 48 + 2 * 4 = 56, the same as two steps of 20 in
  // paintEvent plus the last line's 16.
  return n * fm.height() + (n - 1) * (fm.lineSpacing() - fm.height() + kLineGap);
}

QSize HighlightText::sizeHint() const {
  const QFontMetrics fm(font_);
  // Long sentences ask for 360 and the height they wrap to there. The 2 spare pixels keep rounding
  // from wrapping a short one, as shownAt measures in fractions.
  const int width = std::min(360, fm.horizontalAdvance(text_) + 2);
  return {width, heightForWidth(width)};
}

QSize HighlightText::minimumSizeHint() const { return {40, QFontMetrics(font_).height()}; }

void HighlightText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Shown shown = shownAt(width());
  const QFontMetrics fm(font_);
  const QColor ink = KestroveKit::colour(Pal::text, this);
  const QColor tint = KestroveKit::colour(Pal::accent, this, 0.18);
  double y = 0;
  for (int i = 0; i < shown.lines.size(); ++i) {
    const QString& line = shown.lines[i];
    const int lineStart = shown.starts[static_cast<std::size_t>(i)];
    QTextLayout layout(line, font_);
    QList<QTextLayout::FormatRange> formats;
    // The part of the highlight that falls on this line (the cut line keeps its original
    // characters up to the ellipsis).
    const int from = std::max(start_, lineStart) - lineStart;
    // Both ends are relative to the line. A run from 10 to 18 on a line of 20 characters starting
    // at 12 gives 0 to 6.
    const int to =
        std::min(start_ + length_, lineStart + static_cast<int>(line.size())) - lineStart;
    // A line past the run ends up with to below from and gets no tint: for the same run, a line
    // starting at 20 gives 0 and -2.
    if (length_ > 0 && to > from) {
      QTextLayout::FormatRange range;
      range.start = from;
      range.length = to - from;
      range.format.setBackground(tint);
      formats << range;
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    // The breaks are already chosen, so the width is made huge to keep the layout from wrapping
    // again.
    if (textLine.isValid()) textLine.setLineWidth(1e6);
    layout.endLayout();
    p.setPen(ink);
    layout.draw(&p, QPointF(0, y));
    y += fm.lineSpacing() + kLineGap;
  }
}

// ---- RecentActivityRow ----

RecentActivityRow::Sentence RecentActivityRow::sentenceFor(
    const KestroveProtocol::RecorderEvent& event) {
  const auto parts = event.parts();
  Sentence s;
  // Without a target there is nothing to tint, so the text goes out as it is, with no thin spaces
  // added.
  if (parts.target.empty()) {
    s.text = qs(parts.before);
    return s;
  }
  const QString before = qs(parts.before);
  const QString run = QString(kThinSpace) + qs(parts.target) + QString(kThinSpace);
  s.text = before + run + qs(parts.after);
  // The run starts where the text before it ends: with "Read " before and "a.txt" as target, the
  // start is 5 and the length 7, both thin spaces included.
  s.start = static_cast<int>(before.size());
  s.length = static_cast<int>(run.size());
  return s;
}

bool RecentActivityRow::goldFor(const KestroveProtocol::RecorderEvent& event) {
  // Either reason is enough: a denied event, or one that carries a suspicious value whatever was
  // decided.
  return event.decision == "deny" || event.suspicious.has_value();
}

QString RecentActivityRow::timeFor(std::int64_t unix, const QDateTime& now) {
  const QDateTime when = QDateTime::fromSecsSinceEpoch(unix).toLocalTime();
  // The calendar day decides, not the hours passed: an event of 23:50 seen at 00:10 shows its
  // date. Both moments are in local time before their days are compared.
  return when.date() == now.toLocalTime().date() ? when.toString(QStringLiteral("HH:mm"))
                                                 : when.toString(QStringLiteral("MMM d"));
}

RecentActivityRow::RecentActivityRow(const KestroveProtocol::RecorderRow& row, bool compact,
                                     QWidget* parent)
    : QWidget(parent), id_(row.id()), compact_(compact), gold_(goldFor(row.event)) {
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  if (compact_) {
    line->setContentsMargins(0, 2, 0, 2);
  } else {
    line->setContentsMargins(14, 14, 14, 14);
  }
  line->setSpacing(10);
  sentence_ = new HighlightText(KestroveKit::systemFont(compact_ ? 13 : 14, QFont::DemiBold, true),
                                compact_ ? 2 : 8, content);
  // The positions come from the same text that is handed over here, so they have to be passed
  // along with it.
  const Sentence s = sentenceFor(row.event);
  sentence_->setSentence(s.text, s.start, s.length);
  line->addWidget(sentence_, 1, Qt::AlignTop);
  line->addSpacing(6);
  QFont timeFont = KestroveKit::systemFont(12);
  // The system face draws its digits at one width already.
  time_ = new KestroveKit::KitLabel(timeFor(row.event.unix, QDateTime::currentDateTime()), timeFont,
                                    Pal::text, 0.6, content);
  line->addWidget(time_, 0, Qt::AlignTop);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The card helper returns either the content itself or a glass around it, so what gets added
  // must be its result, not content.
  outer->addWidget(recentRowCard(content, compact_, gold_, this));
}

QString RecentActivityRow::timeText() const { return time_->text(); }

void RecentActivityRow::setOpen(std::function<void()> open) {
  // An empty function switches clicking off again and brings back the arrow cursor.
  open_ = std::move(open);
  setCursor(open_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RecentActivityRow::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release and just inside the row, so dragging off before letting go cancels the click.
  // Without a handler the event goes on to QWidget, which leaves it to the parent.
  if (open_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    open_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

QWidget* recentRowCard(QWidget* row, bool compact, bool gold, QWidget* parent) {
  if (compact) {
    // A compact row has no glass to adopt it, so it takes the parent directly; without one it
    // stays with the caller.
    if (parent) row->setParent(parent);
    return row;
  }
  auto* glass = new KestroveKit::Glass(12, gold, parent);
  auto* layout = new QVBoxLayout(glass);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(row);
  return glass;
}

// ---- ClearLogsButton ----

ClearLogsButton::ClearLogsButton(KestroveBar::KestroveStore& store, std::function<void()> onCleared,
                                 QWidget* parent)
    : QWidget(parent), store_(store), onCleared_(std::move(onCleared)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // This button just opens the question. The clearing starts from the red button in the box below.
  main_ = new BigButton(
      qs(UI::v4ClearLogs), "trash", BigButton::Style::del, false, [this] { setConfirm(true); },
      this);
  column->addWidget(main_);

  box_ = new KestroveKit::Glass(12, false, this);
  auto* row = new QHBoxLayout(box_);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  auto* question = new KestroveKit::KitLabel(
      qs(UI::v4ClearConfirm), KestroveKit::styleFont(TextStyle::callout), Pal::text, 1.0, box_);
  question->setWordWrap(true);
  row->addWidget(question, 1, Qt::AlignVCenter);
  cancel_ = new KestroveKit::TextButton(
      qs(UI::v3Cancel), KestroveKit::styleFont(TextStyle::callout), Pal::text, 1.0, false,
      [this] { setConfirm(false); }, box_);
  static const KestroveKit::Themed clearRed{QColor::fromRgbF(0.95, 0.55, 0.48, 1.0),
                                            QColor::fromRgbF(0.95, 0.55, 0.48, 1.0)};
  confirmClear_ = new KestroveKit::TextButton(
      qs(UI::v4ClearLogs), KestroveKit::styleFont(TextStyle::callout, QFont::Bold), clearRed, 1.0,
      false, [this] { startClear(); }, box_);
  row->addWidget(cancel_, 0, Qt::AlignVCenter);
  row->addWidget(confirmClear_, 0, Qt::AlignVCenter);
  column->addWidget(box_);

  outcome_ = new KestroveKit::KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout),
                                       Pal::paused, 1.0, this);
  outcome_->setWordWrap(true);
  column->addWidget(outcome_);
  // Puts the widgets in line with the starting state, so it must come after all of them exist.
  sync();
}

void ClearLogsButton::setConfirm(bool on) {
  confirm_ = on;
  sync();
}

// The one place that turns busy_, confirm_ and message_ into what is shown. Code that changes one
// of them must call this afterwards.
void ClearLogsButton::sync() {
  main_->setTitle(qs(busy_ ? UI::v4Clearing : UI::v4ClearLogs));
  main_->setDisabled(busy_);
  box_->setVisible(confirm_);
  outcome_->setVisible(message_.has_value());
  static_cast<KestroveKit::KitLabel*>(outcome_)->setText(message_.value_or(QString()));
}

void ClearLogsButton::startClear() {
  // One run at a time: a second request while the first is under way is dropped.
  if (busy_) return;
  confirm_ = false;
  busy_ = true;
  // The result of an earlier run goes away before the new one starts, so it cannot be taken for
  // the new result.
  message_.reset();
  sync();
  // The result may arrive after this widget is gone. The pointer is null by then, and the callback
  // returns before touching a member.
  QPointer<ClearLogsButton> self(this);
  store_.runInBackground(
      {"activity", "clear", "--json"},
      [self](KestroveBar::KestroveStore& store, const KestroveBar::CliOutcome& outcome) {
        if (!self) return;
        self->busy_ = false;
        // No finished value means there is no exit code to read, so a general message is shown. A
        // run that ended with a code other than 0 shows its own error text.
        if (!outcome.finished) {
          self->message_ = qs(UI::v3SetupFailed);
        } else if (outcome.finished->exitCode != 0) {
          self->message_ = qs(KestroveBar::trimmedText(outcome.finished->stderrText));
        } else {
          self->message_ = qs(UI::v4Cleared);
          auto& insights = KestroveBar::InsightsModel::shared();
          insights.clearRecent();
          insights.load(true);
          store.refreshAuditFeed();
          self->sync();
          // Called last, after sync, because the owner's callback may do anything, even remove
          // this widget; nothing here is touched once it returns.
          if (self->onCleared_) self->onCleared_();
          return;
        }
        self->sync();
      });
}

// ---- BetaTag ----

namespace {
// Used for measuring and for painting alike, so the letter spacing is already counted in the tag's
// width.
QFont betaFont() {
  QFont font = KestroveKit::systemFont(10, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  return font;
}
}  // namespace

BetaTag::BetaTag(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The tag paints its word itself, so a screen reader would otherwise find nothing to read.
  setAccessibleName(QStringLiteral("Beta"));
  setToolTip(qs(UI::v4BetaWhy));
}

QSize BetaTag::sizeHint() const {
  const QFontMetrics fm(betaFont());
  // Leaves 5 at the left and right and 2 above and below the centred word.
  return {fm.horizontalAdvance(qs(UI::v4Beta)) + 10, fm.height() + 4};
}

void BetaTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  KestroveKit::strokeRoundedInside(p, QRectF(rect()), 4, KestroveKit::colour(Pal::text, this, 0.25),
                                   1);
  p.setFont(betaFont());
  p.setPen(KestroveKit::colour(Pal::text, this, 0.75));
  p.drawText(rect(), Qt::AlignCenter, qs(UI::v4Beta));
}

}  // namespace KestroveViews
