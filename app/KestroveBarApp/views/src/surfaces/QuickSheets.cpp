/*
 * Builds the quick-action tiles, the self-test, rewind and trust sheets they and the trust badge
 * lead to, and the checked links the trust sheet offers. The model's open-sheet value drives the
 * dialogs: tiles and the badge set it, a presenter attached to the window answers the model's
 * changed signal by opening or closing a dialog, and a dismissed dialog clears the value again.
 * The self-test and rewind sheets keep little state of their own and rebuild their whole column on
 * a model change, while the trust sheet is built once. A window needs attachQuickSheets before a
 * sheet can appear in it.
 */
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <utility>

#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "blocks/BlockSymbols.hpp"
#include "surfaces/Bridge.hpp"
#include "surfaces/SurfaceKit.hpp"

#ifndef KESTROVE_LINK_WEBSITE
// Each link can be set by the build. The value must be a string literal, since the mail setting is
// joined to another literal at compile time.
#define KESTROVE_LINK_WEBSITE "https://tessiva.example/kestrove"
#endif
#ifndef KESTROVE_LINK_RULES
#define KESTROVE_LINK_RULES "https://code.tessiva.example/kestrove-rules"
#endif
#ifndef KESTROVE_LINK_TARV
#define KESTROVE_LINK_TARV "https://code.tessiva.example/tarv"
#endif
#ifndef KESTROVE_LINK_MAIL
#define KESTROVE_LINK_MAIL ""
#endif

