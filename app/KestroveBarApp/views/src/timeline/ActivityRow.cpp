/*
 * Builds one card of the activity timeline for a recorded event: screenshot strip, tag and age,
 * headline, optional lines, outcome, a wrapping row of actions and a details box. The constructor
 * lays out the fixed parts once; refresh() then brings the age, the actions and the outcome line
 * in step with the shared RecorderModel. A click on a pill goes to the model's act(), and its
 * result comes back through the model's busy, message and failed state, looked up by the row's id.
 * The actions are rebuilt when that busy state changes, so pointers to them last only until the
 * next rebuild.
 */
#include <QAbstractButton>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "KestroveBar/ScreenFiles.hpp"
#include "KestroveKit/Contrast.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "timeline/TimelineWidgets.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Kit = KestroveKit;
namespace Pal = KestroveKit::KestrovePalette;

namespace {

using KestroveKit::qs;

// Sets the size in pixels, so the font does not change with the screen's logical DPI as a point
// size would.
QFont monoFont(int pixels) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixels);
  return f;
}

// The details box: label column 90 pt wide, values selectable and wrapping.
QWidget* detailsBox(const P::RecorderRow& row) {
  // A local class without Q_OBJECT is enough here: it overrides a virtual and adds no signals or
  // slots.
  class Box : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      Kit::fillRounded(p, rect(), 8, Kit::colour(Pal::background, this));
      Kit::strokeRoundedInside(p, rect(), 8, Kit::colour(Pal::cardStroke, this), 1);
    }
  };
  // Made without a parent; setDetailsOpen() puts it in the card's column, and that gives it its
  // owner.
  auto* box = new Box;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(4);
  const QFont callout = Kit::styleFont(Kit::TextStyle::callout);
  for (const auto& line : TimelineText::details(row)) {
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    auto* label = new Kit::KitLabel(QString::fromStdString(line.label), callout, Pal::paused);
    label->setFixedWidth(90);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(label, 0, Qt::AlignTop);
    // Stretch 1 on the value and a fixed label width let the value take the rest of the line.
    auto* value = wrapping(QString::fromStdString(line.value),
                           line.mono ? monoFont(Kit::pointSize(Kit::TextStyle::callout)) : callout,
                           Pal::text, true);
    h->addWidget(value, 1, Qt::AlignTop);
    column->addLayout(h);
  }
  return box;
}

