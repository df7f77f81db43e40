/*
 * Fills the approval window from the store's queue of waiting requests. Each change the store
 * signals runs sync(), which builds a new page when the request at the front has a different id
 * and otherwise refreshes only the countdown and the lists. The two kinds of page hold different
 * widgets, so build() clears the pointers to them before it fills in its own, and the methods that
 * refresh or read the page test for null. Content that becomes taller makes the window grow
 * through fitWindow(), while the free rectangle functions only do arithmetic and touch no widget.
 */
#include "KestroveViews/ApprovalContent.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ActionText.hpp"
#include "BlockSymbols.hpp"
#include "BlockText.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/HelperCard.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "kestrove_core/text/visible.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using blocks::qs;
using KestroveKit::KitLabel;
using KestroveKit::TextStyle;

namespace {

// The returned view points into the request's own string, so the request must outlive it.
std::optional<std::string_view> ruleOf(const KestroveProtocol::ApprovalRequest& request) {
  if (!request.rule) return std::nullopt;
  return std::string_view(*request.rule);
}

// The "Why?" toggle: a chevron that points right while closed and down while open, then the
// word, in the link colour.
class ApprovalWhyToggle : public QAbstractButton {
 public:
  // An empty `action` connects nothing. The toggle for the whole action relies on this: its
  // handler needs the finished button, so it is connected afterwards.
  ApprovalWhyToggle(std::function<void()> action, QWidget* parent,
                    const QString& label = qs(UI::v3Why))
      : QAbstractButton(parent) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    if (action) connect(this, &QAbstractButton::clicked, this, std::move(action));
  }
  void setOpen(bool open) {
    open_ = open;
    update();
  }
  // A full line height is set aside for the chevron, which is drawn at 0.8 of it, so the word
  // after it has a little room to spare.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.height() + 6 + fm.horizontalAdvance(text()), fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor ink = KestroveKit::colour(Pal::link, this);
    const QFontMetrics fm(font());
    const double side = fm.height() * 0.8;
    blocks::drawSymbol(p, open_ ? "chevron.down" : "chevron.right",
                       QRectF(0, (height() - side) / 2, side, side), ink);
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRect(static_cast<int>(side) + 6, 0, width(), height()), Qt::AlignVCenter, text());
  }

 private:
  bool open_ = false;
};

// Characters of an action shown before the person asks for all of it: its start, the part the
// deciding rule matched and its end fit the box without scrolling.
constexpr std::size_t kActionShownChars = 300;
// Lines of the action box before it scrolls within itself: the countdown and the answers below
// it stay on a 600-pixel screen however long the action is.
constexpr int kActionBoxLines = 11;
// Characters of an action in the lists of other waiting and timed-out requests.
constexpr std::size_t kRowChars = 48;
// How long a request denied for want of an answer stays listed.
constexpr auto kTimedOutListed = std::chrono::minutes(15);

