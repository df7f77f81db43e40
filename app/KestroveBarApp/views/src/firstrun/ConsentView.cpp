// The connect-consent screen and the Mac setup section.
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/MacSetupStatus.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/FirstRun.hpp"
#include "firstrun/FirstRunParts.hpp"

namespace KestroveViews {

namespace P = KestroveProtocol;
namespace UI = KestroveProtocol::UIStrings;
namespace Pal = KestroveKit::KestrovePalette;
using FirstRun::text;

// Lays out a left-aligned column at most 520 wide, ending in the single connect button. The store
// is not kept as a member; only the button's callback refers to it.
ConsentView::ConsentView(KestroveBar::KestroveStore& store, QWidget* parent) : QWidget(parent) {
  setObjectName("consent");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(28, 28, 28, 28);
  auto* column = new QWidget(this);
  column->setMaximumWidth(520);
  outer->addWidget(column, 1, Qt::AlignLeft | Qt::AlignTop);
  outer->addStretch(0);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(FirstRun::foilMark(56, true, column), 0, Qt::AlignLeft);
  auto* title = new KestroveKit::KitLabel(text(UI::connectConsentTitle),
                                          KestroveKit::systemFont(24, QFont::Bold, true), Pal::text,
                                          1.0, column);
  title->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(new KestroveKit::WhyLine(text(UI::connectConsentBody), column));
  KestroveKit::GoldButtonSpec spec;
  spec.title = text(UI::connectConsentAction);
  spec.prominent = true;
  spec.expand = true;
  // The callback holds a reference, so the store must outlive this view. The press only tells the
  // store; nothing here hides the screen, so whatever hosts it has to react to the store's change.
  auto* connectButton = new KestroveKit::GoldButton(
      spec, [&store] { store.acceptConnectConsent(); }, column);
  connectButton->setObjectName("connect-button");
  layout->addWidget(connectButton);
  layout->addWidget(FirstRun::madeInMark(column), 0, Qt::AlignLeft);
  layout->addStretch(1);
}

SetupView::SetupView(KestroveBar::KestroveStore& store, bool showAdvanced, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("mac-setup");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new KestroveKit::FieldLabel(text(UI::setupMacLayers), this));
  layout->addWidget(new KestroveKit::WhyLine(text(UI::setupMacLayersWhy), this));
  // The step rows get a nested layout of their own, so sync() can empty it without touching the
  // heading, the explanation or the advanced card.
  steps_ = new QVBoxLayout;
  steps_->setContentsMargins(0, 0, 0, 0);
  steps_->setSpacing(10);
  layout->addLayout(steps_);
  if (showAdvanced) {
    auto* card = FirstRun::advancedProtectionCard(this);
    card->setObjectName("advanced-protection");
    layout->addWidget(card);
  }
  // Passing this as the context ends the connection when the view is destroyed. The direct sync()
  // call that follows fills the rows without waiting for a first change.
  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

// The rows follow the last probe; they are made again only when it or the offered steps change.
void SetupView::sync() {
  const auto steps = P::availableMacSetupSteps();
  const auto status = store_.macSetup();
  const auto built = property("builtFor").toString();
  // The key joins each step's on flag and raw name in order: a finished step x followed by an open
  // step y gives "1x0y". A step that is added, removed, reordered or switched therefore changes
  // it.
  QString key;
  for (auto step : steps) key += QString::number(P::isOn(step, status)) + text(P::rawValue(step));
  // Changes that leave the steps alone stop here and keep the existing widgets. With no steps
  // offered the layout is empty, so the code runs on, but both loops below have nothing to do.
  if (!steps_->isEmpty() && built == key) return;
  setProperty("builtFor", key);
  // takeAt hands over the layout item, and deleting that item does not delete its widget, so both
  // are deleted. It returns null once the layout is empty, which ends the loop.
  while (auto* item = steps_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (auto step : steps) {
    const bool done = P::isOn(step, status);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new KestroveKit::StatusLine(done, text(P::title(step)), content));
    column->addWidget(new KestroveKit::WhyLine(text(P::why(step)), content));
    if (!done) {
      KestroveKit::GoldButtonSpec spec;
      spec.title = text(UI::openSettings);
      spec.systemName = "arrow.up.forward.app";
      spec.expand = true;
      // The link is copied into a string that the callback captures by value, since the press
      // comes long after this loop has ended.
      const std::string link(P::deepLink(step));
      column->addWidget(new KestroveKit::GoldButton(
          spec, [this, link] { FirstRun::openSetupLink(store_, link); }, content));
    }
    steps_->addWidget(new KestroveKit::GoldCard(done, content, this));
  }
}

}  // namespace KestroveViews
