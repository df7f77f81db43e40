#include <QPointer>
#include <QVBoxLayout>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
using KestroveKit::styleFont;
using KestroveKit::TextStyle;
using settings::qs;

OnlineSettingsCard::OnlineSettingsCard(KestroveBar::KestroveStore& store, std::string onlineFile,
                                       KestroveProtocol::OnlineSettings settings,
                                       std::optional<std::string> note, QWidget* parent)
    : QWidget(parent),
      store_(store),
      onlineFile_(std::move(onlineFile)),
      settings_(settings),
      note_(std::move(note)) {
  auto* glassLayout = new QVBoxLayout(this);
  glassLayout->setContentsMargins(0, 0, 0, 0);
  auto* glass = new KestroveKit::Glass(12, false, this);
  glassLayout->addWidget(glass);
  auto* column = new QVBoxLayout(glass);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  column->addWidget(new KestroveKit::KitLabel(
      qs(UI::v3OnlineTitle), styleFont(TextStyle::title2, QFont::DemiBold), Pal::text, 1.0, glass));
  settings::RowFonts fonts{styleFont(TextStyle::title3), styleFont(TextStyle::callout), 0};
  // The switch changes on screen at once; the command runs in the background and its result
  // is not shown: the file says what holds the next time the card comes on screen.
  update_ = new settings::SwitchRow(
      qs(UI::v3AutoUpdate), qs(UI::v3AutoUpdateWhy), fonts,
      [this](bool on) {
        set({"update", "--auto", on ? "on" : "off"});
        settings_.updateCheck = on;
      },
      glass);
  remote_ = new settings::SwitchRow(
      qs(UI::v3RemoteRules), qs(UI::v3RemoteRulesWhy), fonts,
      [this](bool on) {
        set({"remote-config", on ? "on" : "off"});
        settings_.remoteConfig = on;
      },
      glass);
  update_->setObjectName(QStringLiteral("updateCheckSwitch"));
  remote_->setObjectName(QStringLiteral("remoteRulesSwitch"));
  column->addWidget(update_);
  column->addWidget(remote_);
  auto* check = new KestroveKit::TextButton(
      qs(UI::v3CheckNow), styleFont(TextStyle::body), Pal::link, 1.0, false, [this] { checkNow(); },
      glass);
  check->setObjectName(QStringLiteral("checkNow"));
  column->addWidget(check, 0, Qt::AlignLeft);
  noteLabel_ =
      new KestroveKit::KitLabel(QString(), styleFont(TextStyle::callout), Pal::text, 1.0, glass);
  noteLabel_->setObjectName(QStringLiteral("updateNote"));
  noteLabel_->setWordWrap(true);
  column->addWidget(noteLabel_);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // About's "Check for updates" and this card's "Check now" are one check, shown in both.
  connect(&store_, &KestroveBar::KestroveStore::changed, this, [this] {
    if (checking_) note_ = store_.updateCheckMessage();
    sync();
  });
  sync();
}

void OnlineSettingsCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reload();
}

void OnlineSettingsCard::reload() {
  settings_ = KestroveProtocol::OnlineSettings::load(onlineFile_);
  sync();
}

void OnlineSettingsCard::sync() {
  // A build without the release key cannot check: the switch is not offered as working, and
  // the card says why in the words About uses.
  const bool canCheck = store_.canCheckForUpdates();
  update_->setEnabled(canCheck);
  update_->setOn(settings_.updateCheck && canCheck);
  // New safety rules are signed with the same key: without it they cannot be trusted either.
  remote_->setEnabled(canCheck);
  remote_->setOn(settings_.remoteConfig && canCheck);
  remote_->setWhy(qs(canCheck ? UI::v3RemoteRulesWhy : UI::noReleaseKeyForRules));
  std::optional<std::string> shown = note_;
  if (!shown && !canCheck) shown = std::string(UI::updateCheckLine(settings_.updateCheck, false));
  noteLabel_->setVisible(shown.has_value());
  noteLabel_->setText(shown ? qs(*shown) : QString());
}

void OnlineSettingsCard::set(std::vector<std::string> arguments) {
  store_.runInBackground(std::move(arguments), nullptr);
}

void OnlineSettingsCard::checkNow() {
  checking_ = true;
  store_.checkForUpdates();
  note_ = store_.updateCheckMessage();
  sync();
}

}  // namespace KestroveViews