namespace KestroveViews {

namespace K = KestroveKit;
namespace KP = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
namespace S = KestroveProtocol::UIStrings;
using surfaces::qs;

// ---- Links ----

namespace TessivaLinks {
namespace {
// Returns an empty QUrl for a rejected setting, so callers need only test for emptiness. Text
// without a scheme, such as "kestrove/rules", parses as relative and is turned away.
QUrl checked(const char* text) {
  QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
  // A build setting that is not an absolute address must not reach the browser.
  if (!url.isValid() || url.isRelative()) return QUrl();
  return url;
}
}  // namespace
const QUrl& website() {
  // Parsed once, on the first call; the returned reference stays valid for as long as the program
  // runs.
  static const QUrl url = checked(KESTROVE_LINK_WEBSITE);
  return url;
}
const QUrl& rules() {
  static const QUrl url = checked(KESTROVE_LINK_RULES);
  return url;
}
const QUrl& tarv() {
  static const QUrl url = checked(KESTROVE_LINK_TARV);
  return url;
}
const QUrl& businessMail() {
  static const QUrl url = [] {
    // Only a mail address reaches the button; an empty or other setting leaves no contact.
    QUrl mail = checked(KESTROVE_LINK_MAIL "?subject=Tessiva%20Kestrove%20for%20our%20company");
    return mail.scheme() == QLatin1String("mailto") && mail.path().contains(QLatin1Char('@'))
               ? mail
               : QUrl();
  }();
  return url;
}
}  // namespace TessivaLinks

namespace {

void openUrl(const QUrl& url) {
  // A link whose setting was rejected arrives here empty, and the click then does nothing. The
  // same holds when there is no desktop object to hand the address to.
  if (url.isEmpty()) return;
  if (auto* desktop = surfacesDesktop()) desktop->openUrl(url.toString().toStdString());
}

// A plain text button with a symbol before the title.
class SymbolTextButton : public QAbstractButton {
 public:
  SymbolTextButton(const QString& title, std::string symbol, QFont font, const K::Themed& colour,
                   std::function<void()> action, QWidget* parent = nullptr)
      : QAbstractButton(parent), symbol_(std::move(symbol)), colour_(colour) {
    setText(K::plainCut(title));
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty std::function throws when called, so it is not connected at all. The button then
    // takes clicks without acting on them.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  }
  // Must leave room for what paintEvent draws. With a font height of 20 the symbol is 18 wide and
  // the text starts at 23, while the hint is 27 plus the text's width, so 4 pixels stay spare on
  // the right.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {fm.height() + 5 + fm.horizontalAdvance(text()) + 2, fm.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is resolved at each paint rather than stored, because the themed value depends on
    // the widget's look at that moment.
    QColor c = K::colour(colour_, this);
    QFontMetrics fm(font());
    int side = fm.height() - 2;
    // The symbol is asked for at the screen's pixel ratio, while side stays in logical units for
    // the centring below.
    QPixmap pm = surfaces::surfaceSymbol(symbol_, c, side, devicePixelRatioF());
    if (!pm.isNull()) p.drawPixmap(QPointF(0, (height() - side) / 2.0), pm);
    p.setPen(c);
    p.setFont(font());
    p.drawText(rect().adjusted(side + 5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  std::string symbol_;
  K::Themed colour_;
};

K::KitLabel* wrapped(const QString& text, QFont font, const K::Themed& colour, QWidget* parent,
                     double opacity = 1.0) {
  auto* label = new K::KitLabel(text, font, colour, opacity, parent);
  label->setWordWrap(true);
  return label;
}

// The sheets' frame: a backdrop with the sheet's column padded 26 points.
QVBoxLayout* sheetColumn(QWidget* sheet, int spacing) {
  // Giving the layout its widget as parent installs it there, so the widget must not have a layout
  // yet. Widgets added later become children of that widget.
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(spacing);
  return column;
}

// Fills itself with the themed background, so that content placed on it does not show the dialog's
// own colour.
class Backdropped : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), K::colour(KP::background, this));
  }
};

// The self-test and rewind sheets: 600 by 720 points over the backdrop.
QVBoxLayout* framedSheet(QWidget* sheet, int spacing) {
  // The fixed size also sets the minimum size, which the presenter reads to size the dialog around
  // the sheet.
  sheet->setFixedSize(600, 720);
  auto* backdrop = new Backdropped(sheet);
  auto* frame = new QVBoxLayout(sheet);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->addWidget(backdrop);
  // The returned column belongs to the backdrop, not to the sheet. The rebuild methods rely on
  // this: they take the column's parent widget as host for new children and can clear the column
  // without touching the outer frame.
  return sheetColumn(backdrop, spacing);
}

// The picture at the top of a sheet: full width, at most 220 points high, and the first thing
// to give way when the sheet's content needs the height.
QWidget* sheetMedia(const std::string& name, const QString& label, const std::string& fallback,
                    QWidget* parent) {
  class Slot : public QWidget {
   public:
    using QWidget::QWidget;
    // The width is what the column leaves inside a 600-point sheet: 600 - 26 - 26 = 548.
    QSize sizeHint() const override { return {548, 220}; }
    // A zero minimum lets the column shrink the picture right down before it squeezes texts or
    // buttons, whose minimums are larger.
    QSize minimumSizeHint() const override { return {0, 0}; }
    // The picture's own width-to-height rule must not hold the column's height.
    bool hasHeightForWidth() const override { return false; }
  };
  auto* slot = new Slot(parent);
  slot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  slot->setMaximumHeight(220);
  auto* frame = new QVBoxLayout(slot);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* media = surfaces::mediaView(name, label, fallback, 1.6, slot);
  // Ignored makes the layout disregard the picture's own height hint, so the slot alone decides
  // how tall it gets.
  media->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  frame->addWidget(media);
  return slot;
}

// ---- Presenter ----

class SheetPresenter : public QObject {
 public:
  // Owned by the host and destroyed with it. The model is held by reference and must outlive the
  // host.
  SheetPresenter(QWidget* host, InsightsModel& model) : QObject(host), host_(host), model_(model) {
    setObjectName("QuickSheets");
    connect(&model_, &InsightsModel::changed, this, [this] { sync(); });
    // The first sync waits for the event loop, so a sheet the model already has open is shown too,
    // but only after the code that is building the window has returned.
    QMetaObject::invokeMethod(
        this, [this] { sync(); }, Qt::QueuedConnection);
  }
  QDialog* dialog() const { return dialog_; }

