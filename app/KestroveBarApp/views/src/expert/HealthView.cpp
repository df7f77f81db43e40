/*
 * Draws a health page from the store: a fixed header with a status dot, headline and two buttons,
 * above a scrolling body of app rows, check results and report lines. Every changed signal runs
 * sync(), which empties both layouts and builds them again, so the widgets hold no state of their
 * own between updates. What must survive a rebuild lives in the store or, for the opened list of
 * further apps, in a member flag. Button handlers call back into the store, whose next signal
 * brings the new state to the page. The helpers ahead of the class turn ids, flags and reports
 * into symbols, arguments and text without touching any widget.
 */
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ExpertKit.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "blocks/BlockSymbols.hpp"
#include "settings/SettingsBlocks.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
using expert::qs;
using KestroveKit::TextStyle;

namespace DoctorPage {

// The id is parsed into the enum first; an id that matches no known kind gets the generic "app"
// symbol, as does any value the switch does not list.
std::string agentSymbol(const std::string& id) {
  const auto kind = P::fromRawValue<P::AgentKind>(id);
  if (!kind) return "app";
  switch (*kind) {
    case P::AgentKind::claude:
      return "c.circle.fill";
    case P::AgentKind::cursor:
      return "curlybraces";
    case P::AgentKind::codex:
      return "chevron.left.forwardslash.chevron.right";
    case P::AgentKind::mcp:
      return "server.rack";
    case P::AgentKind::shim:
      return "terminal";
  }
  return "app";
}

// A run in progress always wins, so a second one cannot be started from the button. Otherwise one
// reason is enough: with no app needing a fix but connected false, the result is true.
bool fixAllEnabled(bool fixingAll, bool appsNeedFix, bool connected) {
  if (fixingAll) return false;
  return appsNeedFix || !connected;
}

// Line order is fixed: binary, hooks, policy, audit log, daemon, then recorder and sandbox if the
// report has them. Hooks whose agent is not among the detected rows are left out. With two hooks,
// one of them detected, a sandbox entry and no recorder, the result has 1 + 1 + 3 + 1 = 6 lines.
std::vector<std::string> reportLines(const P::DoctorReport& report,
                                     const std::vector<P::AgentInstallRow>& detected) {
  std::vector<std::string> lines{report.binary.message};
  for (const auto& hook : report.hooks) {
    const bool shown =
        std::any_of(detected.begin(), detected.end(),
                    [&](const P::AgentInstallRow& row) { return row.id == hook.agent; });
    if (shown) lines.push_back(UI::agentName(std::string_view(hook.agent)) + ": " + hook.message);
  }
  lines.push_back(report.policy.message);
  lines.push_back(report.auditLog.message);
  lines.push_back(report.daemon.message);
  if (report.recorder) lines.push_back(report.recorder->message);
  if (report.sandbox) lines.push_back(report.sandbox->message);
  return lines;
}

}  // namespace DoctorPage

namespace {

// The colour is kept in its themed form and resolved against this widget at each paint, so a
// repaint picks up the colour that applies at that moment.
class Dot : public QWidget {
 public:
  Dot(const KestroveKit::Themed& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(10, 10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KestroveKit::colour(colour_, this));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  KestroveKit::Themed colour_;
};

QWidget* smallSpinner(QWidget* parent) {
  QWidget* spinner = settings::spinner(parent);
  spinner->setFixedSize(14, 14);
  return spinner;
}

std::vector<std::string> installArgs(P::AgentInstallRow::Kind kind) {
  switch (kind) {
    case P::AgentInstallRow::Kind::cursor:
      return {"install", "--cursor"};
    case P::AgentInstallRow::Kind::claude:
      return {"install", "--claude"};
    case P::AgentInstallRow::Kind::codex:
      return {"install", "--codex"};
    case P::AgentInstallRow::Kind::mcp:
      return {"install", "--mcp"};
  }
  // Reached only by a kind the switch does not list; the command then covers all agents.
  return {"install", "--all"};
}

}  // namespace

HealthView::HealthView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(18, 18, 18, 18);
  outer->setSpacing(12);
  header_ = new QWidget(this);
  // Passing header_ to the layout's constructor installs it there. sync() casts header_->layout()
  // and body_->layout() to QVBoxLayout unchecked, so both must be in place, with that type, before
  // the first call.
  new QVBoxLayout(header_);
  header_->layout()->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(header_);
  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 24);
  bodyLayout->setSpacing(8);
  // Only the body scrolls; the header sits outside the scroll area and stays in view.
  outer->addWidget(new KestroveKit::FillScroll(body_, this), 1);
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// Starts a check when the page is shown and none has been recorded yet. Once the store has a last
// check time, showing the page again starts nothing. refreshDashboard is a callable that may be
// unset, so it is tested before the call.
void HealthView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!store_.lastHealthCheck() && store_.refreshDashboard) store_.refreshDashboard(store_);
}

