/*
 * Builds three cards that ask the user to act: one about disk access for undo, one listing AI
 * programs that are not watched yet, and one for turning tracking on or off. The card widget is a
 * bare holder around a drawn CardSurface; the holder is shown or hidden in place, while a
 * PlaceWatch starts and stops the polling or the live model with the place around it. The undo
 * card builds its body once and then changes only its visibility, whereas the other two discard
 * the body and build a new one when their data changes. Clicks leave through TimelineSeams, to the
 * desktop for links and to the runner for command line runs.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/TimelineViews.hpp"
#include "blocks/BlockSymbols.hpp"
#include "timeline/TimelineWidgets.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Kit = KestroveKit;
namespace Pal = KestroveKit::KestrovePalette;

namespace {

constexpr const char* kFullDiskAccess =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

using KestroveKit::qs;

QFont callout(QFont::Weight weight = QFont::Normal) {
  return Kit::styleFont(Kit::TextStyle::callout, weight);
}

// The glass surface of the three cards (radius 12, no glow), with an optional outline.
class CardSurface : public Kit::Glass {
 public:
  CardSurface(std::optional<Kit::Themed> outline, double outlineOpacity)
      : Kit::Glass(12, false), outline_(std::move(outline)), opacity_(outlineOpacity) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, so the outline lies on top of the glass. Its radius repeats the
    // 12 given to Kit::Glass in the constructor; change both together or the line leaves the
    // corner.
    Kit::Glass::paintEvent(event);
    if (!outline_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Kit::strokeRoundedInside(p, rect(), 12, Kit::colour(*outline_, this, opacity_), 1);
  }

 private:
  // Stays a Themed value and is turned into a colour at paint time, so a change of look needs just
  // a repaint.
  std::optional<Kit::Themed> outline_;
  double opacity_;
};

QVBoxLayout* cardColumn(QWidget* card) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  return column;
}

// The holder the cards draw in: no room at all while the body is hidden.
QVBoxLayout* holderLayout(QWidget* holder) {
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

void openUrl(const TimelineSeams& seams, const std::string& url) {
  // Without a desktop the click does nothing. The result is dropped, so a failed open is not
  // reported on the card.
  if (seams.desktop) (void)seams.desktop->openUrl(url);
}

}  // namespace

// ---- Undo access ----

UndoAccessCard::UndoAccessCard(bool needed, TimelineSeams seams, QWidget* parent)
    : QWidget(parent), seams_(std::move(seams)), needed_(needed) {
  auto* layout = holderLayout(this);
  body_ = new CardSurface(Pal::accent, 1.0);
  auto* column = cardColumn(body_);
  column->addWidget(wrapping(qs(UI::v3UndoAccessTitle),
                             Kit::styleFont(Kit::TextStyle::title2, QFont::DemiBold), Pal::text));
  column->addWidget(wrapping(qs(UI::v3UndoAccessWhy), callout(), Pal::text));
  // Decided once, at construction: the body is not rebuilt later, so a card made without
  // macFacilities keeps its single line and has no button.
  if (seams_.macFacilities) {
    column->addWidget(wrapping(qs(UI::v3UndoAccessSteps), callout(), Pal::paused));
    column->addWidget(new BigButton(qs(UI::v3UndoAccessOpen), "lock.open", BigButton::Style::gold,
                                    false, [this] { openUrl(seams_, kFullDiskAccess); }));
  } else {
    column->addWidget(wrapping(qs(UI::notAvailableHere), callout(QFont::DemiBold), Pal::paused));
  }
  layout->addWidget(body_);

  timer_ = new QTimer(this);
  timer_->setInterval(kEveryMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { recheck(); });
  // Sets the first visibility from the value passed in; no file is read here.
  apply();
  // The first check comes one period after the place shows; until then the builder's value.
  watch_ = new PlaceWatch(
      this, [this] { timer_->start(); }, [this] { timer_->stop(); });
}

// Tells about the timer, not about visibility: a card hidden because nothing is needed still polls
// while its place shows, which is how it can come back.
bool UndoAccessCard::polling() const { return timer_->isActive(); }

// Runs on each timer tick and asks needsSwitch again with the state directory and the system root,
// so the card can appear or go without being rebuilt.
void UndoAccessCard::recheck() {
  needed_ = KestroveBar::UndoAccess::needsSwitch(seams_.stateDirectory(), seams_.systemRoot);
  apply();
}

void UndoAccessCard::apply() { setShownInPlace(this, needed_); }

// ---- Unknown AI apps ----

UnknownAgentsCard::UnknownAgentsCard(std::vector<KestroveBar::UnknownAgent> unknown,
                                     TimelineSeams seams, QWidget* parent)
    : QWidget(parent),
      seams_(std::move(seams)),
      unknown_(std::move(unknown)),
      life_(std::make_shared<KestroveBar::Lifeline>(this)) {
  layout_ = holderLayout(this);
  timer_ = new QTimer(this);
  timer_->setInterval(kEveryMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { reload(); });
  rebuild();
  watch_ = new PlaceWatch(
      this, [this] { timer_->start(); }, [this] { timer_->stop(); });
}

// life_ is shared with the runs that watch() hands to the pool, and their callbacks capture this;
// it is cut here, before the members they use are destroyed.
UnknownAgentsCard::~UnknownAgentsCard() { life_->cut(); }

bool UnknownAgentsCard::polling() const { return timer_->isActive(); }

// The comparison keeps the same rows and buttons in place while the file says nothing new, instead
// of replacing them on every tick. A change to note_ or busy_ alone is not noticed here, which is
// why the callback in watch() calls rebuild() itself.
void UnknownAgentsCard::reload() {
  auto next = KestroveBar::UnknownAgent::load(seams_.stateDirectory());
  if (next == unknown_) return;
  unknown_ = std::move(next);
  rebuild();
}

std::vector<std::string> UnknownAgentsCard::watchArguments(const KestroveBar::UnknownAgent& agent) {
  // Both texts come from a file other programs write: the name travels as one "--name=" word,
  // and an id that starts with "-" goes after "--" so it cannot be read as an option.
  std::vector<std::string> args{"agents", "watch"};
  // The empty() test comes first because front() on an empty string is undefined; an empty id
  // counts as not dashed. For example, id "com.foo" and name "Foo" give: agents watch com.foo
  // --name=Foo --json. Id "-rf" gives: agents watch --name=Foo --json -- -rf. The options have to
  // stand before "--", so a dashed id moves to the end.
  const bool dashed = !agent.id.empty() && agent.id.front() == '-';
  if (!dashed) args.push_back(agent.id);
  args.push_back("--name=" + agent.name);
  args.push_back("--json");
  if (dashed) {
    args.push_back("--");
    args.push_back(agent.id);
  }
  return args;
}

void UnknownAgentsCard::watch(const KestroveBar::UnknownAgent& agent) {
  // busy_ outlives the button: if reload() rebuilds the rows during the run, the new button for
  // this id starts disabled as well.
  busy_.insert(agent.id);
  if (auto* button = watchButton(agent.id)) button->setEnabled(false);
  // The callback owns a copy of agent, since unknown_ may be replaced before the run ends.
  KestroveBar::runOnPool(life_, seams_.runner, watchArguments(agent),
                         [this, agent](const KestroveBar::CliOutcome& outcome) {
                           busy_.erase(agent.id);
                           // An outcome without a finished run leaves the previous note as it was,
                           // but the row is still released and the list read again.
                           if (outcome.finished) {
                             if (outcome.finished->exitCode == 0) {
                               note_ = UI::v3WatchingAgent(agent.name);
                               noteFailed_ = false;
                             } else {
                               // Standard output wins when both streams have text; standard error
                               // is the fallback. With exit code 2, no output and "unknown id\n"
                               // as the error, the note becomes "unknown id\n", untrimmed.
                               note_ = outcome.finished->stdoutText.empty()
                                           ? outcome.finished->stderrText
                                           : outcome.finished->stdoutText;
                               noteFailed_ = true;
                             }
                           }
                           // Unlike reload(), this rebuilds without comparing, because the note
                           // and the button have to change even when the list did not. If the list
                           // is now empty the whole card goes, and the note with it.
                           unknown_ = KestroveBar::UnknownAgent::load(seams_.stateDirectory());
                           rebuild();
                         });
}

// The pointer is good until the next rebuild(), so look it up again after anything that may
// rebuild. An id without a row gives null.
QAbstractButton* UnknownAgentsCard::watchButton(const std::string& id) const {
  auto found = buttons_.find(id);
  return found == buttons_.end() ? nullptr : found->second;
}

void UnknownAgentsCard::rebuild() {
  // The old body is hidden at once but deleted from the event loop, so it is out of sight without
  // being destroyed under a caller that may still be using it.
  if (body_) {
    body_->hide();
    body_->deleteLater();
    body_ = nullptr;
  }
  // The map holds plain pointers into the old body, so it is emptied together with it, before the
  // early return below as well.
  buttons_.clear();
  // An empty list hides just the holder. The timer goes on, so a later tick can bring the card
  // back.
  if (unknown_.empty()) {
    setShownInPlace(this, false);
    return;
  }
  body_ = new CardSurface(Pal::pending, 0.6);
  auto* column = cardColumn(body_);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  title->addWidget(new blocks::BlockSymbol("questionmark.diamond.fill", Pal::pending,
                                           Kit::pointSize(Kit::TextStyle::title2)),
                   0, Qt::AlignVCenter);
  auto* heading = wrapping(qs(UI::v3UnknownAgentsTitle),
                           Kit::styleFont(Kit::TextStyle::title2, QFont::DemiBold), Pal::pending);
  heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->addWidget(heading, 1, Qt::AlignVCenter);
  column->addLayout(title);
  column->addWidget(wrapping(qs(UI::v3UnknownAgentsWhy), callout(), Pal::text));

  class RowSurface : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      Kit::fillRounded(p, rect(), 10, Kit::colour(Pal::background, this));
    }
  };
  // It adds no signals of its own, so it can stay local to this function: the click arrives
  // through QAbstractButton's own signal.
  class WatchButton : public QAbstractButton {
   public:
    WatchButton() {
      setText(qs(UI::v3WatchIt));
      setFont(callout(QFont::DemiBold));
      setCursor(Qt::PointingHandCursor);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The width must match the offsets in paintEvent: 14 margin, a square symbol as high as the
    // font, a 6 gap, the text, 14 margin. With a font height of 16 and a text 50 wide this is 28 +
    // 16 + 6 + 50 = 100 by 32, and the text rectangle runs from 36 to 86, exactly 50.
    QSize sizeHint() const override {
      QFontMetrics fm(font());
      return {28 + fm.height() + 6 + fm.horizontalAdvance(text()), fm.height() + 16};
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      // Everything is painted by hand, so the disabled look has to be made here; the opacity
      // covers background, symbol and text alike.
      p.setOpacity(isEnabled() ? 1.0 : 0.55);
      Kit::fillRounded(p, rect(), 10, Kit::colour(Pal::accent, this));
      const QColor fore = Kit::colour(Pal::onGold, this);
      QFontMetrics fm(font());
      blocks::drawSymbol(p, "eye.fill",
                         QRectF(14, (height() - fm.height()) / 2.0, fm.height(), fm.height()),
                         fore);
      p.setPen(fore);
      p.setFont(font());
      p.drawText(rect().adjusted(14 + fm.height() + 6, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 text());
    }
  };

  for (const auto& agent : unknown_) {
    auto* row = new RowSurface;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 10, 10, 10);
    h->setSpacing(12);
    // The comparison is exact: kind "app" gets the app symbol, while anything else, "App"
    // included, gets the terminal.
    h->addWidget(new blocks::BlockSymbol(agent.kind == "app" ? "app.dashed" : "terminal",
                                         Pal::pending, Kit::pointSize(Kit::TextStyle::title2)),
                 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(wrapping(QString::fromStdString(agent.name),
                              Kit::styleFont(Kit::TextStyle::title3), Pal::text));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(Kit::pointSize(Kit::TextStyle::caption));
    names->addWidget(wrapping(QString::fromStdString(agent.id), mono, Pal::paused));
    h->addLayout(names, 1);
    auto* button = new WatchButton;
    button->setEnabled(!busy_.contains(agent.id));
    // The handler keeps its own agent, because unknown_ is overwritten when the list changes and a
    // reference into it would dangle.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, agent] { watch(agent); });
    h->addWidget(button, 0, Qt::AlignVCenter);
    buttons_[agent.id] = button;
    column->addWidget(row);
  }
  // rebuild() does not clear the note, so the last result stays below the rows until another
  // finished run replaces it.
  if (note_) {
    column->addWidget(wrapping(QString::fromStdString(*note_), callout(),
                               noteFailed_ ? Pal::notProtected : Pal::protectedTick));
  }
  layout_->addWidget(body_);
  setShownInPlace(this, true);
}

// ---- Tracking ----

TrackingCard::TrackingCard(bool onlyWhenNeeded, TimelineSeams seams, QWidget* parent)
    : QWidget(parent), onlyWhenNeeded_(onlyWhenNeeded), seams_(std::move(seams)) {
  holderLayout(this);
  model_ = new KestroveBar::TrackingModel(seams_.runner, this);
  QObject::connect(model_, &KestroveBar::TrackingModel::changed, this, [this] { rebuild(); });
  // Draws once before any status has arrived, so the card has a body or is hidden from the start.
  rebuild();
  watch_ = new PlaceWatch(
      this,
      [this] {
        model_->refresh();
        model_->startLive();
      },
      [this] { model_->stopLive(); });
}

// A missing status reads as "off" here, whereas shownCard() treats it as a reason to stay hidden
// when onlyWhenNeeded_ is set.
std::string TrackingCard::state() const {
  const auto& status = model_->status();
  return status ? status->state : "off";
}

// With onlyWhenNeeded_, "running", "starting" and a missing status hide the card. Any other state
// shows it, unknown ones too, so a new kind of trouble is not swallowed.
bool TrackingCard::shownCard() const {
  if (!onlyWhenNeeded_) return true;
  const auto& status = model_->status();
  return status && status->state != "running" && status->state != "starting";
}

// Matches either the button's text or the "title" property that rebuild() sets. It searches the
// current body, so an old one waiting for deletion cannot answer; a hidden card has no body and
// gives null.
QAbstractButton* TrackingCard::button(const QString& title) const {
  if (!body_) return nullptr;
  for (auto* b : body_->findChildren<QAbstractButton*>()) {
    if (b->text() == title || b->property("title") == title) return b;
  }
  return nullptr;
}

void TrackingCard::rebuild() {
  // The key holds the model values the body is drawn from, and an equal key keeps the existing
  // buttons. Whatever else rebuild() comes to read from the model must join it, or the card goes
  // stale.
  auto key = std::make_tuple(model_->status(), model_->busy(), model_->message());
  if (built_ == key) return;
  built_ = key;
  // A click on one of these buttons can lead through model_->run() and changed() back to here,
  // while the button is still handling that click. Deleting it directly would pull it away under
  // its own call, hence deleteLater().
  if (body_) {
    body_->hide();
    body_->deleteLater();
    body_ = nullptr;
  }
  if (!shownCard()) {
    setShownInPlace(this, false);
    return;
  }
  body_ = new CardSurface(std::nullopt, 1.0);
  auto* column = cardColumn(body_);
  column->addWidget(wrapping(qs(UI::v3TrackTitle),
                             Kit::styleFont(Kit::TextStyle::title2, QFont::DemiBold), Pal::text));
  column->addWidget(wrapping(qs(UI::v3TrackWhy), callout(), Pal::text));
  if (!seams_.macFacilities) {
    // Starting the tracker takes a macOS password prompt and Full Disk Access.
    column->addWidget(wrapping(qs(UI::notAvailableHere), callout(QFont::DemiBold), Pal::paused));
    layout()->addWidget(body_);
    setShownInPlace(this, true);
    return;
  }

  // Makes a click handler that keeps the bare pointer, not a copy of the text, so pass string
  // literals.
  auto run = [this](const char* verb) { return [this, verb] { model_->run(verb); }; };
  auto named = [](QAbstractButton* b, std::string_view title) {
    b->setProperty("title", qs(title));
    return b;
  };
  auto turnOff = [&] {
    auto* off =
        new Kit::TextButton(qs(UI::v3TrackOff), callout(), Pal::paused, 1.0, false, run("off"));
    column->addWidget(named(off, UI::v3TrackOff), 0, Qt::AlignLeft);
  };
  // This button takes model_->busy() and is disabled during a run, so a second start cannot be
  // clicked. turnOff is not tied to busy and stays usable.
  auto turnOn = [&] {
    column->addWidget(named(
        new BigButton(qs(UI::v3TrackOn), "eye", BigButton::Style::gold, model_->busy(), run("on")),
        UI::v3TrackOn));
  };
  // The this-> is needed: the new local variable has the same name and already hides the method in
  // its own initializer.
  const std::string state = this->state();
  if (state == "running") {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(new blocks::BlockSymbol("checkmark.circle.fill", Pal::protectedTick,
                                            Kit::pointSize(Kit::TextStyle::title3)),
                    0, Qt::AlignVCenter);
    auto* running =
        wrapping(qs(UI::v3TrackRunning), Kit::styleFont(Kit::TextStyle::title3, QFont::DemiBold),
                 Pal::protectedTick);
    running->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(running, 1, Qt::AlignVCenter);
    column->addLayout(line);
    turnOff();
  } else if (state == "needs_full_disk_access") {
    column->addWidget(wrapping(qs(UI::v3TrackNeedsFDA), callout(QFont::DemiBold), Pal::pending));
    column->addWidget(named(new BigButton(qs(UI::v3TrackOpenFDA), "lock.open",
                                          BigButton::Style::gold, false, run("fda")),
                            UI::v3TrackOpenFDA));
    turnOff();
  } else if (state == "starting") {
    column->addWidget(wrapping(qs(UI::v3TrackStarting), callout(), Pal::text));
  } else if (state == "stopped") {
    column->addWidget(wrapping(qs(UI::v4TrackStopped), callout(QFont::DemiBold), Pal::pending));
    turnOn();
  } else if (state == "off") {
    turnOn();
  } else {
    // Reading the status without a check relies on the order of the branches: a missing status
    // reads as "off" and was caught above. A missing detail gives an empty line.
    const auto& detail = model_->status()->detail;
    column->addWidget(
        wrapping(QString::fromStdString(detail.value_or("")), callout(), Pal::pending));
    turnOn();
  }
  column->addWidget(
      wrapping(qs(UI::v3TrackGuessNote), Kit::styleFont(Kit::TextStyle::caption), Pal::paused));
  if (const auto& message = model_->message()) {
    column->addWidget(wrapping(QString::fromStdString(*message), callout(), Pal::link));
  }
  layout()->addWidget(body_);
  setShownInPlace(this, true);
}

}  // namespace KestroveViews
