/*
 * Builds a single column of labels and buttons once, then keeps its changing parts in step with
 * the store through sync(). Clicks go to the store, and sync() runs at construction, on the
 * store's changed signal and whenever the page is shown. The uninstall confirmation is driven by a
 * flag in the store rather than by the click itself: askUninstallAll() raises the flag, sync()
 * opens or dismisses the box to match it, and the box's answer either uninstalls or lowers the
 * flag again.
 */
#include "settings/AboutView.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "settings/SettingsBlocks.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using KestroveKit::GoldButton;
using KestroveKit::GoldButtonSpec;
using KestroveKit::styleFont;
using KestroveKit::systemFont;
using KestroveKit::TextStyle;
using settings::qs;

namespace {

// Spec shared by the page's buttons: each expands across the column, and destructive stays false
// unless the caller asks for it, as only the uninstall button does.
GoldButtonSpec wide(std::string_view title, const char* symbol, bool destructive = false) {
  GoldButtonSpec spec;
  spec.title = qs(title);
  spec.systemName = symbol;
  spec.destructive = destructive;
  spec.expand = true;
  return spec;
}

}  // namespace

AboutView::AboutView(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("aboutPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* chrome = new KestroveKit::ScreenChrome(qs(UI::navAbout), "info.circle", this);
  outer->addWidget(chrome);
  QVBoxLayout* column = chrome->contentLayout();
  // The widget that carries the chrome's content layout; the labels and buttons below are parented
  // to it, not to the page itself.
  QWidget* content = column->parentWidget();

  column->addWidget(new FoilKestrove(true, 64, false, content));
  column->addWidget(new BrandLockup(26, true, content));
  column->addWidget(
      new KestroveKit::KitLabel(qs(UI::versionLine(KestroveProtocol::KestrovePaths::fullVersion())),
                                styleFont(TextStyle::body), Pal::text, 1.0, content));
  column->addWidget(new KestroveKit::KitLabel(
      qs(UI::mainTagline), systemFont(16, QFont::Bold, true), Pal::text, 1.0, content));
  column->addWidget(new KestroveKit::WhyLine(qs(UI::supportingTagline), content));
  networkLine_ =
      new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::text, 1.0, content);
  networkLine_->setObjectName(QStringLiteral("networkLine"));
  networkLine_->setWordWrap(true);
  column->addWidget(networkLine_);
  updateLine_ = new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::paused,
                                          1.0, content);
  updateLine_->setObjectName(QStringLiteral("updateCheckMessage"));
  column->addWidget(updateLine_);

  auto* check = new GoldButton(
      wide(UI::checkForUpdates, "arrow.triangle.2.circlepath"),
      [this] { store_.checkForUpdates(); }, content);
  check->setObjectName(QStringLiteral("checkForUpdates"));
  column->addWidget(check);
  auto* guide = new GoldButton(
      wide(UI::openGuide, "book"),
      [this] {
        // The guide's label is created further down, which works because the lambda captures this
        // and reads guideLine_ only on a click. Whatever text openReadme() returns is shown as it
        // is.
        guideLine_->setText(qs(store_.openReadme()));
        guideLine_->show();
      },
      content);
  guide->setObjectName(QStringLiteral("openGuide"));
  column->addWidget(guide);
  guideLine_ = new KestroveKit::KitLabel(QString(), styleFont(TextStyle::caption), Pal::paused, 1.0,
                                         content);
  guideLine_->setObjectName(QStringLiteral("guideMessage"));
  guideLine_->setWordWrap(true);
  // Hidden until the guide button is first pressed, so the empty label takes no room in the
  // column.
  guideLine_->hide();
  column->addWidget(guideLine_);
  auto* install = new GoldButton(
      wide(UI::installCLI, "terminal"), [this] { store_.installCommandLineTool(); }, content);
  install->setObjectName(QStringLiteral("installCli"));
  column->addWidget(install);
  column->addWidget(new KestroveKit::WhyLine(qs(UI::installCLIWhy), content));
  auto* off = new GoldButton(
      wide(UI::uninstallProtection, "trash", true), [this] { askUninstallAll(); }, content);
  off->setObjectName(QStringLiteral("uninstallAll"));
  column->addWidget(off);
  column->addWidget(new KestroveKit::WhyLine(qs(UI::uninstallWhy), content));
  column->addWidget(new AdvancedBlock(new KestroveKit::WhyLine(qs(UI::modelFetchNote)), content));
  column->addSpacing(8);
  column->addWidget(new MadeInJapanMark(content));

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  // Has to come after the labels are made: networkLine_ and updateLine_ have no initial value in
  // the class, and sync() writes to both. If the store's flag is already up, the confirmation
  // opens here.
  sync();
}

AboutView::~AboutView() {
  // Cuts the box's connections to this view, so that closing it during teardown cannot call back
  // into a half-destroyed page. dialog_ is a QPointer and reads as null if the box is already
  // gone.
  if (dialog_) dialog_->disconnect(this);
}

void AboutView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  sync();
}

// Opens nothing itself; the box appears when sync() next runs and finds the flag set.
void AboutView::askUninstallAll() { store_.setConfirmUninstallAll(true); }

void AboutView::sync() {
  // The settings page's updates card writes these switches; About reads the same file.
  const auto online = KestroveProtocol::OnlineSettings::load(
      KestroveProtocol::OnlineSettings::fileURL(store_.seams().env));
  // A build without a release key never connects for updates or safety rules, whatever the
  // switches say: neither could be verified.
  const bool canCheck = store_.canCheckForUpdates();
  // Each switch counts only together with canCheck: with updateCheck on and canCheck false, the
  // line is built from false. The update line below gets the two values separately instead.
  networkLine_->setText(
      qs(UI::networkLine(online.updateCheck && canCheck, online.remoteConfig && canCheck)));
  const std::string& checked = store_.updateCheckMessage();
  // A message from the store's update check takes precedence; the line derived from the switches
  // stands in while that message is empty.
  updateLine_->setText(checked.empty() ? qs(UI::updateCheckLine(online.updateCheck, canCheck))
                                       : qs(checked));
  // The flag was lowered while the box may still be open, so the box is dismissed to match.
  if (!store_.confirmUninstallAll()) {
    if (dialog_) dialog_->reject();
    return;
  }
  // sync() runs often while the box is open; this keeps a second one from being stacked on it.
  if (dialog_) return;
  dialog_ = settings::confirmation(this, "uninstallConfirm", qs(UI::uninstallConfirm),
                                   qs(UI::uninstall), [this](bool yes) {
                                     // Cleared before the store is called: if lowering the flag
                                     // brings sync() back in at once, it finds no box left to
                                     // reject.
                                     dialog_ = nullptr;
                                     if (yes) {
                                       store_.uninstallAll();
                                     } else {
                                       store_.setConfirmUninstallAll(false);
                                     }
                                   });
}

}  // namespace KestroveViews