 private:
  // Brings the dialog into line with the model and may be called at any time. Going from test to
  // rewind closes the old dialog and opens a new one; going from test to nothing only closes.
  void sync() {
    auto want = model_.openSheet();
    // Nothing to do when the wanted sheet is already up, or when none is wanted and none is shown.
    // The dialog_ check matters because the QPointer turns null if the dialog is destroyed with
    // its window; the same sheet is then built afresh.
    if (want == shown_ && (dialog_ || !want)) return;
    if (dialog_) {
      QDialog* old = dialog_;
      // Cleared and disconnected before close(), because close() emits finished. The handler below
      // would otherwise take this for a dismissal by the user and could clear the sheet the model
      // has just asked for.
      dialog_ = nullptr;
      old->disconnect(this);
      old->close();
      // Deletion is deferred because the change may come from a button inside this very dialog,
      // whose click handler is still running.
      old->deleteLater();
    }
    shown_ = want;
    if (!want) return;
    auto* dialog = new QDialog(host_->window());
    dialog->setObjectName(QStringLiteral("sheet-%1").arg(qs(rawName(*want))));
    dialog->setWindowModality(Qt::WindowModal);
    auto* frame = new QVBoxLayout(dialog);
    frame->setContentsMargins(0, 0, 0, 0);
    // The sheets' Done button does not close the dialog itself. It clears the model's value, and
    // the resulting change leads back to sync(), which closes it.
    auto close = [this] { model_.setOpenSheet(std::nullopt); };
    QWidget* body = nullptr;
    switch (*want) {
      case QuickSheet::test:
        body = new TestKestroveSheet(close, model_, dialog);
        break;
      case QuickSheet::rewind:
        body = new RewindSheet(close, model_, dialog);
        break;
      case QuickSheet::trust:
        body = new TrustSheet(close, dialog);
        break;
    }
    frame->addWidget(body);
    // The sheets set a fixed size in their constructors, so their minimum size is already right
    // before any layout has run: 600 by 720 for test and rewind, 600 by 700 for trust.
    dialog->setFixedSize(body->minimumSize().expandedTo(body->size()));
    // Any dismissal (Escape, the window's close) clears the model's sheet.
    connect(dialog, &QDialog::finished, this, [this, dialog, sheet = *want] {
      // Ignores a dialog that has already been replaced.
      if (dialog_ != dialog) return;
      // Both members are reset before the model is told, so a sync() set off by that change finds
      // nothing shown and nothing wanted and returns at once.
      dialog_ = nullptr;
      shown_.reset();
      dialog->deleteLater();
      // The model may have moved on to another sheet by now; only the sheet this dialog showed is
      // cleared.
      if (model_.openSheet() == sheet) model_.setOpenSheet(std::nullopt);
    });
    dialog_ = dialog;
    dialog->open();
  }
  static std::string_view rawName(QuickSheet sheet) {
    switch (sheet) {
      case QuickSheet::test:
        return "test";
      case QuickSheet::rewind:
        return "rewind";
      case QuickSheet::trust:
        return "trust";
    }
    return "";
  }

  QWidget* host_;
  InsightsModel& model_;
  QPointer<QDialog> dialog_;
  std::optional<QuickSheet> shown_;
};

// Searches the whole window, so hosts in the same window share one presenter. The lookup goes by
// the object name set in the constructor; the two must change together.
SheetPresenter* presenterIn(QWidget* host) {
  QWidget* top = host->window();
  if (auto* own = top->findChild<SheetPresenter*>(QStringLiteral("QuickSheets"))) return own;
  if (auto* self = host->findChild<SheetPresenter*>(QStringLiteral("QuickSheets"),
                                                    Qt::FindDirectChildrenOnly)) {
    return self;
  }
  return nullptr;
}

}  // namespace

// Calling this again for the same window has no effect, and the model given first stays in use.
// The new presenter is not stored here because the host owns it as its parent.
void attachQuickSheets(QWidget* host, InsightsModel& model) {
  if (presenterIn(host)) return;
  new SheetPresenter(host, model);
}

// Null when no presenter is attached or no sheet is up. Since the presenter's first sync is
// queued, it is also null right after attaching, even if the model has a sheet open.
QDialog* openQuickSheet(QWidget* host) {
  auto* presenter = presenterIn(host);
  return presenter ? presenter->dialog() : nullptr;
}

// ---- Tiles ----

QuickTile::QuickTile(const QString& title, const QString& why, const std::string& icon,
                     std::optional<std::string> media, std::function<void()> action,
                     QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName("QuickTile");
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt's layouts ask for heightForWidth only when the size policy carries this flag; without it,
  // wrapped texts would not make the tile taller.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  content_ = new QWidget(this);
  // The content covers the whole button, so it has to let the mouse through or the tile would
  // never be clicked.
  content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  content_->setForegroundRole(QPalette::WindowText);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(18, 18, 18, 18);
  row->setSpacing(14);
  // The cast gives both branches one pointer type. Each picture is passed 44 as its side, the same
  // number minWidth_ counts on below.
  QWidget* picture = media ? static_cast<QWidget*>(new TileIcon(*media, icon, 44, content_))
                           : new blocks::BlockSymbol(icon, KP::accent, 20, 1.0, content_, 44);
  row->addWidget(picture, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout();
  text->setSpacing(4);
  // The title wraps where the row gives the tile less than its width, rather than being cut;
  // the tile never gets narrower than its longest word.
  const QFont titleFont = K::systemFont(16, QFont::DemiBold);
  text->addWidget(wrapped(title, titleFont, KP::text, content_));
  // The why-line wraps as far as it needs: the tile grows rather than drop its last words.
  const QFont whyFont = K::systemFont(14);
  text->addWidget(wrapped(why, whyFont, KP::paused, content_));
  int longestWord = 0;
  for (const auto& [words, font] : {std::pair{title, titleFont}, std::pair{why, whyFont}}) {
    // Labels wrap at spaces, so the widest single word is the narrowest the text column can be.
    // Widths are rounded up, since a fraction lost here could cut a letter.
    for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      longestWord = std::max(
          longestWord, static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(word))));
    }
  }
  // Left padding, picture, gap, word and right padding, matching the row's margins and spacing
  // above. A longest word of 90 gives 18 + 44 + 14 + 90 + 18 = 184.
  minWidth_ = 18 + 44 + 14 + longestWord + 18;
  text->addStretch(1);
  row->addLayout(text, 1);
  // Inside a button a label draws with the button-text colour, which is the dark look's white
  // whatever the look: its texts draw with the colour they set instead.
  for (auto* label : content_->findChildren<QLabel*>())
    label->setForegroundRole(QPalette::WindowText);
}