// The card's actions left to right, going on to a new line where the card is too narrow for
// them all, so no action is ever cut.
class FlowRow : public QLayout {
 public:
  // Passing the parent to QLayout installs this layout on that widget, so the widget must not have
  // one already.
  FlowRow(QWidget* parent, int gap, int lineGap) : QLayout(parent), gap_(gap), lineGap_(lineGap) {}
  // A layout owns its items but not the widgets in them; those belong to the parent widget.
  ~FlowRow() override {
    while (auto* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
  }
  // Hands the item over to the caller, who must delete it. The null past the end is what stops the
  // loops in the destructor and in buildPills().
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of arrange(): it measures without moving anything, so the height matches what
  // setGeometry() will lay out at that width.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // The preferred width puts everything on one line. Widths 40 and 60 with a gap of 16 add up to
  // 132, and taking off the last gap leaves 116 before margins. With no visible items max() keeps
  // the width from going negative.
  QSize sizeHint() const override {
    int width = 0;
    for (auto* item : items_) {
      if (!item->isEmpty()) width += item->sizeHint().width() + gap_;
    }
    const auto m = contentsMargins();
    width = std::max(0, width - gap_) + m.left() + m.right();
    return {width, heightForWidth(width)};
  }
  // Any item can stand on a line of its own, so the widest one sets the minimum width. The height
  // covers a single line; heightForWidth() answers for more.
  QSize minimumSize() const override {
    QSize size;
    for (auto* item : items_) size = size.expandedTo(item->minimumSize());
    const auto m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }

 private:
  // Walks the items once, placing them when apply is true, and returns the total height with
  // margins. Measuring and placing share this walk so they can't disagree about where a line
  // breaks.
  int arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (auto* item : items_) {
      // Hidden widgets count as empty and leave no gap behind; sizeHint() skips them too.
      if (item->isEmpty()) continue;
      const QSize hint = item->sizeHint();
      // QRect::right() is x + width - 1, hence the + 1. In a width of 200 with a gap of 16, items
      // of 80 and 70 end at 166; a third of 60 would run from 182 to 242, so it wraps. The first
      // test keeps an item wider than the whole area from leaving an empty line above it.
      if (x > area.x() && x + hint.width() > area.right() + 1) {
        x = area.x();
        y += lineHeight + lineGap_;
        lineHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + gap_;
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + contentsMargins().bottom();
  }
  std::vector<QLayoutItem*> items_;
  int gap_;
  int lineGap_;
};

}  // namespace

// ---- Pill ----

PillButton::PillButton(const QString& title, bool gold, QFont font, const Kit::Themed& colour,
                       QWidget* parent)
    : QAbstractButton(parent), gold_(gold), colour_(colour) {
  setText(Kit::plainCut(title));
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  // With a fixed policy the button is exactly as large as sizeHint() says.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const {
  QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 2, fm.height() + 4};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The factors multiply: a plain pill is drawn at 0.85, a disabled gold one at 0.5 and a disabled
  // plain one at 0.425.
  const double base = gold_ ? 1.0 : 0.85;
  p.setPen(Kit::colour(colour_, this, base * (isEnabled() ? 1.0 : 0.5)));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- Card ----

ActivityRow::ActivityRow(P::RecorderRow row, KestroveBar::RecorderModel& model, TimelineSeams seams,
                         bool details, QWidget* parent)
    : Kit::Glass(14, TimelineText::highlighted(row.event), parent),
      row_(std::move(row)),
      model_(model),
      seams_(std::move(seams)),
      id_(row_.id()),
      highlighted_(TimelineText::highlighted(row_.event)) {
  // The base class reads row.event before row is moved into row_. The initialisers of id_ and
  // highlighted_ read row_, so row_ has to be declared ahead of them in the class.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  const auto& e = row_.event;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(18, 18, 18, 18);
  column_->setSpacing(0);

  // The strip carries its own gap below it, so a card without a screenshot has none.
  strip_ = new ScreenshotStrip(e, seams_, this);
  column_->addWidget(strip_);

  auto* body = new QVBoxLayout;
  body->setSpacing(9);
  body->setContentsMargins(0, 0, 0, 0);
  column_->addLayout(body);

  auto* tagLine = new QHBoxLayout;
  tagLine->setSpacing(6);
  QFont tagFont = Kit::systemFont(12, QFont::DemiBold);
  tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
  auto* tag = new Kit::KitLabel(QString::fromStdString(TimelineText::tag(row_)), tagFont,
                                highlighted_ ? Pal::accentText : Pal::paused);
  // Ignored with a zero minimum keeps a long tag from widening the card; it gets whatever the age
  // label leaves over.
  tag->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  tag->setMinimumWidth(0);
  tagLine->addWidget(tag, 1, Qt::AlignBaseline);
  tagLine->addSpacing(8);
  age_ = new Kit::KitLabel("", Kit::systemFont(13), Pal::paused);
  age_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tagLine->addWidget(age_, 0, Qt::AlignBaseline);
  body->addLayout(tagLine);

  // The headline wraps over as many lines as it needs, its target set apart by a text format.
  auto* headline = new HighlightText(Kit::systemFont(17, QFont::Bold, true), 1000);
  const auto sentence = RecentActivityRow::sentenceFor(e);
  headline->setSentence(sentence.text, sentence.start, sentence.length);
  body->addWidget(headline);

  if (e.place) {
    body->addWidget(wrapping(QString::fromStdString(UI::v3InPlace(*e.place)), Kit::systemFont(14),
                             Pal::paused));
  }
  if (auto why = TimelineText::reason(e)) {
    body->addWidget(wrapping(QString::fromStdString(*why), Kit::systemFont(14, QFont::DemiBold),
                             Pal::accentText));
  }
  // Starts empty and hidden; refresh() decides what it says and whether it shows.
  outcome_ = wrapping("", Kit::systemFont(14), Pal::text);
  outcome_->hide();
  body->addWidget(outcome_);

  auto* actionHolder = new QWidget;
  actions_ = new FlowRow(actionHolder, 16, 6);
  actions_->setContentsMargins(0, 2, 0, 0);
  body->addWidget(actionHolder);

  // setDetailsOpen() tests this pointer to see whether the box exists, so it must be null before
  // the first call.
  details_ = nullptr;
  buildPills();
  if (details) setDetailsOpen(true);
  refresh();
}

// isHidden() looks at the label's own state, so the answer holds even while the card itself is not
// on screen.
QLabel* ActivityRow::outcome() const { return outcome_->isHidden() ? nullptr : outcome_; }

// Replaces the whole action row, but only when the busy state differs from the one it was last
// built for; refresh() can therefore call it freely.
void ActivityRow::buildPills() {
  const bool busy = model_.busy().contains(id_);
  if (builtBusy_ == busy) return;
  builtBusy_ = busy;
  while (auto* item = actions_->takeAt(0)) {
    if (auto* w = item->widget()) {
      // hide() takes the widget away at once, while deleteLater() waits for the event loop, so a
      // button is not destroyed inside its own click. Deleting the item below does not delete its
      // widget.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // These pointers refer to widgets now waiting for deletion, so they are dropped before anything
  // new is added.
  pillButtons_.clear();
  seeScreenshot_ = nullptr;
  const QFont pillFont = Kit::systemFont(13, QFont::Bold);
  for (const auto& pill : TimelineText::buttons(row_.event)) {
    if (pill.isText) {
      actions_->addWidget(
          new Kit::KitLabel(QString::fromStdString(pill.title), pillFont, Pal::paused));
      continue;
    }
    auto* button =
        new PillButton(QString::fromStdString(pill.title), pill.gold, pillFont, Pal::text);
    button->setToolTip(QString::fromStdString(pill.help.empty() ? pill.title : pill.help));
    button->setEnabled(!busy);
    // The pill is captured by value because the loop variable ends with its iteration. Busy is
    // asked again at click time, as the model may have changed since the button was built.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, pill] {
      if (model_.busy().contains(id_)) return;
      model_.act(row_, pill.verb, pill.value, pill.kind, pill.done);
    });
    actions_->addWidget(button);
    pillButtons_.push_back(button);
  }
  // Asks for the full-size file alone: with just a small one the strip still shows, but this
  // button does not. The callback holds copies and needs nothing from the row.
  if (KestroveBar::ScreenFiles::url(seams_.screensFolder(), row_.event, false)) {
    auto event = row_.event;
    auto seams = seams_;
    seeScreenshot_ = new Kit::WordButton(qs(UI::v5SeeScreenshot), true,
                                         [event, seams] { ScreenshotStrip::open(event, seams); });
    actions_->addWidget(seeScreenshot_);
  }
  auto* detailsButton = new PillButton(qs(UI::v3Details), true, pillFont, Pal::paused);
  QObject::connect(detailsButton, &QAbstractButton::clicked, this,
                   [this] { setDetailsOpen(!detailsOpen()); });
  // Not added to pillButtons_, which holds just the buttons that run a command.
  actions_->addWidget(detailsButton);
}

// The box is built on first opening and afterwards shown or hidden. Its spacer is remembered in
// the "gap" property so both switch together and a closed card keeps no empty space.
void ActivityRow::setDetailsOpen(bool open) {
  detailsOpenFlag_ = open;
  if (open && !details_) {
    details_ = detailsBox(row_);
    auto* spacer = new QWidget;
    spacer->setFixedHeight(9);
    details_->setProperty("gap", QVariant::fromValue<QObject*>(spacer));
    column_->addWidget(spacer);
    column_->addWidget(details_);
  }
  if (details_) {
    details_->setVisible(open);
    if (auto* gap = qobject_cast<QWidget*>(details_->property("gap").value<QObject*>())) {
      gap->setVisible(open);
    }
  }
}

void ActivityRow::refresh() {
  age_->setText(QString::fromStdString(P::RecorderText::ago(row_.event.unix, seams_.clock->now())));
  buildPills();
  // A message from the model comes first, then the undo note of an event that can't be undone, and
  // otherwise the line is hidden. Font and colour are set in both cases because the same label
  // serves both.
  const auto& messages = model_.rowMessage();
  if (auto found = messages.find(id_); found != messages.end()) {
    outcome_->setFont(Kit::systemFont(14, QFont::DemiBold));
    outcome_->setColour(model_.failed().contains(id_) ? Pal::notProtected : Pal::text);
    outcome_->setText(QString::fromStdString(found->second));
    outcome_->show();
  } else if (row_.event.undoNote && !row_.canUndo()) {
    outcome_->setFont(Kit::systemFont(14));
    outcome_->setColour(Pal::paused);
    outcome_->setText(QString::fromStdString(*row_.event.undoNote));
    outcome_->show();
  } else {
    outcome_->hide();
  }
}

}  // namespace KestroveViews
