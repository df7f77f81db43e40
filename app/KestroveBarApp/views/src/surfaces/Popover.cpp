#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "KestroveBar/Formatting.hpp"
#include "KestroveKit/Contrast.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "blocks/ActionText.hpp"
#include "blocks/BlockSymbols.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

namespace KestroveViews {

namespace K = KestroveKit;
namespace KP = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using surfaces::HomeStatusKind;
using surfaces::qs;

namespace {
// Characters of a waiting action the popover shows.
constexpr std::size_t kSummaryChars = 600;
constexpr int kPopoverWidth = 380;
// The two confirmations belong to the popover as a whole: however many popover views exist
// (the status item's, a capture's), each flag opens one dialog.
QPointer<QMessageBox>& sharedPauseDialog() {
  static QPointer<QMessageBox> dialog;
  return dialog;
}
QPointer<QMessageBox>& sharedQuitDialog() {
  static QPointer<QMessageBox> dialog;
  return dialog;
}
constexpr int kPopoverInset = 16;
// The column's width, which a waiting row takes whole when nothing scrolls.
constexpr int kColumnWidth = kPopoverWidth - 2 * kPopoverInset;
constexpr int kCardPad = 12;
constexpr int kWaitingGap = 8;
// However short the screen, this much of the waiting rows shows.
constexpr int kLeastWaitingShown = 160;
// Below it only on a screen too short for it and one latest row.
constexpr int kLeastWaitingKept = 96;
// About one latest row of two lines.
constexpr int kLeastLatestShown = 56;
KestroveBar::Desktop* gDesktop = nullptr;
}  // namespace

KestroveBar::Desktop* surfacesDesktop();

namespace {

void terminateApp() {
  if (auto* desktop = surfacesDesktop()) {
    desktop->quit();
  } else {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
}

K::KitLabel* label(const QString& text, QFont font, const K::Themed& colour, QWidget* parent,
                   double opacity = 1.0, bool wrap = false) {
  auto* l = new K::KitLabel(text, font, colour, opacity, parent);
  l->setWordWrap(wrap);
  return l;
}

// A layout keeps the heights it measured until told otherwise, and a change deep inside
// reaches only the nearest one: every nested layout measures again.
void forgetMeasures(QLayout* layout) {
  for (int i = 0; i < layout->count(); ++i) {
    if (QLayout* inner = layout->itemAt(i)->layout()) forgetMeasures(inner);
  }
  layout->invalidate();
}

// Gives a list in a scroll area the width and the height its wrapped rows take at it.
int fitListToWidth(QWidget* list, int width) {
  QLayout* layout = list->layout();
  list->setFixedWidth(width);
  forgetMeasures(layout);
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                 : layout->totalSizeHint().height();
  list->setFixedHeight(height);
  return height;
}

QScrollArea* quietScrollArea(const char* name, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setObjectName(name);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidgetResizable(false);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  return area;
}

QFont monoDigits(QFont font) {
  font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  return font;
}
}  // namespace

void setSurfacesDesktop(KestroveBar::Desktop* desktop) { gDesktop = desktop; }
KestroveBar::Desktop* surfacesDesktop() {
  if (gDesktop) return gDesktop;
  auto* store = KestroveStore::current();
  return store ? store->desktop() : nullptr;
}

std::int64_t remainingSeconds(P::TimePoint deadline, P::TimePoint now) {
  double seconds = std::chrono::duration<double>(deadline - now).count();
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(seconds)));
}

std::vector<P::RecorderRow> latestRows(const std::vector<P::RecorderRow>& recent,
                                       const std::vector<P::RecorderRow>& latest,
                                       std::size_t count) {
  std::vector<P::RecorderRow> rows;
  auto add = [&](const P::RecorderRow& r) {
    for (const auto& taken : rows) {
      if (taken.id() == r.id()) return;
    }
    rows.push_back(r);
  };
  for (const auto& r : recent) add(r);
  for (const auto& r : latest) add(r);
  // The two lists come from different reads; the newest first, whichever list it came from.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.event.unix > b.event.unix; });
  if (rows.size() > count) rows.resize(count);
  return rows;
}

// ---- Pending request row ----