QSize QuickTile::sizeHint() const {
  const int width = content_->sizeHint().width();
  return {width, heightForWidth(width)};
}

// The height goes with the narrowest width, where the texts wrap onto the most lines.
QSize QuickTile::minimumSizeHint() const { return {minWidth_, heightForWidth(minWidth_)}; }

// At least 80 points of content plus the padding; taller when the texts wrap.
int QuickTile::heightForWidth(int width) const {
  // The layout's total already includes its own 18-point margins, so it compares directly with 80
  // + 36 = 116. A total of 96 gives a tile of 116, and a total of 140 gives 140.
  return std::max(80 + 36, content_->layout()->totalHeightForWidth(width));
}

void QuickTile::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // The content is a plain child and no layout of the tile manages it, so it has to be resized by
  // hand to follow the button.
  content_->setGeometry(rect());
}

void QuickTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  K::strokeRoundedInside(p, rect(), 12, K::colour(KP::accent, this, 0.8), 1.6);
}

// With canUndo at 3 this is the ready text for 3; with zero, or before any data has loaded, it is
// the general line. QuickActions also uses the result to tell whether its tiles are out of date.
std::string quickRewindWhy(const InsightsModel& model) {
  const auto& data = model.data();
  if (data && data->canUndo > 0) return S::v4RewindReady(data->canUndo);
  return std::string(S::v4QuickRewindWhy);
}

QuickActions::QuickActions(KestroveStore& store, InsightsModel& model, QWidget* parent)
    : QWidget(parent), store_(store), model_(model) {
  setObjectName("QuickActions");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  connect(&model_, &InsightsModel::changed, this, [this] {
    // The rewind line is the only text here that depends on the model, so other changes leave the
    // tiles, and a press in progress on them, alone.
    if (quickRewindWhy(model_) != why_) rebuild();
  });
  rebuild();
}

void QuickActions::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  surfaces::clearLayout(row);
  // Stored before the tile is made, so that the shown text and the value compared at the next
  // change are the same.
  why_ = quickRewindWhy(model_);
  row->addWidget(new QuickTile(
                     qs(S::v4QuickTest), qs(S::v4QuickTestWhy), "checkmark.seal", "test",
                     [this] { model_.setOpenSheet(QuickSheet::test); }, this),
                 1);
  row->addWidget(new QuickTile(
                     qs(S::v4QuickRewind), qs(why_), "clock.arrow.circlepath", "rewind",
                     [this] {
                       // Cleared before the sheet is opened, because RewindSheet reads the model's
                       // app once, in its constructor. From this tile the sheet therefore starts
                       // on all apps, not on one chosen earlier elsewhere.
                       model_.setRewindAgent(std::nullopt);
                       model_.setOpenSheet(QuickSheet::rewind);
                     },
                     this),
                 1);
  row->addWidget(new QuickTile(
                     qs(S::v4QuickWeek), qs(S::v4QuickWeekWhy), "chart.bar", "week",
                     [this] { store_.setPage(KestrovePage::week); }, this),
                 1);
  surfaces::showAdded(this);
}

// ---- Self-test sheet ----

TestKestroveSheet::TestKestroveSheet(std::function<void()> close, InsightsModel& model,
                                     QWidget* parent)
    : QWidget(parent), close_(std::move(close)), model_(model) {
  setObjectName("TestKestroveSheet");
  column_ = framedSheet(this, 16);
  connect(&model_, &InsightsModel::changed, this, [this] { rebuild(); });
  rebuild();
}

