/*
 * Builds a column of settings cards over one KestroveStore: the ask timeout and threshold, quiet
 * hours, shortcuts with maintenance actions, and a card on connections and limits. Typing goes out
 * to the store through textEdited handlers, and the store's changed signal comes back through
 * sync(), which rewrites fields, busy buttons and message labels. The card builders have to run
 * before the first sync(), because they create the widgets it dereferences. The connections card
 * takes no part in that loop: its wording is chosen once, while it is built.
 */
#include "settings/ExpertSettings.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "settings/SettingsBlocks.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using KestroveKit::GoldButton;
using KestroveKit::GoldButtonSpec;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;
using KestroveProtocol::KestrovePage;
using settings::qs;

namespace {

QLineEdit* field(const QString& placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setFont(styleFont(TextStyle::body));
  return edit;
}

// Puts `text` into `edit` only when it differs, so typing keeps its cursor.
void showText(QLineEdit* edit, const std::string& text) {
  QString want = qs(text);
  // setText() moves the cursor to the end and drops the undo history, so an equal text is left
  // alone. It emits textChanged but not textEdited, so a refresh from the store never runs the
  // handlers that write back to it.
  if (edit->text() != want) edit->setText(want);
}

// Common starting point for the ordinary buttons here. The spec comes back by value, so a caller
// can adjust its own copy, as waitingCard() does when it sets prominent.
GoldButtonSpec plain(std::string_view title, const char* symbol) {
  GoldButtonSpec spec;
  spec.title = qs(title);
  spec.systemName = symbol;
  spec.expand = true;
  return spec;
}

// A button that shows busy while its work runs: the same button drawn disabled, with a
// spinner beside it.
class BusyButton : public QWidget {
 public:
  BusyButton(GoldButtonSpec spec, std::function<void()> action, QWidget* parent) : QWidget(parent) {
    auto* line = settings::row(8);
    setLayout(line);
    // The idle button is built before spec.disabled is set, and the busy one after it. Swapping
    // these steps would give both the disabled look.
    idle_ = new GoldButton(spec, std::move(action), this);
    spec.disabled = true;
    // The busy twin gets no action: it is there to be seen while the work runs, not to start it
    // again.
    busy_ = new GoldButton(spec, nullptr, this);
    spinner_ = settings::spinner(this);
    line->addWidget(idle_, 1);
    line->addWidget(busy_, 1);
    line->addWidget(spinner_);
    // Runs after the two buttons and the spinner exist, because setBusy() dereferences them. It
    // also hides the busy twin and the spinner from the start.
    setBusy(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Keeps the flag and the three visibilities in step: idle button alone when false, busy button
  // with spinner when true. Repeating the same value changes nothing, so sync() can call it on
  // every store change.
  void setBusy(bool busy) {
    busy_flag_ = busy;
    idle_->setVisible(!busy);
    busy_->setVisible(busy);
    spinner_->setVisible(busy);
  }
  bool busy() const { return busy_flag_; }
  // The clickable button, not its disabled twin, so an object name set through it lands on the
  // widget that takes the click.
  GoldButton* button() const { return idle_; }

 private:
  GoldButton* idle_;
  GoldButton* busy_;
  QWidget* spinner_;
  bool busy_flag_ = false;
};

// Holds the store by reference, so the store has to outlive the view. The widget pointers are
// plain because Qt's parent chain owns the widgets.
class SettingsView : public QWidget {
 public:
  SettingsView(KestroveBar::KestroveStore& store, QWidget* parent)
      : QWidget(parent), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(waitingCard());
    stack->addWidget(quietCard());
    stack->addWidget(toolsCard());
    stack->addWidget(trustCard());
    stack->addWidget(new AdvancedProtectionCard(this));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Passing this as the context object ends the connection when the view is destroyed, so the
    // lambda cannot run on a dead view.
    connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
    // The signal reports only later changes, so the values the store already holds are brought in
    // by hand.
    sync();
  }

  QLineEdit* timeout() const { return timeout_; }

 private:
  // Makes an empty card and hands its inner column back through the reference, so the caller adds
  // rows to column but places the returned frame in the layout. Whatever pointer was passed in is
  // overwritten.
  static QWidget* card(settings::Column*& column) {
    column = new settings::Column(8);
    auto* frame = new KestroveKit::GoldCard(false, column);
    // The card keeps its content at the leading edge; here the content takes the card's width
    // so that its explanations wrap inside it.
    frame->layout()->setAlignment(column, Qt::Alignment());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The wrapped explanations grow taller as the card narrows. Without height-for-width the outer
    // layout would not ask the card for its height at a given width.
    policy.setHeightForWidth(true);
    frame->setSizePolicy(policy);
    return frame;
  }

  QWidget* waitingCard() {
    settings::Column* column = nullptr;
    QWidget* frame = card(column);
    column->add(new KestroveKit::FieldLabel(qs(UI::askTimeout), column));
    timeout_ = field(QStringLiteral("30"), column);
    timeout_->setObjectName(QStringLiteral("askTimeoutField"));
    timeout_->setMaximumWidth(120);
    column->add(timeout_);
    column->add(new KestroveKit::WhyLine(qs(UI::askTimeoutWhy), column));
    column->add(new KestroveKit::FieldLabel(qs(UI::askThreshold), column));
    threshold_ = field(QStringLiteral("0.70"), column);
    threshold_->setObjectName(QStringLiteral("askThresholdField"));
    threshold_->setMaximumWidth(120);
    column->add(threshold_);
    column->add(new KestroveKit::WhyLine(qs(UI::askThresholdWhy), column));
    // Both texts are sent whichever field was edited, so the store gets them as a pair. They go as
    // typed, with no parsing here: a half-typed "0." is passed on as it stands.
    auto edited = [this] {
      store_.setAskTexts(timeout_->text().toStdString(), threshold_->text().toStdString());
    };
    connect(timeout_, &QLineEdit::textEdited, this, edited);
    connect(threshold_, &QLineEdit::textEdited, this, edited);
    GoldButtonSpec save = plain(UI::save, "square.and.arrow.down");
    save.prominent = true;
    // The validation runs off the main thread; the button shows busy until it answers.
    save_ = new BusyButton(
        save, [this] { store_.saveSettings(); }, column);
    // The name goes on the inner idle button here, while toolsCard() names the whole BusyButton
    // for the log check. A lookup by name therefore finds a different kind of widget in each case.
    save_->button()->setObjectName(QStringLiteral("saveSettings"));
    column->add(save_);
    policyError_ = new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption),
                                             Pal::notProtected, 1.0, column);
    policyError_->setObjectName(QStringLiteral("policyError"));
    policyError_->setWordWrap(true);
    column->add(policyError_);
    return frame;
  }