// The action box, scrolling inside a height it never exceeds.
class CappedActionBox : public QScrollArea {
 public:
  CappedActionBox(blocks::ActionText* action, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Sized here, at the viewport's width and the height the text needs there: a resizable
    // widget would be held to its minimum height, that of its narrowest layout.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership of the action here, which is why build() can create it with
    // no parent.
    setWidget(action);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // The 20 covers the top and bottom padding of a full-size ActionText, 10 each. With a line
  // spacing of 18 the cap is 11 * 18 + 20 = 218.
  int cap() const {
    const QFontMetrics fm(widget()->font());
    return kActionBoxLines * fm.lineSpacing() + 20;
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Short text gets just the height it needs: with a cap of 218, text needing 100 makes a box of
    // 100 and text needing 400 makes one of 218 that scrolls.
    return std::min(widget()->heightForWidth(width), cap());
  }
  QSize sizeHint() const override { return {360, heightForWidth(360)}; }
  QSize minimumSizeHint() const override { return {160, heightForWidth(160)}; }
  // Must run after each change of the wording or of the viewport's width, because a widget that is
  // not resizable keeps the size it was last given. updateGeometry() then lets the column give the
  // box its new height.
  void fitText() {
    const int width = viewport()->width();
    widget()->resize(width, widget()->heightForWidth(width));
    updateGeometry();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The base class goes first so that fitText() measures against the viewport as it is after the
    // resize.
    QScrollArea::resizeEvent(event);
    fitText();
  }
};

QString rowAction(const KestroveProtocol::ApprovalRequest& request) {
  return qs(kestrove_core::text::visible(request.actionSummary, kRowChars, request.matchedPart));
}
constexpr std::string_view kShowWholeAction = "Show all of it";
constexpr std::string_view kShowLessAction = "Show less";

KitLabel* bigText(const QString& text, QWidget* parent) {
  auto* label =
      new KitLabel(text, KestroveKit::systemFont(24, QFont::Bold), Pal::text, 1.0, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The person's own description of a rule wins when the request names that rule and the description
// is not empty. With no policy, no rule or no such match, the built-in sentence for the rule is
// used.
std::string SimpleApproval::askSentence(const KestroveProtocol::ApprovalRequest& request,
                                        const KestroveProtocol::UserPolicyFile* policy) {
  const auto agent = UI::agentName(request.agent.agent);
  if (policy && request.rule) {
    for (const auto& rule : policy->rules) {
      if (rule.id != *request.rule || !rule.description || rule.description->empty()) continue;
      return UI::v3UserRuleAskSentence(agent, *rule.description);
    }
  }
  return UI::v3AskSentence(agent, ruleOf(request));
}

// Only the headline of the rule's risk story goes into the prompt; the action's text is not part
// of it.
std::string SimpleApproval::helperPrompt(const KestroveProtocol::ApprovalRequest& request) {
  return "Explain simply: " + UI::riskStory(ruleOf(request)).headline;
}

std::string SimpleApproval::helperFallback(const KestroveProtocol::ApprovalRequest& request) {
  const auto& story = UI::riskStory(ruleOf(request));
  return story.why + " " + story.allowOnce;
}

SimpleApproval::SimpleApproval(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new KestroveKit::PremiumBackdrop(this);
  outer->addWidget(backdrop);
  auto* inner = new QVBoxLayout(backdrop);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  // The content scrolls rather than being squeezed: a window shorter than its words (a small
  // screen, an explanation that arrived later) keeps every line whole.
  content_ = new QWidget;
  auto* holder = new QVBoxLayout(content_);
  holder->setContentsMargins(22, 22, 22, 22);
  auto* scroll = new KestroveKit::FillScroll(content_, backdrop);
  scroll_ = scroll;
  inner->addWidget(scroll);
  // Installed before the first sync(), so the layout requests of the first page are seen as well.
  content_->installEventFilter(this);
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

QString SimpleApproval::headline() const { return headline_ ? headline_->text() : QString(); }
// isHidden() asks whether the box itself was hidden, not whether it is on screen, so the text can
// be read before the window is shown. The waiting, timed-out and queue texts below use the same
// test.
QString SimpleApproval::whyText() const {
  return whyText_ && !whyBox_->isHidden() ? whyText_->text() : QString();
}

// why_ belongs to the panel and not to a page: build() ends by applying it again, so a reason left
// open stays open for the next request.
void SimpleApproval::setWhy(bool on) {
  why_ = on;
  if (whyBox_) whyBox_->setVisible(why_);
  if (whyToggle_) static_cast<ApprovalWhyToggle*>(whyToggle_)->setOpen(why_);
  fitWindow();
}

// The window grows (never shrinks) to show all of its content at its width, within the
// screen, once the layout has taken the change in; what still does not fit scrolls.
void SimpleApproval::fitWindow() {
  QTimer::singleShot(0, this, [guard = QPointer<SimpleApproval>(this)] {
    if (!guard) return;
    QWidget* top = guard->window();
    auto* scroll = static_cast<KestroveKit::FillScroll*>(guard->scroll_);
    if (!top || !top->isVisible() || !scroll) return;
    // This is the viewport's size as if no scroll bar were needed, so a bar that is showing now
    // does not make the content seem narrower and taller than it will be.
    const int viewWidth = scroll->maximumViewportSize().width();
    const int shortBy =
        guard->content_->heightForWidth(viewWidth) - scroll->maximumViewportSize().height();
    if (shortBy <= 0) return;
    QScreen* screen = top->screen();
    if (!screen) return;
    const QRect frame = top->frameGeometry();
    const QRect placed = grownWithin(frame, shortBy, screen->availableGeometry());
    // The frame includes the title bar but resize() takes the height without it. A frame of 630
    // around a window of 600 has 30 to take off, so growing the frame to 700 means resizing to
    // 670.
    const int titleBar = frame.height() - top->height();
    if (placed.height() != frame.height()) top->resize(top->width(), placed.height() - titleBar);
    if (placed.topLeft() != frame.topLeft()) top->move(placed.topLeft());
  });
}

// A negative `extra` counts as 0, and the result is never taller than the area, even if the frame
// was. A frame at top 100 and 600 high that needs 300 more in an area of 0 to 799 becomes 800 high
// and moves up to top 0.
QRect grownWithin(QRect frame, int extra, QRect area) {
  const int height = std::min(frame.height() + std::max(0, extra), area.height());
  QRect out(frame.topLeft(), QSize(frame.width(), std::max(height, frame.height())));
  if (out.height() > area.height()) out.setHeight(area.height());
  if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
  if (out.top() < area.top()) out.moveTop(area.top());
  return out;
}

// Starts centred across, with a third of the spare height above: a 400 by 600 window in a 1920 by
// 1080 area at the origin lands at left 760, top 160. It moves from there only if it would come
// within the gap around `avoid`.
QRect placedClear(QSize size, QRect area, QRect avoid) {
  QRect out(QPoint(area.left() + (area.width() - size.width()) / 2,
                   area.top() + std::max(0, (area.height() - size.height()) / 3)),
            size);
  // Left and top are corrected last, so a window larger than the area overflows to the right and
  // below and keeps its top left corner in sight.
  const auto keepInside = [&] {
    if (out.right() > area.right()) out.moveRight(area.right());
    if (out.left() < area.left()) out.moveLeft(area.left());
    if (out.bottom() > area.bottom()) out.moveBottom(area.bottom());
    if (out.top() < area.top()) out.moveTop(area.top());
  };
  keepInside();
  constexpr int kGap = 12;
  const QRect near = avoid.adjusted(-kGap, -kGap, kGap, kGap);
  if (avoid.isEmpty() || !out.intersects(near)) return out;
  // Beside the icon, on the side with more room, else below it.
  if (avoid.left() - area.left() >= area.right() - avoid.right()) {
    // QRect's right edge is the last column inside it, hence the 1. With `avoid` starting at 1000,
    // `near` starts at 988 and the window ends at 987, leaving 12 clear columns.
    out.moveRight(near.left() - 1);
  } else {
    out.moveLeft(near.right() + 1);
  }
  // Neither side may hold the width; the window is then centred again and put under `avoid`.
  if (out.left() < area.left() || out.right() > area.right()) {
    out.moveLeft(area.left() + (area.width() - size.width()) / 2);
    out.moveTop(near.bottom() + 1);
  }
  // Staying inside the area outranks the gap: where there is too little room below, this moves the
  // window back up.
  keepInside();
  return out;
}

// The whole area is returned when a window of `width` fits beside `avoid`, as it can then be
// placed at the side. Otherwise the taller strip above or below is returned, and a tie goes to the
// one above. In an area of rows 0 to 1079 with `avoid` on rows 500 to 539, the strips are 488 and
// 528 high, so the lower one is chosen.
QRect clearOf(QRect area, QRect avoid, int width) {
  constexpr int kGap = 12;
  if (avoid.isEmpty() || !avoid.intersects(area)) return area;
  const QRect near = avoid.adjusted(-kGap, -kGap, kGap, kGap);
  if (near.left() - area.left() >= width || area.right() - near.right() >= width) return area;
  QRect above = area, below = area;
  above.setBottom(near.top() - 1);
  below.setTop(near.bottom() + 1);
  return above.height() >= below.height() ? above : below;
}

bool SimpleApproval::eventFilter(QObject* watched, QEvent* event) {
  // The helper's explanation, a new request or the reason opening changes the content's height.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) fitWindow();
  // The event is only observed, so the content still receives it and lays itself out.
  return QWidget::eventFilter(watched, event);
}

void SimpleApproval::sync() {
  const auto& pending = store_.pending();
  std::optional<std::string> first;
  if (!pending.empty()) first = pending.front().request.id;
  // built_ covers the start with an empty queue: there the missing first id equals the unset
  // shownId_, and without the flag no page would be built.
  if (built_ && first == shownId_) {
    showCountdown();
    showQueue();
    return;
  }
  shownId_ = first;
  build();
}

void SimpleApproval::showQueue() {
  if (queue_) {
    // The count includes the request on show. An empty line means there is nothing to say, and the
    // label is hidden so it takes no space in the column.
    const std::string line =
        UI::approvalQueueLine(static_cast<std::int64_t>(store_.pending().size()));
    static_cast<KitLabel*>(queue_)->setText(qs(line));
    queue_->setVisible(!line.empty());
  }
  // Every other waiting request is in sight with the time it has left, and one whose time ran
  // out is said to be refused, never dropped unseen.
  if (waitingList_) {
    QStringList rows;
    const auto& pending = store_.pending();
    // Starts at 1 because the request at the front has the page to itself; with an empty queue the
    // loop does not run.
    for (std::size_t i = 1; i < pending.size(); ++i) {
      const double left = std::chrono::duration<double>(pending[i].deadline - store_.now()).count();
      rows << qs(UI::approvalWaitingRow(rowAction(pending[i].request).toStdString(),
                                        static_cast<std::int64_t>(std::ceil(left))));
    }
    static_cast<KitLabel*>(waitingList_)->setText(rows.join('\n'));
    waitingList_->setVisible(!rows.isEmpty());
  }
  if (timedOutList_) {
    QStringList rows;
    for (const auto& t : store_.timedOut()) {
      // Old entries are only passed over here; the store's own list is left as it is.
      if (store_.now() - t.at > kTimedOutListed) continue;
      rows << qs(UI::approvalTimedOutRow(rowAction(t.request).toStdString()));
    }
    static_cast<KitLabel*>(timedOutList_)->setText(rows.join('\n'));
    timedOutList_->setVisible(!rows.isEmpty());
  }
}

QString SimpleApproval::waitingText() const {
  return waitingList_ && !waitingList_->isHidden() ? waitingList_->text() : QString();
}
QString SimpleApproval::timedOutText() const {
  return timedOutList_ && !timedOutList_->isHidden() ? timedOutList_->text() : QString();
}

QString SimpleApproval::queueText() const {
  return queue_ && !queue_->isHidden() ? queue_->text() : QString();
}

void SimpleApproval::showCountdown() {
  if (!countdown_ || store_.pending().empty()) return;
  const auto left = store_.pending().front().deadline - store_.now();
  double seconds = std::chrono::duration<double>(left).count();
  // Rounded up so that a request with 0.2 seconds left still shows 1, and held at 0 once the
  // deadline has passed.
  auto whole = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(seconds)));
  static_cast<KitLabel*>(countdown_)->setText(qs(UI::countdown(whole)));
}

QString SimpleApproval::actionText() const {
  return action_ ? static_cast<blocks::ActionText*>(action_)->text() : QString();
}
QString SimpleApproval::countdownText() const {
  return countdown_ ? countdown_->text() : QString();
}

void SimpleApproval::build() {
  built_ = true;
  // Each state is a page of its own; the old page goes as a whole.
  if (page_) {
    // deleteLater() waits for the event loop, so the old page is hidden at once to keep it from
    // sharing the layout with the new one. Deleting it directly could destroy a button whose click
    // is still being handled, if an answer leads straight back here.
    page_->hide();
    page_->deleteLater();
  }
  page_ = new QWidget(content_);
  content_->layout()->addWidget(page_);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  QWidget* const content = page_;
  // These would otherwise point into the page that is about to be deleted. Those the new page does
  // not fill stay null: the empty page has no action, countdown or reason.
  headline_ = nullptr;
  whyBox_ = nullptr;
  whyText_ = nullptr;
  deny_ = allow_ = open_ = nullptr;
  action_ = nullptr;
  countdown_ = nullptr;
  queue_ = nullptr;
  waitingList_ = nullptr;
  timedOutList_ = nullptr;
  whyToggle_ = nullptr;
  helper_ = nullptr;
  bar_ = nullptr;
  // The buttons' handlers hold this pointer instead of store_, since it turns null when the store
  // is destroyed and a late click then does nothing.
  QPointer<KestroveBar::KestroveStore> guard(&store_);

  auto addLists = [&] {
    // The addresses of the members are looped over so each new label can be stored back in its own
    // member, and so the address can tell which object name to give.
    for (QLabel** list : {&waitingList_, &timedOutList_}) {
      auto* label = new KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout), Pal::text,
                                 0.8, content);
      label->setWordWrap(true);
      label->setObjectName(list == &waitingList_ ? "askWaitingList" : "askTimedOutList");
      column->addWidget(label);
      *list = label;
    }
    showQueue();
  };