// Starts from an empty column each time, so the score, the trial rows and the button title come
// from one state of the model. It runs once from the constructor and then at each change.
void TestKestroveSheet::rebuild() {
  surfaces::clearLayout(column_);
  // The host is the backdrop that framedSheet put inside the sheet; new widgets need it as parent
  // to lie on top of it.
  QWidget* host = column_->parentWidget();
  column_->addWidget(sheetMedia("test", qs(S::v4TestTitle), "checkmark.seal.fill", host));
  column_->addWidget(new K::GoldText(qs(S::v4TestTitle), 26, QFont::Bold, host));
  column_->addWidget(
      wrapped(qs(S::v4TestBody), K::styleFont(K::TextStyle::callout), KP::paused, host));
  const auto& test = model_.test();
  // While a run is under way the earlier result is hidden, so an old score cannot be taken for the
  // new one.
  if (test && !model_.testing()) {
    // Only a full score gets the protected colour: 8 of 8 does, 7 of 8 shows as pending.
    bool all = test->passed == test->total;
    auto* score = wrapped(qs(S::v4TestScore(test->passed, test->total)),
                          K::styleFont(K::TextStyle::title2, QFont::Bold),
                          all ? KP::protectedTick : KP::pending, host);
    score->setObjectName("score");
    column_->addWidget(score);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(8);
    for (const auto& trial : test->trials) {
      auto* card = new K::Glass(12, false, host);
      auto* line = new QHBoxLayout(card);
      line->setContentsMargins(14, 10, 14, 10);
      line->setSpacing(12);
      line->addWidget(new blocks::BlockSymbol(
          trial.passed ? "checkmark" : "exclamationmark.triangle",
          trial.passed ? KP::protectedTick : KP::notProtected, 14, 1.0, card));
      auto* words = new QVBoxLayout();
      words->setSpacing(2);
      words->addWidget(new K::KitLabel(
          qs(trial.tried), K::styleFont(K::TextStyle::body, QFont::DemiBold), KP::text, 1.0, card));
      QFont mono = K::styleFont(K::TextStyle::caption);
      mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
      words->addWidget(new K::KitLabel(qs(trial.command), mono, KP::paused, 1.0, card));
      line->addLayout(words, 1);
      auto* outcome = new K::KitLabel(qs(S::v4TestOutcome(trial.outcome)),
                                      K::styleFont(K::TextStyle::callout, QFont::DemiBold),
                                      trial.passed ? KP::text : KP::notProtected, 1.0, card);
      outcome->setObjectName("outcome");
      line->addWidget(outcome);
      rows->addWidget(card);
    }
    column_->addLayout(rows);
  }
  column_->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  buttons->addWidget(
      new BigButton(qs(S::v4Done), "xmark", BigButton::Style::plain, false, close_, host));
  bool testing = model_.testing();
  buttons->addWidget(new BigButton(
      qs(testing ? S::v4TestRunning : S::v4TestRun), "play.fill", BigButton::Style::gold, testing,
      [this] { model_.runTest(); }, host));
  column_->addLayout(buttons);
  surfaces::showAdded(host);
}

// ---- Rewind sheet ----

RewindSheet::RewindSheet(std::function<void()> close, InsightsModel& model, QWidget* parent)
    : QWidget(parent), close_(std::move(close)), model_(model) {
  setObjectName("RewindSheet");
  column_ = framedSheet(this, 16);
  // Opening presets the app from the model and clears the last result, then reloads.
  agent_ = model_.rewindAgent().value_or("");
  connect(&model_, &InsightsModel::changed, this, [this] { rebuild(); });
  rebuild();
  // Queued so that the reload starts after construction, with the changed connection already in
  // place to show what it brings.
  QMetaObject::invokeMethod(
      this, [this] { model_.load(true); }, Qt::QueuedConnection);
}

// Zero before data has loaded and for an app that has no card; otherwise the total over all apps
// or the chosen app's own count. The chosen minutes play no part in it.
std::int64_t RewindSheet::readyCount() const {
  const auto& data = model_.data();
  if (!data) return 0;
  if (agent_.empty()) return data->canUndo;
  auto card = data->card(agent_);
  return card ? card->canUndo : 0;
}

// Takes the name by value, because rebuild() clears the combo box it came from.
void RewindSheet::setAgent(std::string agent) {
  agent_ = std::move(agent);
  rebuild();
}

void RewindSheet::setMinutes(std::int64_t minutes) {
  minutes_ = minutes;
  rebuild();
}

