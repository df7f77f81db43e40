/*
 * Builds a page for trying out a shell command, a file read or a tool call and seeing the outcome.
 * Data moves in a ring: an edit or a chip press writes to the store, the store emits changed, and
 * sync() copies the store's state back into the widgets. The constructor therefore builds the
 * widgets first, then connects the signal, then calls sync() once for the starting state. The
 * three input boxes exist all the time and sync() shows the one for the chosen kind, while the
 * result area is emptied on every sync() and refilled when there is a decision.
 */
#include <QPointer>
#include <QVBoxLayout>

#include "ExpertKit.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/PlansCards.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
using expert::qs;
using KestroveKit::TextStyle;

CheckView::CheckView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  const expert::PageFrame frame = expert::pageFrame(this, qs(UI::navCheck), "checkmark.square");
  QVBoxLayout* column = frame.column;
  QWidget* page = frame.page;
  // QPointer turns null when the store is destroyed, so a press or edit delivered after that does
  // nothing instead of reaching a dead object.
  QPointer<KestroveBar::KestroveStore> guard(&store);

  column->addWidget(new KestroveKit::WhyLine(qs(UI::checkWhy), page));
  auto* kinds = new QHBoxLayout;
  kinds->setSpacing(6);
  // sync() picks a chip by the numeric value of its kind, so this list must follow the enum's
  // values; a chip pushed out of order would light up for another kind.
  for (P::CheckKind kind : {P::CheckKind::shell, P::CheckKind::read, P::CheckKind::mcp}) {
    auto* chip = expert::chip(
        qs(P::title(kind)), store.checkKind() == kind,
        [guard, kind] {
          if (guard) guard->setCheckKind(kind);
        },
        page);
    kinds_.push_back(chip);
    kinds->addWidget(chip);
  }
  kinds->addStretch(1);
  column->addLayout(kinds);

  auto box = [&](QWidget*& holder) {
    holder = new QWidget(page);
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    column->addWidget(holder);
    return l;
  };
  auto* shellLayout = box(shellBox_);
  shellLayout->addWidget(new KestroveKit::FieldLabel(qs(UI::shellCommand), shellBox_));
  shell_ = expert::field(
      QStringLiteral("cat ~/.ssh/id_rsa"),
      [guard](const std::string& text) {
        if (guard) guard->setCheckShell(text);
      },
      shellBox_);
  shellLayout->addWidget(shell_);
  auto* readLayout = box(readBox_);
  readLayout->addWidget(new KestroveKit::FieldLabel(qs(UI::filePath), readBox_));
  read_ = expert::field(
      QStringLiteral("~/.env"),
      [guard](const std::string& text) {
        if (guard) guard->setCheckRead(text);
      },
      readBox_);
  readLayout->addWidget(read_);
  auto* mcpLayout = box(mcpBox_);
  mcpLayout->addWidget(new KestroveKit::FieldLabel(qs(UI::toolServer), mcpBox_));
  // The store takes the three tool texts in one call, so an edit in one field sends all three.
  // They are read through this when the edit happens, which lets the lambda be made before
  // server_, tool_ and json_ are assigned.
  auto writeMcp = [this, guard](const std::string&) {
    if (guard) {
      guard->setCheckMcp(server_->text().toStdString(), tool_->text().toStdString(),
                         json_->text().toStdString());
    }
  };
  auto* pair = new QHBoxLayout;
  server_ = expert::field(qs(UI::toolServer), writeMcp, mcpBox_);
  tool_ = expert::field(qs(UI::toolName), writeMcp, mcpBox_);
  pair->addWidget(server_);
  pair->addWidget(tool_);
  mcpLayout->addLayout(pair);
  json_ = expert::field(qs(UI::toolDetails), writeMcp, mcpBox_);
  mcpLayout->addWidget(json_);

  run_ = expert::formButton(
      qs(UI::runCheck), "play.fill",
      [guard] {
        if (guard) guard->runCheck();
      },
      page);
  column->addWidget(run_);
  error_ = expert::label(QString(), TextStyle::caption, QFont::Normal, Pal::notProtected, page);
  column->addWidget(error_);
  result_ = expert::holder(page, column);
  column->addStretch(1);

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// isHidden() reads the label's own flag, not whether its page is on screen, so the text is found
// even on a page that was never shown.
QString CheckView::errorText() const { return error_->isHidden() ? QString() : error_->text(); }
QString CheckView::outcomeText() const { return outcome_ ? outcome_->text() : QString(); }

void CheckView::sync() {
  const auto kind = store_.checkKind();
  // Checking one chip unchecks its siblings, and setChecked() does not emit clicked, so the kind
  // is not written back to the store from here.
  kinds_[static_cast<std::size_t>(kind)]->setChecked(true);
  shellBox_->setVisible(kind == P::CheckKind::shell);
  readBox_->setVisible(kind == P::CheckKind::read);
  mcpBox_->setVisible(kind == P::CheckKind::mcp);
  expert::setField(shell_, store_.checkShell());
  expert::setField(read_, store_.checkRead());
  expert::setField(server_, store_.checkMcpServer());
  expert::setField(tool_, store_.checkMcpTool());
  expert::setField(json_, store_.checkMcpJSON());
  run_->setEnabled(!store_.busy());

  const auto& outcome = store_.checkOutcome();
  error_->setVisible(outcome.error.has_value());
  error_->setText(outcome.error ? qs(*outcome.error) : QString());
  expert::clearLayout(result_->layout());
  // The old label has just been scheduled for deletion, so the pointer is dropped before the early
  // return; outcomeText() is then empty while there is no decision.
  outcome_ = nullptr;
  if (!outcome.decision) return;
  const auto& decision = *outcome.decision;
  // Has no parent until the card at the end takes it into its layout and so becomes its owner.
  auto* content = new QWidget;
  auto* c = new QVBoxLayout(content);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(6);
  outcome_ = new KestroveKit::KitLabel(qs(UI::outcome(decision.outcome)),
                                       KestroveKit::systemFont(22, QFont::Bold, true),
                                       outcomeColour(decision.outcome), 1.0, content);
  c->addWidget(outcome_);
  std::optional<std::string_view> rule;
  // Without a rule id this stays empty. When decisionStory() returns nothing, the headline and its
  // reason are left out and reasonUser follows the outcome directly.
  if (decision.ruleId) rule = *decision.ruleId;
  if (auto story = UI::decisionStory(decision.outcome, rule)) {
    c->addWidget(
        expert::label(qs(story->headline), TextStyle::body, QFont::DemiBold, Pal::text, content));
    c->addWidget(new KestroveKit::FieldLabel(qs(UI::whyThisMatters), content));
    c->addWidget(new KestroveKit::WhyLine(qs(story->why), content));
  }
  c->addWidget(new KestroveKit::WhyLine(qs(decision.reasonUser), content));
  auto* advanced = new QWidget;
  auto* a = new QVBoxLayout(advanced);
  a->setContentsMargins(0, 0, 0, 0);
  if (decision.ruleId) {
    a->addWidget(expert::label(qs(*decision.ruleId), TextStyle::caption2, QFont::Normal, Pal::text,
                               advanced));
  }
  c->addWidget(new AdvancedBlock(advanced, content));
  result_->layout()->addWidget(expert::card(content, false, result_));
}

}  // namespace KestroveViews