  QWidget* quietCard() {
    settings::Column* column = nullptr;
    QWidget* frame = card(column);
    column->add(new KestroveKit::FieldLabel(qs(UI::quietHours), column));
    column->add(new KestroveKit::WhyLine(qs(UI::quietHoursWhy), column));
    auto* line = settings::row(8);
    start_ = field(qs(UI::quietHoursStart), column);
    end_ = field(qs(UI::quietHoursEnd), column);
    start_->setObjectName(QStringLiteral("quietStartField"));
    end_->setObjectName(QStringLiteral("quietEndField"));
    // The handlers capture only this and read both fields when they run, so editing the start also
    // sends the current end. The enabled state is read from the store and passed back unchanged,
    // so typing a time does not switch quiet hours on or off.
    for (auto* edit : {start_, end_}) {
      edit->setFixedWidth(80);
      line->addWidget(edit);
      connect(edit, &QLineEdit::textEdited, this, [this] {
        store_.setQuietHours(store_.quietHoursEnabled(), start_->text().toStdString(),
                             end_->text().toStdString());
      });
      // Return writes the quiet hours; a time left without Return goes with the next write.
      connect(edit, &QLineEdit::returnPressed, this, [this] { store_.persistNoticePolicy(); });
    }
    line->addStretch(1);
    column->layout()->addLayout(line);
    return frame;
  }