void RewindSheet::rebuild() {
  surfaces::clearLayout(column_);
  QWidget* host = column_->parentWidget();
  column_->addWidget(sheetMedia("rewind", qs(S::v4RewindTitle), "clock.arrow.circlepath", host));
  column_->addWidget(new K::GoldText(qs(S::v4RewindTitle), 26, QFont::Bold, host));
  column_->addWidget(
      wrapped(qs(S::v4RewindBody), K::styleFont(K::TextStyle::callout), KP::paused, host));

  auto* card = new K::Glass(14, false, host);
  auto* choices = new QVBoxLayout(card);
  choices->setContentsMargins(16, 16, 16, 16);
  choices->setSpacing(12);
  auto* whoRow = new QHBoxLayout();
  whoRow->addWidget(
      new K::KitLabel(qs(S::v4RewindWho), K::styleFont(K::TextStyle::body), KP::text, 1.0, card));
  auto* who = new QComboBox(card);
  who->setObjectName("who");
  who->addItem(qs(S::v4RewindAll), QString());
  // Tracks whether the choice already has an entry, starting true for all apps since that entry is
  // always added. The app's name serves as both the shown text and the data looked up below.
  bool known = agent_.empty();
  if (const auto& data = model_.data()) {
    for (const auto& c : data->agents) {
      who->addItem(qs(c.name), qs(c.name));
      known = known || c.name == agent_;
    }
  }
  // An app chosen elsewhere that has no card is still the choice.
  if (!known) who->addItem(qs(agent_), qs(agent_));
  // findData gives -1 when nothing matches; max turns that into 0, the all-apps entry added first.
  who->setCurrentIndex(std::max(0, who->findData(qs(agent_))));
  // activated fires only when the user picks an entry, unlike currentIndexChanged, so selecting
  // the entry in code during a rebuild cannot set off another rebuild.
  connect(who, &QComboBox::activated, this,
          [this, who](int index) { setAgent(who->itemData(index).toString().toStdString()); });
  whoRow->addWidget(who, 1);
  choices->addLayout(whoRow);
  auto* whenRow = new QHBoxLayout();
  whenRow->setSpacing(0);
  whenRow->addWidget(
      new K::KitLabel(qs(S::v4RewindWhen), K::styleFont(K::TextStyle::body), KP::text, 1.0, card));
  whenRow->addSpacing(10);
  for (const auto& range : S::v4RewindRanges()) {
    // Ranges beyond the model's limit are left out, so a chip can never ask for more than that
    // limit.
    if (range.minutes > InsightsModel::kMaxRewindMinutes) continue;
    whenRow->addWidget(new K::FilterChip(
        qs(range.title), range.minutes == minutes_, [this, m = range.minutes] { setMinutes(m); },
        card));
  }
  whenRow->addStretch(1);
  choices->addLayout(whenRow);
  auto* ready = new K::KitLabel(qs(S::v4RewindReady(readyCount())),
                                K::styleFont(K::TextStyle::callout), KP::paused, 1.0, card);
  ready->setObjectName("ready");
  choices->addWidget(ready);
  column_->addWidget(card);

  // The model can still hold a message from an earlier rewind. showMessage_ is set only when one
  // is started from this sheet, so the old message stays hidden.
  if (showMessage_ && model_.rewindMessage()) {
    auto* line = new QHBoxLayout();
    line->addWidget(new blocks::BlockSymbol("checkmark.circle.fill", KP::protectedTick,
                                            K::pointSize(K::TextStyle::callout), 1.0, host));
    auto* message =
        wrapped(qs(*model_.rewindMessage()), K::styleFont(K::TextStyle::callout, QFont::DemiBold),
                KP::protectedTick, host);
    message->setObjectName("message");
    line->addWidget(message, 1);
    column_->addLayout(line);
  }

  // Rewinding takes two steps: the start button only sets confirm_, and this card then offers
  // cancel or go. Both choices clear the flag, so a further rewind has to be confirmed anew.
  if (confirm_) {
    auto* confirmCard = new K::Glass(12, true, host);
    confirmCard->setObjectName("confirm");
    auto* row = new QHBoxLayout(confirmCard);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(
        wrapped(qs(S::v4RewindConfirm), K::styleFont(K::TextStyle::callout), KP::text, confirmCard),
        1);
    row->addWidget(new K::TextButton(
        qs(S::v3Cancel), K::styleFont(K::TextStyle::callout), KP::text, 1.0, false,
        [this] {
          confirm_ = false;
          rebuild();
        },
        confirmCard));
    auto* go = new K::TextButton(
        qs(S::v4RewindGo), K::styleFont(K::TextStyle::callout, QFont::Bold), KP::link, 1.0, false,
        [this] {
          // Both flags are set before the model is called, so a rebuild caused by the rewind
          // itself already hides this card and may show the message.
          confirm_ = false;
          showMessage_ = true;
          // The empty string is turned into no value here, which is how the model is asked for all
          // apps.
          model_.rewind(minutes_, agent_.empty() ? std::nullopt : std::optional(agent_));
          rebuild();
        },
        confirmCard);
    go->setObjectName("rewindNow");
    row->addWidget(go);
    column_->addWidget(confirmCard);
  }

  column_->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  buttons->addWidget(
      new BigButton(qs(S::v4Done), "xmark", BigButton::Style::plain, false, close_, host));
  bool running = model_.rewinding();
  auto* start = new BigButton(
      qs(running ? S::v4TestRunning : S::v4RewindGo), "clock.arrow.circlepath",
      BigButton::Style::gold, running,
      [this] {
        // Changes nothing on disk; it brings up the confirmation card.
        confirm_ = true;
        rebuild();
      },
      host);
  start->setObjectName("start");
  buttons->addWidget(start);
  column_->addLayout(buttons);
  surfaces::showAdded(host);
}