PendingRequestRow::PendingRequestRow(KestroveStore& store, const KestroveBar::PendingAsk& ask,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName("PendingRequestRow");
  const auto& request = ask.request;
  const auto& story = S::riskStory(request.rule);
  auto* inner = new QWidget();
  inner_ = inner;
  auto* column = new QVBoxLayout(inner);
  column_ = column;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* top = new QHBoxLayout();
  auto* badge = label(qs(S::agentName(request.agent.agent)),
                      K::styleFont(K::TextStyle::caption, QFont::Bold), KP::accentText, inner);
  badge->setObjectName("agent");
  top->addWidget(badge, 0, Qt::AlignTop);
  // Hidden characters marked, wrapped anywhere; a long action keeps its start and its end (the
  // approval window shows all of it).
  auto* summary = new blocks::ActionText(request.actionSummary, kSummaryChars, inner, true,
                                          request.matchedPart);
  summary->setObjectName("summary");
  top->addWidget(summary, 1);
  column->addLayout(top);
  // On a line of its own: beside the summary the narrow column squeezed it into a tall strip.
  auto* countdown = label(qs(S::countdown(remainingSeconds(ask.deadline, store.now()))),
                          monoDigits(K::styleFont(K::TextStyle::caption2)), KP::pending, inner);
  countdown->setObjectName("countdown");
  column->addWidget(countdown);

  column->addWidget(label(qs(story.headline), K::styleFont(K::TextStyle::caption, QFont::DemiBold),
                          KP::text, inner, 1.0, true));
  column->addWidget(new K::WhyLine(qs(story.why), inner));

  auto verdictButton = [&](std::string_view title, const char* symbol,
                           KestroveBar::KestroveStore::ApprovalVerdict verdict, bool strong,
                           std::optional<QString> subtitle) {
    K::GoldButtonSpec spec;
    spec.title = qs(title);
    spec.systemName = symbol;
    spec.subtitle = std::move(subtitle);
    spec.prominent = strong;
    spec.destructive = strong;
    spec.expand = true;
    auto* button = new K::GoldButton(
        spec, [&store, request, verdict] { store.answer(request, verdict); }, inner);
    button->setProperty("verdict", qs(P::rawValue(verdict)));
    buttons_.push_back(button);
    return button;
  };
  using V = KestroveBar::KestroveStore::ApprovalVerdict;
  auto* answers = new QVBoxLayout();
  answers->setSpacing(6);
  auto* pair = new QHBoxLayout();
  pair->setSpacing(6);
  pair->addWidget(verdictButton(S::allowThisTime, "checkmark", V::allowOnce, false, std::nullopt));
  pair->addWidget(verdictButton(S::block, "xmark", V::deny, true, std::nullopt));
  answers->addLayout(pair);
  if (request.severity != P::Severity::critical) {
    answers->addWidget(verdictButton(S::alwaysAllow, "checkmark.circle", V::alwaysAllow, false,
                                     qs(S::alwaysAllowWhy)));
  }
  column->addLayout(answers);

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(new K::GoldCard(false, inner, this));
  setRowWidth(kColumnWidth);
}

// The card lays its content at the content's own width: give it the row's width less the
// card's edges, and the height its wrapped texts take at that width (its plain size hint
// assumes one line each). The row keeps that height: a list shorter than its rows scrolls
// rather than squeezing them, which cut the last answer button.
void PendingRequestRow::setRowWidth(int width) {
  const int innerWidth = width - 2 * kCardPad;
  inner_->setFixedWidth(innerWidth);
  const int innerHeight = column_->totalHeightForWidth(innerWidth);
  inner_->setFixedHeight(innerHeight);
  setFixedSize(width, innerHeight + 2 * kCardPad);
}

// ---- Popover ----