  if (!shownId_) {
    column->addWidget(
        new blocks::BlockSymbol("checkmark.shield.fill", Pal::protectedTick, 44, 1.0, content));
    headline_ = bigText(qs(UI::v3NothingToStop), content);
    column->addWidget(headline_);
    addLists();
    open_ = new BigButton(
        qs(UI::v2Open), "macwindow", BigButton::Style::gold, false,
        [guard] {
          if (guard) guard->openDashboardWindow();
        },
        content);
    column->addWidget(open_);
    return;
  }

  // Copied, because the queue can change while this page is still up, and the answer handlers keep
  // the copy for their clicks.
  const KestroveProtocol::ApprovalRequest request = store_.pending().front().request;
  column->addWidget(
      new blocks::BlockSymbol("questionmark.circle.fill", Pal::pending, 44, 1.0, content));
  headline_ = bigText(qs(askSentence(request, &store_.userPolicy())), content);
  column->addWidget(headline_);
  // Others waiting behind this one are counted, so none is a surprise after this answer.
  queue_ =
      new KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout), Pal::text, 0.7, content);
  queue_->setObjectName("askQueue");
  queue_->setWordWrap(true);
  column->addWidget(queue_);
  // Only the queue line is filled at this point; the two lists are still null and get their text
  // when addLists() runs below.
  showQueue();
  // What is asked about, in full, and how long is left: the person decides on the action
  // itself, not on a summary of it.
  auto* action = new blocks::ActionText(request.actionSummary, kActionShownChars, nullptr, false,
                                        request.matchedPart);
  action_ = action;
  action_->setObjectName("askAction");
  auto* box = new CappedActionBox(action, content);
  box->setObjectName("askActionBox");
  column->addWidget(box);
  wholeToggle_ = nullptr;
  // A short action whose two wordings are equal gets no toggle, as there would be nothing more to
  // show.
  if (action->cut()) {
    auto* whole = new ApprovalWhyToggle({}, content, qs(kShowWholeAction));
    whole->setFont(KestroveKit::styleFont(TextStyle::callout));
    whole->setObjectName("askWholeAction");
    // The order matters: fitText() measures the wording now on show, so it has to come after
    // showWhole(). The button's own width changes with its label, hence its updateGeometry().
    QObject::connect(whole, &QAbstractButton::clicked, whole, [action, whole, box] {
      action->showWhole(!action->whole());
      box->fitText();
      whole->setOpen(action->whole());
      whole->setText(qs(action->whole() ? kShowLessAction : kShowWholeAction));
      whole->updateGeometry();
    });
    wholeToggle_ = whole;
    column->addWidget(whole, 0, Qt::AlignLeft);
  }
  countdown_ =
      new KitLabel(QString(), KestroveKit::styleFont(TextStyle::callout), Pal::text, 0.7, content);
  countdown_->setObjectName("askCountdown");
  countdown_->setWordWrap(true);
  column->addWidget(countdown_);
  showCountdown();

  auto* answers = new QHBoxLayout;
  answers->setSpacing(12);
  // Each answer is for the request shown when the panel was built.
  auto answerWith = [guard, request](KestroveProtocol::ApprovalVerdict verdict) {
    return [guard, request, verdict] {
      if (guard) guard->answer(request, verdict);
    };
  };
  deny_ = new BigButton(qs(UI::v3DontAllow), "hand.raised.fill", BigButton::Style::plain, false,
                        answerWith(KestroveProtocol::ApprovalVerdict::deny), content);
  allow_ = new BigButton(qs(UI::v3Allow), "checkmark", BigButton::Style::gold, false,
                         answerWith(KestroveProtocol::ApprovalVerdict::allowOnce), content);
  deny_->setObjectName("askDeny");
  allow_->setObjectName("askAllow");
  answers->addWidget(deny_);
  answers->addWidget(allow_);
  column->addLayout(answers);
  addLists();

  auto* toggle = new ApprovalWhyToggle([this] { setWhy(!why_); }, content);
  toggle->setFont(KestroveKit::styleFont(TextStyle::title3));
  whyToggle_ = toggle;
  column->addWidget(toggle, 0, Qt::AlignLeft);

  whyBox_ = new QWidget(content);
  auto* whyColumn = new QVBoxLayout(whyBox_);
  whyColumn->setContentsMargins(0, 0, 0, 0);
  whyColumn->setSpacing(16);
  // The reason shown here and the helper's fallback text come from the same risk story, so they
  // agree with each other.
  const auto& story = UI::riskStory(ruleOf(request));
  auto* whyLabel = new KitLabel(qs(story.why), KestroveKit::styleFont(TextStyle::title3), Pal::text,
                                1.0, whyBox_);
  whyLabel->setWordWrap(true);
  whyText_ = whyLabel;
  whyColumn->addWidget(whyLabel);
  column->addWidget(whyBox_);

  helper_ = new HelperCard(helperPrompt(request), helperFallback(request), false, content);
  column->addWidget(helper_);
  bar_ = new StopDeleteBar(store_, {}, false, {}, content);
  column->addWidget(bar_);
  setWhy(why_);  // also fits the window to the new request
}

}  // namespace KestroveViews