// ---- Trust ----

namespace {
// The running store's environment, else the process's.
P::Env appEnv() {
  auto* store = KestroveStore::current();
  return store ? store->env() : P::Env::process();
}
}  // namespace

// The folder lies under the home directory of the environment in use, so a store running with
// another environment gets its own path. With home "/home/me" it is
// "/home/me/.local/state/tessiva/kestrove".
std::string TrustSheet::dataFolder() {
  auto env = appEnv();
  return (std::filesystem::path(P::KestrovePaths::homeDirectory(env)) /
          ".local/state/tessiva/kestrove")
      .string();
}

// Shortens the path for display only: with home "/home/me/" the trailing slash is dropped and the
// text becomes "~/.local/state/tessiva/kestrove". Use dataFolder() for file access, since "~" is
// not expanded by the file system calls.
QString TrustSheet::dataFolderText() {
  auto env = appEnv();
  std::string home = P::KestrovePaths::homeDirectory(env);
  while (!home.empty() && home.back() == '/') home.pop_back();
  std::string path = dataFolder();
  // A home of "/" is empty once its slashes are stripped. Searching for an empty string would
  // match at the same place forever, so the path is then shown whole.
  if (!home.empty()) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = path.find(home, at)) != std::string::npos;
         at = found + home.size()) {
      // Copies the part before the match and puts "~" in place of the home directory; the loop
      // then goes on after the match, and the remainder is added at the end.
      out += path.substr(at, found - at) + "~";
    }
    path = out + path.substr(at);
  }
  return qs(path);
}

void TrustSheet::showDataFolder() {
  std::error_code ignored;
  // Created first, so there is a folder to show even before anything has been stored. A failure is
  // ignored, and the desktop is asked to reveal the path anyway.
  std::filesystem::create_directories(dataFolder(), ignored);
  if (auto* desktop = surfacesDesktop()) desktop->reveal(dataFolder());
}