PopoverView::PopoverView(KestroveStore& store, InsightsModel& model, QWidget* parent)
    : QWidget(parent), store_(store), model_(model) {
  setObjectName("PopoverView");
  setFixedWidth(kPopoverWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kPopoverInset, kPopoverInset, kPopoverInset, kPopoverInset);
  column_->setSpacing(12);
  lastPending_ = store_.pending().size();
  connect(&store_, &KestroveStore::changed, this, [this] {
    std::size_t count = store_.pending().size();
    // While the popover is open, more (or newly) waiting requests bring the approval window
    // back; the last answer closes nothing.
    if (count != lastPending_ && count > 0 && isVisible()) store_.openApprovalWindow();
    // An answered request is a new line in the activity: read it now rather than at the next
    // periodic load, so the latest rows are not behind the answer just given.
    if (count < lastPending_) model_.load(true);
    lastPending_ = count;
    syncDialogs();
    followChange();
  });
  connect(&model_, &InsightsModel::changed, this, [this] { followChange(); });
  rebuild();
}

// The column follows the store and the model only while it is on screen; hidden, it is
// rebuilt when shown again.
void PopoverView::followChange() {
  if (isVisible()) {
    rebuild();
  } else {
    stale_ = true;
  }
}

void PopoverView::showEvent(QShowEvent* event) {
  if (stale_) rebuild();
  QWidget::showEvent(event);
}

void PopoverView::appeared() {
  store_.start();
  model_.load(false);
  lastPending_ = store_.pending().size();
  if (!store_.pending().empty()) store_.openApprovalWindow();
}

void PopoverView::openMain(KestrovePage page, std::optional<QuickSheet> sheet) {
  surfaces::closeDetailAndReceipt(store_);
  store_.setPage(page);
  store_.openDashboardWindow();
  if (sheet) {
    InsightsModel* model = &model_;
    QTimer::singleShot(350, model, [model, s = *sheet] { model->setOpenSheet(s); });
  }
}

QMessageBox* PopoverView::pauseDialog() { return sharedPauseDialog(); }
QMessageBox* PopoverView::quitDialog() { return sharedQuitDialog(); }

void PopoverView::requestQuit() {
  if (store_.isProtectedNow()) {
    surfaces::setConfirmQuit(store_, true);
    syncDialogs();
  } else {
    surfaces::setConfirmQuit(store_, false);
    terminateApp();
  }
}

void PopoverView::syncDialogs() {
  // A question belongs to the main window while that is on screen: a modal of it, it opens
  // above it and cannot fall behind it. Without it, it holds the whole app until answered.
  // Never the tray window, which closes when another window takes the focus.
  QWidget* owner = nullptr;
  if (auto* windows = store_.seams().windows) {
    auto* main = qobject_cast<QWidget*>(windows->windowObject(KestroveBar::AppWindow::dashboard));
    if (main && main->isVisible()) owner = main;
  }
  auto dialog = [owner](const QString& title, const QString& confirm,
                        std::function<void()> onConfirm, std::function<void()> onEnd) {
    auto* box = new QMessageBox(owner);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(qs(S::product));
    box->setText(title);
    auto* yes = box->addButton(confirm, QMessageBox::DestructiveRole);
    box->addButton(qs(S::cancel), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, onConfirm, onEnd](int) {
      if (box->clickedButton() == yes) onConfirm();
      onEnd();
    });
    // open() would make even an ownerless question modal to no window at all.
    if (owner) {
      box->open();
    } else {
      box->show();
    }
    box->raise();
    box->activateWindow();
    return box;
  };
  auto& pauseDialog_ = sharedPauseDialog();
  auto& quitDialog_ = sharedQuitDialog();
  if (store_.confirmPause() && !pauseDialog_) {
    pauseDialog_ = dialog(
        qs(S::pauseConfirm), qs(S::pauseForOneHour), [this] { store_.confirmPauseForOneHour(); },
        [this] {
          if (store_.confirmPause()) store_.setConfirmPause(false);
        });
  } else if (!store_.confirmPause() && pauseDialog_) {
    pauseDialog_->close();
  }
  bool quit = surfaces::confirmQuit(store_);
  if (quit && !quitDialog_) {
    quitDialog_ = dialog(
        qs(S::quitQuestion(store_.protectionOutlivesApp())), qs(S::quit),
        [this] {
          surfaces::setConfirmQuit(store_, false);
          terminateApp();
        },
        [this] { surfaces::setConfirmQuit(store_, false); });
  } else if (!quit && quitDialog_) {
    quitDialog_->close();
  }
}