// Searches nested children too, so texts inside rows and blocks are included. isHidden() reads
// each label's own flag, so labels count even while the page is off screen.
QStringList HealthView::shownTexts() const {
  QStringList out;
  for (auto* label : findChildren<QLabel*>()) {
    if (!label->isHidden()) out << label->text();
  }
  return out;
}

// Header and body are rebuilt in full on every call. fixAll_, refresh_ and addApp_ are set again
// each time, so a pointer read from them earlier must not be kept across a call.
void HealthView::sync() {
  QPointer<KestroveBar::KestroveStore> guard(&store_);
  // Header.
  expert::clearLayout(header_->layout());
  auto* head = static_cast<QVBoxLayout*>(header_->layout());
  head->setSpacing(10);
  auto* title = new QHBoxLayout;
  title->setSpacing(8);
  // The same two reasons that enable the fix button, so outside a running fix a pending-coloured
  // dot goes with an enabled button.
  const bool attention = !store_.appsNeedingFix().empty() || !store_.connected();
  title->addWidget(new Dot(attention ? Pal::pending : Pal::protectedTick, header_), 0,
                   Qt::AlignVCenter);
  title->addWidget(new KestroveKit::KitLabel(qs(store_.healthHeadline()),
                                             KestroveKit::systemFont(22, QFont::Bold, true),
                                             Pal::text, 1.0, header_),
                   1);
  head->addLayout(title);
  head->addWidget(new KestroveKit::WhyLine(
      qs(UI::checkedLine(store_.lastHealthCheck(), store_.now())), header_));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  KestroveKit::GoldButtonSpec fix;
  fix.title = qs(UI::fixAll);
  // While a fix runs the wrench is dropped, and a spinner is added beside the button further down.
  if (!store_.fixingAll()) fix.systemName = "wrench.fill";
  fix.prominent = true;
  fix.expand = true;
  fix.disabled = !DoctorPage::fixAllEnabled(store_.fixingAll(), !store_.appsNeedingFix().empty(),
                                            store_.connected());
  fixAll_ = new KestroveKit::GoldButton(
      fix,
      [guard] {
        if (guard) guard->fixAll();
      },
      header_);
  buttons->addWidget(fixAll_, 1);
  if (store_.fixingAll()) {
    auto* working = smallSpinner(header_);
    working->setObjectName(QStringLiteral("fixSpinner"));
    buttons->addWidget(working, 0, Qt::AlignVCenter);
  }
  // The refresh button's mark: turning while the check runs, else the arrow.
  QWidget* mark = nullptr;
  if (store_.refreshing()) {
    mark = smallSpinner(header_);
    // This name tells the spinner apart from "fixSpinner", which can be on the page at the same
    // time.
    mark->setObjectName(QStringLiteral("refreshSpinner"));
  } else {
    mark = new KestroveKit::SymbolView("arrow.clockwise", Pal::paused, 12, header_);
    mark->setObjectName(QStringLiteral("refreshImage"));
  }
  auto* refreshRow = new QHBoxLayout;
  refreshRow->setSpacing(6);
  refreshRow->addWidget(mark, 0, Qt::AlignVCenter);
  refresh_ = new KestroveKit::TextButton(
      qs(UI::refresh), KestroveKit::styleFont(TextStyle::caption, QFont::DemiBold), Pal::paused,
      1.0, false,
      [guard] {
        if (guard && guard->refreshDashboard) guard->refreshDashboard(*guard);
      },
      header_);
  // Disabled during a check, so a click cannot start a second one.
  refresh_->setEnabled(!store_.refreshing());
  refreshRow->addWidget(refresh_, 0, Qt::AlignVCenter);
  buttons->addLayout(refreshRow);
  head->addLayout(buttons);

  // Body.
  auto* column = static_cast<QVBoxLayout*>(body_->layout());
  expert::clearLayout(column);
  // Adds one app row to the body. quiet fades it to 0.85 opacity and is used for apps that were
  // not detected. The button's action is fixed when the row is built: installed rows disconnect by
  // kind, others run the install command for that kind. A change of state reaches the button
  // through the next rebuild.
  auto agentRow = [&](const P::AgentInstallRow& row, bool quiet) {
    auto* w = new QWidget(body_);
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(10);
    const double opacity = quiet ? 0.85 : 1.0;
    line->addWidget(
        new blocks::BlockSymbol(DoctorPage::agentSymbol(row.id), Pal::text, 18, opacity, w), 0,
        Qt::AlignVCenter);
    line->addWidget(
        expert::label(qs(row.title), TextStyle::body, QFont::Medium, Pal::text, w, opacity), 1);
    line->addSpacing(8);
    line->addWidget(
        expert::label(row.installed ? qs(UI::connectedFound) : qs(UI::notConnectedTo(row.title)),
                      TextStyle::caption, QFont::Normal,
                      row.installed ? Pal::protectedTick : Pal::pending, w, opacity));
    const auto kind = row.kind;
    auto* button = new KestroveKit::TextButton(
        qs(row.installed ? UI::disconnectApp : UI::connectApp),
        KestroveKit::styleFont(TextStyle::caption, QFont::DemiBold), Pal::text, opacity, false,
        [guard, kind, installed = row.installed] {
          if (!guard) return;
          if (installed) {
            guard->disconnectAgent(kind);
          } else {
            guard->runCli(std::string(UI::installing), installArgs(kind));
          }
        },
        w);
    line->addWidget(button);
    column->addWidget(w);
  };
  // Adds a result row with a mark, a title and a status text. The icon's object name records the
  // outcome as "good" or "bad", so it can be read without comparing symbols.
  auto compactRow = [&](bool ok, std::string_view title, const std::string& status) {
    auto* w = new QWidget(body_);
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    auto* icon = new blocks::BlockSymbol(ok ? "checkmark.circle.fill" : "xmark.circle",
                                         ok ? Pal::protectedTick : Pal::pending, 16, 1.0, w);
    icon->setObjectName(ok ? QStringLiteral("good") : QStringLiteral("bad"));
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(expert::label(qs(title), TextStyle::body, QFont::Medium, Pal::text, w));
    texts->addWidget(expert::label(qs(status), TextStyle::caption, QFont::Normal, Pal::paused, w));
    line->addLayout(texts, 1);
    column->addWidget(w);
  };

  // Kept in a local because the same list is needed again below, to filter the hook lines of the
  // report.
  const auto detected = store_.detectedCodingAgents();
  for (const auto& row : detected) agentRow(row, false);
  const auto& report = store_.doctor();
  const auto& error = store_.doctorError();
  // A report takes precedence over an error: with a report its rows are shown and the error is
  // not, with only an error its text is shown, and with neither the unavailable line appears.
  if (report) {
    // Only the ok status counts as good; every other status gives the "bad" mark and the text for
    // false.
    const bool binaryOk = report->binary.status == P::DoctorStatus::ok;
    compactRow(binaryOk, UI::thisMacApp, std::string(UI::healthBinary(binaryOk)));
    const bool daemonOk = report->daemon.status == P::DoctorStatus::ok;
    compactRow(daemonOk, UI::protectionService, std::string(UI::healthService(daemonOk)));
    // A watched folder the recorder does not record, or only polls, is said with its reason.
    if (report->recorder) compactRow(false, UI::healthRecorder, report->recorder->message);
    // Whether the AI command-line apps run in the sandbox or with the hooks alone.
    if (report->sandbox) {
      compactRow(report->sandbox->status == P::DoctorStatus::ok, UI::healthSandbox,
                 report->sandbox->message);
    }
  } else if (!error) {
    column->addWidget(new KestroveKit::WhyLine(qs(UI::healthUnavailableFile), body_));
  }
  if (error && !report) {
    column->addWidget(
        expert::label(qs(*error), TextStyle::caption, QFont::Normal, Pal::pending, body_));
  }
  // Independent of the report and the error, so the last message can appear beneath either.
  if (const auto& message = store_.lastMessage()) {
    column->addWidget(
        expert::label(qs(*message), TextStyle::caption, QFont::Normal, Pal::paused, body_));
  }
  addApp_ = new KestroveKit::TextLink(
      qs(UI::addAnotherApp),
      [this] {
        showAddAppList_ = !showAddAppList_;
        // sync() clears the column that holds this link, so the rebuild is queued and runs after
        // the click handler has returned. Calling it directly would tear down the link in the
        // middle of its own click. With this as the context object, the queued call is dropped if
        // the view is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { sync(); }, Qt::QueuedConnection);
      },
      body_);
  column->addWidget(addApp_, 0, Qt::AlignLeft);
  // The flag is a member, so an opened list stays open when a store change rebuilds the body.
  if (showAddAppList_) {
    for (const auto& row : store_.undetectedCodingAgents()) agentRow(row, true);
  }
  // makeView() may return null for this name; nothing is added in that case.
  if (QWidget* setup = makeView("mac-setup", store_, body_)) column->addWidget(setup);
  auto* lines = new QWidget;
  auto* l = new QVBoxLayout(lines);
  l->setContentsMargins(0, 0, 0, 0);
  // Without a report the container stays empty, yet the block below is still added.
  if (report) {
    for (const auto& text : DoctorPage::reportLines(*report, detected)) {
      auto* line = expert::label(qs(text), TextStyle::caption2, QFont::Normal, Pal::text, lines);
      // Lets the user select the text with the mouse and copy it.
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      l->addWidget(line);
    }
  }
  column->addWidget(new AdvancedBlock(lines, body_));
  column->addWidget(expert::label(qs(UI::networkNoneBadge), TextStyle::caption2, QFont::DemiBold,
                                  Pal::paused, body_),
                    0, Qt::AlignLeft);
  // Takes up the spare height, so the rows stay packed at the top when the body is taller than its
  // content.
  column->addStretch(1);
}

}  // namespace KestroveViews
