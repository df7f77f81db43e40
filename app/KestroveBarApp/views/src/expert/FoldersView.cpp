/*
 * Builds two widgets that mirror the store's protection policy: a list of app switches, and a page
 * that embeds this list above editable folder and site rules. Control runs in a loop: a click or
 * an edit calls into the store, and the store's changed signal runs sync(), which redraws from
 * store data. Both constructors connect that signal and then call sync() once for the first fill.
 * The app list and the page hold separate connections, so one signal refreshes each of them on its
 * own.
 */
#include <QPointer>
#include <QVBoxLayout>

#include "ExpertKit.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ExpertPages.hpp"

namespace KestroveViews {

namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
namespace P = KestroveProtocol;
using expert::qs;
using KestroveKit::TextStyle;

// ---- AppsView ----

std::string AppsView::detailFor(const P::ProtectAppRow& row) {
  // The first non-empty source wins: bundle id, then script marker, then command-line name, then
  // the row id. A row with no bundle ids and script markers {"a", "b"} gives "a". Each front() is
  // reached only after its empty() test.
  if (!row.bundleIds.empty()) return row.bundleIds.front();
  if (!row.scriptMarkers.empty()) return row.scriptMarkers.front();
  if (!row.cliNames.empty()) return row.cliNames.front();
  return row.id;
}

AppsView::AppsView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// Has two paths: when the store's rows equal the ones last drawn, the existing switches are kept
// and only set again; otherwise the whole column is rebuilt. An empty list always takes the
// rebuild path, which is how the heading gets drawn when there are no rows.
void AppsView::sync() {
  if (!switches_.empty() && store_.protectApps() == shown_) {
    // Only the switch states can have moved.
    for (std::size_t i = 0; i < shown_.size(); ++i) switches_[i]->setChecked(shown_[i].protect);
    return;
  }
  // The copy is what the next call compares against, so it has to be replaced together with the
  // widgets. switches_ is emptied before the layout, so it keeps no pointers to the old row
  // widgets.
  shown_ = store_.protectApps();
  switches_.clear();
  expert::clearLayout(column_);
  column_->addWidget(new KestroveKit::FieldLabel(qs(UI::protectThisApp), this));
  column_->addWidget(new KestroveKit::WhyLine(qs(UI::protectThisAppWhy), this));
  // QPointer turns null when the store is destroyed, so a switch that outlives the store does
  // nothing when clicked.
  QPointer<KestroveBar::KestroveStore> guard(&store_);
  for (const auto& row : shown_) {
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    // The handler needs its own copy of the id, because row refers into shown_, which the next
    // rebuild overwrites.
    const std::string id = row.id;
    auto* sw = expert::toggle(
        qs(row.displayName),
        [guard, id](bool on) {
          if (guard) guard->setProtect(id, on);
        },
        content);
    sw->setChecked(row.protect);
    line->addWidget(sw, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(expert::label(qs(row.displayName), TextStyle::subheadline, QFont::DemiBold,
                                   Pal::text, content));
    texts->addWidget(new KestroveKit::WhyLine(qs(detailFor(row)), content));
    line->addLayout(texts, 1);
    // Keeps switches_[i] paired with shown_[i]; the short path in sync() indexes both with the
    // same i, so every row must push exactly one switch.
    switches_.push_back(sw);
    column_->addWidget(expert::card(content, false, this));
  }
}

// ---- FoldersView ----

FoldersView::FoldersView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  const expert::PageFrame frame =
      expert::pageFrame(this, qs(UI::navProtection), "folder.badge.minus");
  QVBoxLayout* column = frame.column;
  QWidget* page = frame.page;
  QPointer<KestroveBar::KestroveStore> guard(&store);

  column->addWidget(new KestroveKit::WhyLine(qs(UI::protectionPageWhy), page));
  apps_ = new AppsView(store, page);
  column->addWidget(apps_);
  error_ = expert::label(QString(), TextStyle::caption, QFont::Normal, Pal::notProtected, page);
  column->addWidget(error_);
  column->addWidget(new KestroveKit::FieldLabel(qs(UI::foldersHeading), page));
  column->addWidget(new KestroveKit::WhyLine(qs(UI::foldersWhy), page));
  addFolder_ = expert::formButton(
      qs(UI::addFolder), "folder.badge.plus", [this] { pickFolder(); }, page);
  column->addWidget(addFolder_);
  // An empty container that sync() fills with rule cards, so the rows can be replaced without
  // touching the fixed widgets around them.
  folders_ = expert::holder(page, column);

  column->addWidget(new KestroveKit::FieldLabel(qs(UI::sitesHeading), page));
  column->addWidget(new KestroveKit::WhyLine(qs(UI::sitesWhy), page));
  auto* row = new QHBoxLayout;
  site_ = expert::field(
      qs(UI::sitePlaceholder),
      [guard](const std::string& text) {
        if (guard) guard->setNewDomain(text);
      },
      page);
  row->addWidget(site_, 1);
  addSite_ = expert::formButton(
      qs(UI::addSite), "plus",
      [guard] {
        if (guard) guard->addSite();
      },
      page);
  row->addWidget(addSite_, 1);
  column->addLayout(row);
  sites_ = expert::holder(page, column);
  column->addStretch(1);

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  // Must come last: sync() uses error_, site_, folders_ and sites_ without null checks.
  sync();
}

// Leaves the policy untouched when the store offers no dialogs or when the picker returns no
// folder. The list is not redrawn here; that is left to sync().
void FoldersView::pickFolder() {
  auto* dialogs = store_.dialogs();
  if (!dialogs) return;
  const auto chosen = dialogs->pickFolder(std::string(UI::protectPrompt));
  if (!chosen) return;
  store_.editPolicy([path = *chosen](P::UserPolicyFile& policy) { policy.addFolder(path); });
}

QStringList FoldersView::folderNames() const { return folderNames_; }
QStringList FoldersView::siteNames() const { return siteNames_; }
// Tests the label's own hidden flag and not whether it is on screen, so the text can be read while
// the page itself is not shown.
QString FoldersView::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void FoldersView::sync() {
  const auto& error = store_.policyError();
  error_->setVisible(error.has_value());
  error_->setText(error ? qs(*error) : QString());
  // The store owns the text being entered: the field reports edits through setNewDomain(), and
  // this writes the store's value back into the field.
  expert::setField(site_, store_.newDomain());
  QPointer<KestroveBar::KestroveStore> guard(&store_);
  // Draws one rule list into its holder and records the displayed names in the same pass, so
  // folderNames() and siteNames() match the cards. With no rules it leaves names empty and shows
  // the placeholder text instead. The layout cast is unchecked, so the holder must carry a
  // QVBoxLayout.
  auto fill = [&](QWidget* holder, const std::vector<P::UserRule>& rules, std::string_view empty,
                  std::string_view why, QStringList& names) {
    auto* list = static_cast<QVBoxLayout*>(holder->layout());
    expert::clearLayout(list);
    names.clear();
    if (rules.empty()) {
      list->addWidget(
          expert::label(qs(empty), TextStyle::caption, QFont::Normal, Pal::paused, holder));
      return;
    }
    for (const auto& rule : rules) {
      names << qs(rule.displayName());
      auto* content = new QWidget;
      auto* line = new QHBoxLayout(content);
      line->setContentsMargins(0, 0, 0, 0);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(expert::label(qs(rule.displayName()), TextStyle::caption, QFont::DemiBold,
                                     Pal::text, content));
      // The second line is the rule's first value, or its id when it has no values.
      texts->addWidget(expert::label(qs(rule.values.empty() ? rule.id : rule.values.front()),
                                     TextStyle::caption2, QFont::Normal, Pal::paused, content));
      texts->addWidget(new KestroveKit::WhyLine(qs(why), content));
      line->addLayout(texts, 1);
      KestroveKit::GoldButtonSpec remove;
      remove.title = qs(UI::remove);
      remove.destructive = true;
      // Copied because rule refers to the policy that the click is about to edit.
      const std::string id = rule.id;
      line->addWidget(new KestroveKit::GoldButton(
          remove,
          [guard, id] {
            if (!guard) return;
            guard->editPolicy([id](P::UserPolicyFile& policy) { policy.removeRule(id); });
          },
          content));
      list->addWidget(expert::card(content, false, holder));
    }
  };
  fill(folders_, store_.userPolicy().folders(), UI::noFolders, UI::foldersWhy, folderNames_);
  fill(sites_, store_.userPolicy().sites(), UI::noSites, UI::sitesWhy, siteNames_);
}

}  // namespace KestroveViews