void PopoverView::setHeightLimit(int points) { heightLimit_ = std::max(0, points); }

void PopoverView::rebuild() {
  stale_ = false;
  // The column is rebuilt every second while requests wait (their countdowns): the rows the
  // person scrolled to stay in view.
  const int waitingScroll = waitingArea_ ? waitingArea_->verticalScrollBar()->value() : 0;
  const int latestScroll = latestArea_ ? latestArea_->verticalScrollBar()->value() : 0;
  waitingArea_ = nullptr;
  waitingList_ = nullptr;
  latestArea_ = nullptr;
  latestList_ = nullptr;
  waitingRows_.clear();
  surfaces::clearLayout(column_);
  stateTitle_.reset();
  words_.clear();
  mains_.clear();
  auto kind = surfaces::homeStatusKind(store_);

  // 1. Title row.
  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(label(qs(S::product), K::systemFont(14, QFont::DemiBold), KP::text, this));
  title->addWidget(surfaces::betaTag(this));
  title->addStretch(1);
  if (store_.exampleData()) title->addWidget(surfaces::exampleDataBadge(this));
  column_->addLayout(title);

  // 2. Status block.
  auto* status = new QHBoxLayout();
  status->setSpacing(14);
  QWidget* icon = nullptr;
  QString heading;
  switch (kind) {
    case HomeStatusKind::protected_:
      heading = qs(S::v3Protected);
      break;
    case HomeStatusKind::needsFix:
      heading = qs(S::v3NeedsFix);
      break;
    case HomeStatusKind::off:
      heading = qs(S::v3Off);
      break;
    case HomeStatusKind::paused:
      heading = qs(store_.agentsStopped() ? S::v3StoppedTitle : S::v3Paused);
      break;
  }
  if (kind == HomeStatusKind::protected_) {
    auto* box = new QWidget(this);
    box->setFixedSize(64, 64);
    auto* centre = new QVBoxLayout(box);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(surfaces::productMark(54, false, KP::accent, box), 0, Qt::AlignCenter);
    icon = box;
  } else {
    const char* symbol = kind == HomeStatusKind::needsFix ? "exclamationmark.shield.fill"
                         : kind == HomeStatusKind::off    ? "shield.slash.fill"
                                                          : "pause.circle.fill";
    icon = new blocks::BlockSymbol(symbol,
                                   kind == HomeStatusKind::needsFix ? KP::notProtected : KP::accent,
                                   30, 1.0, this, 64);
  }
  icon->setObjectName("statusIcon");
  status->addWidget(icon);
  auto* words = new QVBoxLayout();
  words->setSpacing(3);
  auto* headingLabel = label(heading, K::systemFont(19, QFont::Bold, true),
                             kind == HomeStatusKind::needsFix ? KP::notProtected : KP::text, this);
  headingLabel->setObjectName("statusTitle");
  words->addWidget(headingLabel);
  std::string subtitle;
  if (kind == HomeStatusKind::protected_) {
    // Both counts from one reading of the report, as home shows them.
    const auto& data = model_.data();
    subtitle = S::v5MenuLine(data ? data->today.actions : 0,
                             data ? data->today.stopped : store_.todayStoppedCount());
  } else {
    subtitle = surfaces::statusSubtitle(store_);
  }
  auto* subtitleLabel = label(qs(subtitle), K::systemFont(13), KP::paused, this, 1.0, true);
  subtitleLabel->setObjectName("statusSubtitle");
  words->addWidget(subtitleLabel);
  class PrivacyButton : public QAbstractButton {
   public:
    explicit PrivacyButton(QWidget* parent) : QAbstractButton(parent) {
      auto* frame = new QHBoxLayout(this);
      frame->setContentsMargins(0, 0, 0, 0);
      auto* line = new K::PrivacyShortLine(this);
      line->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A button hands its children the button-text role; the kit's labels paint in the
      // window-text role.
      line->setForegroundRole(QPalette::WindowText);
      frame->addWidget(line);
      setCursor(Qt::PointingHandCursor);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

   protected:
    void paintEvent(QPaintEvent*) override {}
  };
  auto* privacy = new PrivacyButton(this);
  privacy->setObjectName("privacyLine");
  privacy->setToolTip(qs(S::v4TrustTitle));
  connect(privacy, &QAbstractButton::clicked, this,
          [this] { openMain(KestrovePage::home, QuickSheet::trust); });
  words->addWidget(privacy);
  status->addLayout(words, 1);
  column_->addLayout(status);

  // 3. Live viewing banner.
  if (QWidget* banner = makeView("live-banner", store_, this)) column_->addWidget(banner);

  // 4. Latest.
  auto* latest = new QWidget(this);
  latest->setObjectName("latest");
  auto* latestColumn = new QVBoxLayout(latest);
  latestColumn->setContentsMargins(0, 12, 0, 0);
  latestColumn->setSpacing(8);
  auto* heading4 = new QHBoxLayout();
  heading4->setSpacing(7);
  heading4->addWidget(new blocks::BlockSymbol("doc.text", KP::accent, 11, 1.0, latest));
  heading4->addWidget(new K::SectionLabel(qs(S::v5Latest), false, latest));
  heading4->addStretch(1);
  latestColumn->addLayout(heading4);
  std::vector<P::RecorderRow> rows = latestRows(model_.recent(), model_.latest(), 3);
  auto today = surfaces::todayEntries(store_);
  if (!rows.empty()) {
    // In an area of their own: on a short screen rows of two lines each scroll rather than
    // push the buttons below off the screen.
    latestArea_ = quietScrollArea("latestArea", latest);
    latestList_ = new QWidget;
    auto* list = new QVBoxLayout(latestList_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    bool first = true;
    for (const auto& r : rows) {
      if (!first) {
        list->addWidget(new K::Hairline(latestList_, false, KP::text, 0.07));
      }
      first = false;
      auto* row = surfaces::recentRow(r, true, latestList_);
      row->setObjectName("recentRow");
      list->addWidget(row);
    }
    latestList_->setAutoFillBackground(false);
    latestArea_->setWidget(latestList_);
    latestArea_->setFixedSize(kColumnWidth, fitListToWidth(latestList_, kColumnWidth));
    latestColumn->addWidget(latestArea_);
  } else if (!today.empty()) {
    const auto& e = today.front();
    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    // At most two lines, the second cut at a word, with the whole sentence in its tool tip.
    auto* sentence = surfaces::sentenceLines(
        qs(S::v3Sentence(S::agentName(e.agent), e.decision,
                         e.ruleId ? std::optional<std::string_view>(*e.ruleId) : std::nullopt,
                         e.actionSummary)),
        K::systemFont(14, QFont::DemiBold), 2, latest);
    sentence->setObjectName("latestSentence");
    line->addWidget(sentence, 1);
    std::string time = KestroveBar::shortTime(e.ts, P::Calendar::local());
    line->addWidget(label(qs(time), monoDigits(K::systemFont(12)), KP::text, latest, 0.6), 0,
                    Qt::AlignTop);
    latestColumn->addLayout(line);
  } else {
    auto* nothing = label(qs(S::v5NothingYet), K::systemFont(13), KP::paused, latest, 1.0, true);
    nothing->setObjectName("nothingYet");
    latestColumn->addWidget(nothing);
  }
  auto* latestFrame = new QVBoxLayout();
  latestFrame->setSpacing(0);
  latestFrame->addWidget(new K::Hairline(this, false, KP::text, 0.10));
  latestFrame->addWidget(latest);
  column_->addLayout(latestFrame);

  // 5. Undo offer.
  if (QWidget* toast = makeView("undo-toast", store_, this)) column_->addWidget(toast);

  // 6. Waiting requests, in an area of their own that scrolls when the screen is too short
  // for all of them.
  if (!store_.pending().empty()) {
    auto* waiting = new QVBoxLayout();
    waiting->setSpacing(8);
    waiting->addWidget(label(qs(S::pendingRequests),
                             K::styleFont(K::TextStyle::subheadline, QFont::DemiBold), KP::text,
                             this));
    waitingArea_ = quietScrollArea("waitingArea", this);
    waitingList_ = new QWidget;
    auto* list = new QVBoxLayout(waitingList_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(kWaitingGap);
    list->setSizeConstraint(QLayout::SetFixedSize);
    for (const auto& ask : store_.pending()) {
      auto* row = new PendingRequestRow(store_, ask, waitingList_);
      row->setProperty("requestId", qs(ask.request.id));
      list->addWidget(row);
      waitingRows_.push_back(row);
    }
    list->activate();
    waitingList_->adjustSize();
    waitingArea_->setWidget(waitingList_);
    // The popover's backdrop shows behind the rows, as when they did not scroll.
    waitingList_->setAutoFillBackground(false);
    waitingArea_->setFixedSize(kColumnWidth, waitingList_->height());
    waiting->addWidget(waitingArea_);
    column_->addLayout(waiting);
  }

  // 7. Actions.
  auto* actions = new QVBoxLayout();
  actions->setSpacing(10);
  struct StateButton {
    std::string_view title;
    const char* symbol;
    std::function<void()> action;
  };
  std::optional<StateButton> state;
  if (kind == HomeStatusKind::off) {
    state = StateButton{S::v3TurnOn, "power", [this] { store_.fixIt(); }};
  } else if (kind == HomeStatusKind::needsFix) {
    state = StateButton{S::v3Fix, "wrench.and.screwdriver", [this] { store_.fixIt(); }};
  } else if (kind == HomeStatusKind::paused && !store_.agentsStopped()) {
    state = StateButton{S::resume, "play.fill", [this] { store_.resumeProtection(); }};
  } else if (store_.agentsStopped()) {
    state = StateButton{S::v3Resume, "play.fill", [this] { store_.v3Resume(); }};
  }
  if (state) {
    stateTitle_ = qs(state->title);
    auto* button = new BigButton(qs(state->title), state->symbol, BigButton::Style::gold, false,
                                 state->action, this);
    button->setObjectName("stateButton");
    actions->addWidget(button);
  }
  if (store_.v3ConfirmStopAgent()) {
    actions->addWidget(new StopAgentConfirm(store_, this));
  }
  if (const auto& message = store_.v3StopMessage()) {
    auto* line =
        label(qs(*message), K::styleFont(K::TextStyle::caption), KP::paused, this, 1.0, true);
    line->setObjectName("stopMessage");
    actions->addWidget(line);
  }
  auto* mains = new QHBoxLayout();
  mains->setSpacing(8);
  // The state button above already offers the way back on; a second one would say the same,
  // and protection that is off has nothing to pause.
  const bool stateResumes = kind == HomeStatusKind::paused && !store_.agentsStopped();
  if (store_.isPaused()) {
    if (!stateResumes) {
      mains_ << qs(S::resume);
      mains->addWidget(new BigButton(
          qs(S::resume), "play.fill", BigButton::Style::plain, false,
          [this] { store_.resumeProtection(); }, this));
    }
  } else if (kind != HomeStatusKind::off) {
    mains_ << qs(S::pauseForOneHour);
    mains->addWidget(new BigButton(
        qs(S::pauseForOneHour), "pause", BigButton::Style::plain, false,
        [this] { store_.setConfirmPause(true); }, this));
  }
  mains_ << qs(S::v5Open);
  mains->addWidget(new BigButton(
      qs(S::v5Open), "macwindow", BigButton::Style::gold, false,
      [this] {
        surfaces::closeDetailAndReceipt(store_);
        store_.openDashboardWindow();
      },
      this));
  actions->addLayout(mains);
  auto* wordRow = new QHBoxLayout();
  wordRow->setContentsMargins(0, 2, 0, 0);
  wordRow->setSpacing(14);
  auto word = [&](std::string_view title, std::function<void()> action) {
    words_ << qs(title);
    auto* button = new K::WordButton(qs(title), true, std::move(action), this);
    button->setObjectName(qs(title));
    wordRow->addWidget(button);
  };
  word(S::navSettings, [this] {
    store_.setPage(KestrovePage::settings);
    store_.setShowOnboarding(false);
    store_.openDashboardWindow();
  });
  if (!store_.agentsStopped() && kind != HomeStatusKind::off) {
    word(S::v5StopApps, [this] { store_.v3StopNow(); });
  }
  word(S::quit, [this] { requestQuit(); });
  wordRow->addStretch(1);
  wordRow->addWidget(label(QStringLiteral("v") + qs(P::KestrovePaths::fullVersion()),
                           monoDigits(K::systemFont(12)), KP::text, this, 0.55));
  actions->addLayout(wordRow);
  column_->addLayout(actions);
  surfaces::showAdded(this);
  // Measured once the new parts are shown: a layout leaves hidden widgets out.
  fitWaitingToLimit();
  // The areas set these ranges themselves once laid out; set now, the kept positions hold.
  if (waitingArea_) {
    QScrollBar* bar = waitingArea_->verticalScrollBar();
    bar->setRange(0, std::max(0, waitingList_->height() - waitingArea_->height()));
    bar->setValue(waitingScroll);
  }
  if (latestArea_) {
    QScrollBar* bar = latestArea_->verticalScrollBar();
    bar->setRange(0, std::max(0, latestList_->height() - latestArea_->height()));
    bar->setValue(latestScroll);
  }
  // Exactly 380 points wide and as tall as the column needs, within the height limit.
  updateGeometry();
}

// When the column is taller than the limit, the waiting rows' area gives up the difference
// (keeping some of itself) and scrolls; the rows narrow to leave room for the scroll bar.
// Then, when still too tall, the latest rows do the same, down to about one row.
void PopoverView::fitWaitingToLimit() {
  // The nested layouts measured the new parts while they were still hidden; measure afresh.
  // The latest rows sit in a section widget of their own, whose layout measures them too.
  auto forgetLatest = [this] {
    if (!latestArea_) return;
    QWidget* section = latestArea_->parentWidget();
    forgetMeasures(section->layout());
    section->updateGeometry();
  };
  if (latestList_) {
    latestArea_->setFixedHeight(fitListToWidth(latestList_, kColumnWidth));
    forgetLatest();
  }
  forgetMeasures(column_);
  if (heightLimit_ <= 0) return;
  const int barRoom = [this] {
    QScrollArea* any = waitingArea_ ? waitingArea_ : latestArea_;
    return any ? any->verticalScrollBar()->sizeHint().width() + 4 : 0;
  }();
  int over = sizeHint().height() - heightLimit_;
  if (over > 0 && waitingArea_) {
    const int listHeight = waitingList_->height();
    const int shown = std::max(std::min(listHeight, kLeastWaitingShown), listHeight - over);
    if (shown < listHeight) {
      for (auto* row : waitingRows_) row->setRowWidth(kColumnWidth - barRoom);
      waitingList_->layout()->activate();
      waitingList_->adjustSize();
      waitingArea_->setFixedHeight(shown);
      forgetMeasures(column_);
      over = sizeHint().height() - heightLimit_;
    }
  }
  if (over > 0 && latestArea_) {
    const int listHeight = latestList_->height();
    const int shown = std::max(std::min(listHeight, kLeastLatestShown), listHeight - over);
    if (shown < listHeight) {
      fitListToWidth(latestList_, kColumnWidth - barRoom);
      latestArea_->setFixedHeight(shown);
      forgetLatest();
      forgetMeasures(column_);
      over = sizeHint().height() - heightLimit_;
    }
  }
  // A screen shorter still: the waiting rows give up the rest, down to a little of one row.
  if (over > 0 && waitingArea_) {
    const int shown = std::max(std::min(waitingArea_->height(), kLeastWaitingKept),
                               waitingArea_->height() - over);
    if (shown < waitingArea_->height()) {
      waitingArea_->setFixedHeight(shown);
      forgetMeasures(column_);
    }
  }
}

QSize PopoverView::sizeHint() const {
  return {kPopoverWidth, column_->hasHeightForWidth() ? column_->totalHeightForWidth(kPopoverWidth)
                                                      : column_->totalSizeHint().height()};
}

void PopoverView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), K::colour(KP::background, this));
}

// ---- Approval window ----

ApprovalPanelView::ApprovalPanelView(KestroveStore& store, QWidget* parent) : QWidget(parent) {
  setObjectName("ApprovalPanelView");
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  if (QWidget* content = makeView("approval", store, this)) frame->addWidget(content);
}

}  // namespace KestroveViews