  QWidget* toolsCard() {
    settings::Column* column = nullptr;
    QWidget* frame = card(column);
    // Returns a click handler for one page. The inner lambda copies target, because it runs long
    // after this call has returned.
    auto page = [this](KestrovePage target) { return [this, target] { store_.setPage(target); }; };
    auto* first = settings::row(8);
    first->addWidget(
        new GoldButton(plain(UI::v3DecisionsList, "list.bullet"), page(KestrovePage::log), column));
    first->addWidget(new GoldButton(plain(UI::v3RulesTitle, "checkmark.shield"),
                                    page(KestrovePage::rules), column));
    column->layout()->addLayout(first);
    auto* second = settings::row(8);
    second->addWidget(new GoldButton(plain(UI::v3CheckerTitle, "checkmark.square"),
                                     page(KestrovePage::check), column));
    second->addWidget(new GoldButton(plain(UI::v3HealthTitle, "stethoscope"),
                                     page(KestrovePage::doctor), column));
    column->layout()->addLayout(second);
    // The pages no sidebar entry leads to.
    auto* third = settings::row(8);
    third->addWidget(new GoldButton(plain(UI::navProtection, "folder.badge.minus"),
                                    page(KestrovePage::protection), column));
    third->addWidget(
        new GoldButton(plain(UI::navAbout, "info.circle"), page(KestrovePage::about), column));
    column->layout()->addLayout(third);
    verify_ = new BusyButton(
        plain(UI::logVerify, "checkmark.seal"), [this] { store_.verifyActivityLog(); }, column);
    verify_->setObjectName(QStringLiteral("verifyLog"));
    column->add(verify_);
    verifyMessage_ =
        new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::text, 1.0, column);
    verifyMessage_->setObjectName(QStringLiteral("logVerifyMessage"));
    verifyMessage_->setWordWrap(true);
    // Hidden until a log check has something to say; from then on sync() decides from the store's
    // optional message.
    verifyMessage_->hide();
    column->add(verifyMessage_);
    auto* install = new GoldButton(
        plain(UI::installCLI, "terminal"), [this] { store_.installCommandLineTool(); }, column);
    install->setObjectName(QStringLiteral("installCli"));
    column->add(install);
    auto* rerun = new GoldButton(
        plain(UI::rerunSetup, "sparkles"), [this] { store_.rerunOnboarding(); }, column);
    rerun->setObjectName(QStringLiteral("rerunSetup"));
    column->add(rerun);
    lastMessage_ = new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::paused,
                                             1.0, column);
    lastMessage_->setObjectName(QStringLiteral("lastMessage"));
    lastMessage_->setWordWrap(true);
    column->add(lastMessage_);
    return frame;
  }

  QWidget* trustCard() {
    settings::Column* column = nullptr;
    QWidget* frame = card(column);
    column->add(new KestroveKit::FieldLabel(qs(UI::trustHeading), column));
    column->add(new KestroveKit::KitLabel(qs(UI::dataSentNone),
                                          styleFont(TextStyle::subheadline, QFont::DemiBold),
                                          Pal::protectedTick, 1.0, column));
    // "Never opens a network connection" only while the updates card's switches are both off.
    const auto online = KestroveProtocol::OnlineSettings::load(
        KestroveProtocol::OnlineSettings::fileURL(store_.seams().env));
    // Without a release key neither is fetched: nothing could be verified.
    const bool canCheck = store_.canCheckForUpdates();
    // A switch counts only together with canCheck. With updateCheck on, remoteConfig off and
    // canCheck false, both values are false and the card shows possibleConnectionsFree; with
    // canCheck true, updates is true and networkLine(true, false) supplies the text.
    const bool updates = online.updateCheck && canCheck;
    const bool rules = online.remoteConfig && canCheck;
    column->add(new KestroveKit::WhyLine(
        updates || rules ? qs(UI::networkLine(updates, rules)) : qs(UI::possibleConnectionsFree),
        column));
    column->add(new KestroveKit::FieldLabel(qs(UI::whatICantStop), column));
    column->add(new KestroveKit::WhyLine(qs(UI::whatICantStopBody), column));
    return frame;
  }

  // Rewrites everything from the store's current state without asking what changed, so it can run
  // any number of times. A new widget that mirrors the store needs its line here and has to be
  // created by one of the card builders.
  void sync() {
    showText(timeout_, store_.askTimeoutText());
    showText(threshold_, store_.askThresholdText());
    showText(start_, store_.quietHoursStart());
    showText(end_, store_.quietHoursEnd());
    // Saves are counted, not flagged: with two in flight, the first to finish leaves 1 and the
    // button stays busy until the count reaches 0.
    save_->setBusy(store_.policySavesInFlight() > 0);
    const auto& error = store_.policyError();
    // An absent error both hides the label and empties it, so no old text is left behind and the
    // hidden label takes no room in the card. The two labels below follow the same rule.
    policyError_->setVisible(error.has_value());
    policyError_->setText(error ? qs(*error) : QString());
    verify_->setBusy(store_.verifyingLog());
    const auto& verified = store_.logVerifyMessage();
    verifyMessage_->setVisible(verified.has_value());
    verifyMessage_->setText(verified ? qs(*verified) : QString());
    const auto& last = store_.lastMessage();
    lastMessage_->setVisible(last.has_value());
    lastMessage_->setText(last ? qs(*last) : QString());
  }

  KestroveBar::KestroveStore& store_;
  // Null until the card builders fill them in the constructor; sync() does not test them.
  BusyButton* save_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  QLineEdit* threshold_ = nullptr;
  QLineEdit* start_ = nullptr;
  QLineEdit* end_ = nullptr;
  KestroveKit::KitLabel* policyError_ = nullptr;
  BusyButton* verify_ = nullptr;
  KestroveKit::KitLabel* verifyMessage_ = nullptr;
  KestroveKit::KitLabel* lastMessage_ = nullptr;
};

}  // namespace

// The only way in from outside, since SettingsView is local to this source. The parent owns the
// result; with a null parent the caller does.
QWidget* makeSettingsView(KestroveBar::KestroveStore& store, QWidget* parent) {
  return new SettingsView(store, parent);
}

}  // namespace KestroveViews
