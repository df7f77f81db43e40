/*
 * Builds the safety rules page: a form for a custom rule above a list of active and disabled
 * rules. The store holds the form's values and the catalog. Edits are written to it, and its
 * changed signal runs sync(), which copies the error, the form and the rules back to the widgets.
 * Rows are rebuilt when the catalog differs from shown_, the copy they were made from. Switches
 * and remove buttons go through the store's editPolicy().
 */
#include <QComboBox>
#include <QPointer>
#include <QVBoxLayout>

#include "ExpertKit.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ExpertPages.hpp"
#include "KestroveViews/PlansCards.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using expert::qs;
using KestroveKit::TextStyle;
using MatchKind = KestroveProtocol::UserRule::MatchKind;

// The order of the tests matters. A disabled rule gets a switch in the off position even if it is
// critical, so it can be turned on again. Among active rules, critical is tested before the user
// layer, but addRow gives an active user rule its remove button before it looks at this result.
RulesView::Control RulesView::controlFor(const KestroveProtocol::CatalogRule& rule,
                                         bool inActiveList) {
  if (!inActiveList) return Control::switchOff;
  if (rule.severity == "critical") return Control::alwaysOn;
  if (rule.layer == "user") return Control::none;
  return Control::switchOn;
}

RulesView::RulesView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  const expert::PageFrame frame = expert::pageFrame(this, qs(UI::safetyRules), "checkmark.shield");
  QVBoxLayout* column = frame.column;
  QWidget* page = frame.page;

  column->addWidget(new KestroveKit::WhyLine(qs(UI::rulesWhy), page));
  error_ = expert::label(QString(), TextStyle::caption, QFont::Normal, Pal::notProtected, page);
  column->addWidget(error_);

  // The custom rule form.
  auto* form = new QWidget;
  auto* f = new QVBoxLayout(form);
  f->setContentsMargins(0, 0, 0, 0);
  f->setSpacing(6);
  f->addWidget(new KestroveKit::FieldLabel(qs(UI::addCustomRule), form));
  f->addWidget(new KestroveKit::WhyLine(qs(UI::addCustomRuleWhy), form));
  QPointer<KestroveBar::KestroveStore> guard(&store);
  // Every edit writes the whole form back to the store.
  auto writeBack = [this, guard] {
    if (!guard) return;
    // The index of the first checked chip, or 0 for the program kind when none is checked.
    const int kind = [this] {
      for (std::size_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i]->isChecked()) return static_cast<int>(i);
      }
      return 0;
    }();
    // Must follow the order in which the chips are created below and the indexes in sync(): 0
    // program, 1 paths, 2 raw.
    static const MatchKind kindOrder[] = {MatchKind::program, MatchKind::paths, MatchKind::raw};
    // This reads the form widgets through this, so it must not run before they have all been
    // created. The severity has no field in the form, so the store's own value is passed back
    // unchanged.
    guard->setCustomRule(name_->text().toStdString(), what_->text().toStdString(), kindOrder[kind],
                         value_->text().toStdString(),
                         decision_->currentData().toString().toStdString(),
                         guard->customSeverity());
  };
  auto names = new QHBoxLayout;
  name_ = expert::field(
      qs(UI::ruleNamePlaceholder), [writeBack](const std::string&) { writeBack(); }, form);
  what_ = expert::field(
      qs(UI::ruleWhatPlaceholder), [writeBack](const std::string&) { writeBack(); }, form);
  names->addWidget(name_);
  names->addWidget(what_);
  f->addLayout(names);
  auto* match = new QHBoxLayout;
  int index = 0;
  for (auto title : {UI::matchProgram, UI::matchPath, UI::matchRaw}) {
    auto* chip = expert::chip(qs(title), index == 0, writeBack, form);
    kinds_.push_back(chip);
    match->addWidget(chip);
    ++index;
  }
  value_ = expert::field(
      QString(), [writeBack](const std::string&) { writeBack(); }, form);
  match->addWidget(value_, 1);
  f->addLayout(match);
  auto* decide = new QHBoxLayout;
  // The item data holds the policy word and the text what the person reads. writeBack sends the
  // data and sync() searches by it, so the labels can be reworded freely.
  decision_ = new QComboBox(form);
  decision_->addItem(qs(UI::blocked), QStringLiteral("deny"));
  decision_->addItem(qs(UI::askedYou), QStringLiteral("ask"));
  decision_->addItem(qs(UI::allowed), QStringLiteral("allow"));
  // activated fires when a person picks an item, not when sync() calls setCurrentIndex(), so a
  // refresh is not written back as an edit.
  connect(decision_, &QComboBox::activated, this, [writeBack] { writeBack(); });
  decide->addWidget(decision_);
  // Adding takes no arguments: writeBack has already put the form's values in the store.
  add_ = expert::formButton(
      qs(UI::addRule), "plus",
      [guard] {
        if (guard) guard->addCustomRule();
      },
      form);
  decide->addWidget(add_, 1);
  f->addLayout(decide);
  column->addWidget(expert::card(form, false, page));

  rows_ = new QWidget(page);
  auto* rowsLayout = new QVBoxLayout(rows_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(8);
  column->addWidget(rows_);
  column->addStretch(1);

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// Returns null for an unknown id and for rows without a switch, which are the locked critical
// rules and the person's own active rules.
QAbstractButton* RulesView::switchFor(const std::string& id) const {
  for (const auto& [rule, button] : switches_) {
    if (rule == id) return button;
  }
  return nullptr;
}

// isHidden() reflects the label's own hidden state, so the text can be read even while the page
// itself is not on screen.
QString RulesView::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// Counts the rules in shown_, for which rebuildRows() makes one row each: 10 active and 2 disabled
// rules give 12.
int RulesView::rowCount() const {
  return static_cast<int>(shown_.rules.size() + shown_.disabled.size());
}

void RulesView::sync() {
  const auto& error = store_.policyError();
  error_->setVisible(error.has_value());
  error_->setText(error ? qs(*error) : QString());
  expert::setField(name_, store_.customId());
  expert::setField(what_, store_.customDescription());
  expert::setField(value_, store_.customMatchValue());
  const MatchKind kind = store_.customMatchKind();
  // The reverse of kindOrder in the constructor; a kind other than paths or raw selects the first
  // chip.
  const int kindIndex = kind == MatchKind::paths ? 1 : kind == MatchKind::raw ? 2 : 0;
  if (!kinds_[kindIndex]->isChecked()) kinds_[kindIndex]->setChecked(true);
  // findData() gives -1 for a decision that is not in the box, and the present choice is then left
  // alone.
  const int decision = decision_->findData(qs(store_.customDecision()));
  if (decision >= 0 && decision != decision_->currentIndex()) decision_->setCurrentIndex(decision);
  // built_ forces the first build, even when the catalog equals the empty shown_. After that,
  // changes that leave the catalog alone, such as typing in the form, keep the existing row
  // widgets.
  if (!built_ || !(store_.catalog() == shown_)) rebuildRows();
}

void RulesView::rebuildRows() {
  built_ = true;
  shown_ = store_.catalog();
  // Emptied together with the rows, so switchFor() cannot return a button from a row that has been
  // taken away.
  switches_.clear();
  expert::clearLayout(rows_->layout());
  QPointer<KestroveBar::KestroveStore> guard(&store_);
  auto addRow = [&](const KestroveProtocol::CatalogRule& rule, bool active) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    const bool own = rule.layer == "user";
    const std::string title = rule.title();
    const std::string why = rule.why();
    texts->addWidget(
        expert::label(qs(title), TextStyle::caption, QFont::DemiBold, Pal::text, content));
    if (!why.empty()) texts->addWidget(new KestroveKit::WhyLine(qs(why), content));
    texts->addWidget(expert::label(qs(UI::outcome(std::string_view(rule.decision))),
                                   TextStyle::caption2, QFont::Normal, Pal::link, content));
    auto* advanced = new QWidget;
    auto* a = new QVBoxLayout(advanced);
    a->setContentsMargins(0, 0, 0, 0);
    a->addWidget(
        expert::label(qs(rule.id), TextStyle::caption2, QFont::Normal, Pal::paused, advanced));
    if (!rule.description.empty()) {
      a->addWidget(expert::label(qs(rule.description), TextStyle::caption2, QFont::Normal,
                                 Pal::paused, advanced));
    }
    texts->addWidget(new AdvancedBlock(advanced, content));
    row->addLayout(texts, 1);
    const Control control = controlFor(rule, active);
    // An active rule of the person's own can be removed, so this comes before the locked label.
    // Once disabled, such a rule falls through to the switch below.
    if (own && active) {
      // Removed through the same checked writer as every other edit of the policy.
      KestroveKit::GoldButtonSpec remove;
      remove.title = qs(UI::remove);
      remove.destructive = true;
      // Copied because rule refers into shown_, which the next rebuild replaces while the click
      // handler may still need the id.
      const std::string id = rule.id;
      auto* button = new KestroveKit::GoldButton(
          remove,
          [guard, id] {
            if (!guard) return;
            guard->editPolicy(
                [id](KestroveProtocol::UserPolicyFile& policy) { policy.removeRule(id); });
          },
          content);
      button->setObjectName("removeRule");
      button->setProperty("ruleId", qs(rule.id));
      row->addWidget(button, 0, Qt::AlignTop);
    } else if (control == Control::alwaysOn) {
      row->addWidget(
          expert::label(qs(UI::locked), TextStyle::caption2, QFont::Normal, Pal::paused, content),
          0, Qt::AlignTop);
    } else if (control != Control::none) {
      // Just switchOn and switchOff get this far: none belongs to active user rules, which the
      // first branch has taken.
      const bool on = control == Control::switchOn;
      const std::string id = rule.id;
      auto* sw = expert::toggle(
          qs(on ? UI::on : UI::off),
          [guard, id](bool nowOn) {
            if (!guard) return;
            guard->editPolicy([id, nowOn](KestroveProtocol::UserPolicyFile& policy) {
              // The policy stores the opposite of the switch: turning it off passes nowOn as false
              // and so sets disabled to true.
              policy.setDisabled(id, !nowOn);
            });
          },
          content);
      sw->setChecked(on);
      switches_.emplace_back(rule.id, sw);
      row->addWidget(sw, 0, Qt::AlignTop);
    }
    rows_->layout()->addWidget(expert::card(content, active, rows_));
  };
  // Active rules come first, then the disabled ones, each in catalog order.
  for (const auto& rule : shown_.rules) addRow(rule, true);
  for (const auto& rule : shown_.disabled) addRow(rule, false);
}

}  // namespace KestroveViews