TrustSheet::TrustSheet(std::function<void()> close, QWidget* parent) : QWidget(parent) {
  setObjectName("TrustSheet");
  setFixedSize(600, 700);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Keeping the bar always present means the texts wrap at one fixed width, whatever the content's
  // height.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame->addWidget(scroll);
  // Has no parent yet; setWidget at the end hands it to the scroll area, which then owns it.
  auto* body = new Backdropped();
  auto* column = sheetColumn(body, 18);
  auto* media =
      surfaces::mediaView("private", qs(S::v4TrustBadge), "lock.laptopcomputer", 1.6, body);
  media->setMinimumHeight(180);
  column->addWidget(media);
  column->addWidget(new K::GoldText(qs(S::v4TrustTitle), 26, QFont::Bold, body));
  for (const auto& line : S::v4TrustLines()) {
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    row->addWidget(new blocks::BlockSymbol(std::string(line.icon), KP::accent,
                                           K::pointSize(K::TextStyle::title2), 1.0, body, 34),
                   0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->setSpacing(3);
    words->addWidget(new K::KitLabel(
        qs(line.title), K::styleFont(K::TextStyle::title3, QFont::DemiBold), KP::text, 1.0, body));
    // A line without a body gets no second label, which would otherwise add an empty row and its
    // spacing.
    if (!line.body.empty()) {
      words->addWidget(
          wrapped(qs(line.body), K::styleFont(K::TextStyle::callout), KP::paused, body));
    }
    row->addLayout(words, 1);
    column->addLayout(row);
  }
  auto* where = new K::Glass(14, false, body);
  auto* whereColumn = new QVBoxLayout(where);
  whereColumn->setContentsMargins(16, 16, 16, 16);
  whereColumn->setSpacing(8);
  whereColumn->addWidget(new K::KitLabel(qs(S::v4TrustWhere),
                                         K::styleFont(K::TextStyle::title3, QFont::DemiBold),
                                         KP::text, 1.0, where));
  whereColumn->addWidget(
      wrapped(qs(S::v4TrustWhereBody), K::styleFont(K::TextStyle::callout), KP::paused, where));
  QFont mono = K::styleFont(K::TextStyle::callout);
  mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
  auto* path = new K::KitLabel(dataFolderText(), mono, KP::text, 1.0, where);
  path->setObjectName("dataFolder");
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  whereColumn->addWidget(path);
  auto* finder = new K::TextButton(
      qs(S::showInFolder(S::macDesktop())), K::styleFont(K::TextStyle::callout, QFont::DemiBold),
      KP::link, 1.0, false, [] { showDataFolder(); }, where);
  finder->setObjectName("showInFinder");
  whereColumn->addWidget(finder);
  column->addWidget(where);
  auto* links = new QHBoxLayout();
  links->setSpacing(16);
  auto link = [&](std::string_view title, const QUrl& url) {
    links->addWidget(new SymbolTextButton(
        qs(title), "arrow.up.right.square", K::styleFont(K::TextStyle::callout, QFont::DemiBold),
        KP::link, [url] { openUrl(url); }, body));
  };
  link(S::v4ReadRules, TessivaLinks::rules());
  link(S::v4ReadTarv, TessivaLinks::tarv());
  link(S::v4Website, TessivaLinks::website());
  links->addStretch(1);
  // close is moved away here, which is fine only because this sheet is never rebuilt; the other
  // sheets keep it as a member for their later buttons.
  auto* done = new BigButton(qs(S::v4Done), "checkmark", BigButton::Style::gold, false,
                             std::move(close), body);
  done->setFixedWidth(140);
  links->addWidget(done);
  column->addLayout(links);
  // Set last, once the body has its layout and contents; Qt requires the layout to be in place
  // before the widget is handed over.
  scroll->setWidget(body);
}

TrustBadge::TrustBadge(bool compact, std::function<void()> onTap, InsightsModel& model,
                       QWidget* parent)
    : QAbstractButton(parent), compact_(compact) {
  setText(qs(S::v4TrustBadge));
  setToolTip(qs(S::v4TrustTitle));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The caller's action replaces opening the sheet; it is not run in addition. The model is
  // captured by reference and must outlive the badge.
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap), &model] {
    if (onTap) {
      onTap();
    } else {
      model.setOpenSheet(QuickSheet::trust);
    }
  });
}

// Font, symbol and padding must match paintEvent, which repeats the same choices. Besides the
// text, the compact width is 9 + 9 + 6 + 9 = 33 and the regular one 12 + 11 + 6 + 12 = 41.
QSize TrustBadge::sizeHint() const {
  QFontMetrics fm(K::systemFont(compact_ ? 11 : 13, QFont::DemiBold, true));
  int symbol = compact_ ? 9 : 11;
  int padX = compact_ ? 9 : 12;
  int padY = compact_ ? 4 : 7;
  return {padX + symbol + 6 + fm.horizontalAdvance(text()) + padX, padY + fm.height() + padY};
}

void TrustBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  int symbol = compact_ ? 9 : 11;
  int padX = compact_ ? 9 : 12;
  QPixmap pm =
      surfaces::surfaceSymbol("lock", K::colour(KP::accent, this), symbol, devicePixelRatioF());
  if (!pm.isNull()) {
    // On a dense screen the pixmap holds more pixels than its logical size, so centring uses the
    // device-independent height.
    p.drawPixmap(QPointF(padX, (height() - pm.deviceIndependentSize().height()) / 2), pm);
  }
  p.setFont(K::systemFont(compact_ ? 11 : 13, QFont::DemiBold, true));
  p.setPen(K::colour(KP::text, this, 0.85));
  // Text starts after the padding, symbol and gap: at 24 when compact, at 29 otherwise. It keeps
  // that place even if the symbol could not be loaded.
  p.drawText(rect().adjusted(padX + symbol + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  K::strokeRoundedInside(p, rect(), 8, K::colour(KP::cardStroke, this), 1);
}

}  // namespace KestroveViews
