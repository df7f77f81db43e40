#include "settings/SimpleSettings.hpp"

#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "KestroveBar/InsightsModel.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ScreenModel.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Scroll.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/KestroveTheme.hpp"
#include "KestroveViews/PlansCards.hpp"
#include "KestroveProtocol/NoticePolicy.hpp"
#include "KestroveViews/RecentRows.hpp"
#include "KestroveViews/ScreenCard.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "settings/ExpertSettings.hpp"
#include "settings/SettingsBlocks.hpp"
#include "settings/SettingsControls.hpp"

namespace KestroveViews {

namespace Pal = KestroveKit::KestrovePalette;
namespace UI = KestroveProtocol::UIStrings;
namespace Paths = KestroveProtocol::KestrovePaths;
namespace P = KestroveProtocol;
using KestroveKit::styleFont;
using KestroveKit::systemFont;
using KestroveKit::TextStyle;
using settings::qs;

namespace {

constexpr int kGridMinimum = 380;
constexpr int kCardGap = 22;

}  // namespace

// A glass card whose glow follows a state (the protection card glows while protection is on).
// Outside the anonymous namespace: SimpleSettings::ProtectionCard derives from it, and the compiler
// warns when a named class holds a type that only one file can name once that file shares a unit
// with others.
class GlowCard : public QWidget {
 public:
  explicit GlowCard(QWidget* parent) : QWidget(parent) {}
  void setGlow(bool glow) {
    if (glow_ == glow) return;
    glow_ = glow;
    update();
  }
  bool glow() const { return glow_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    KestroveKit::fillRounded(p, rect(), 12,
                             KestroveKit::colour(glow_ ? Pal::goldGlass : Pal::cardFill, this));
    KestroveKit::strokeRoundedInside(
        p, rect(), 12, KestroveKit::colour(glow_ ? Pal::goldEdge : Pal::cardStroke, this),
        glow_ ? 1.6 : 1.2);
  }

 private:
  bool glow_ = false;
};

namespace {

QWidget* glassCard(QWidget* parent, int spacing, QVBoxLayout** column) {
  auto* card = new KestroveKit::Glass(12, false, parent);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(spacing);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  card->setSizePolicy(policy);
  *column = layout;
  return card;
}

// Opens a web address from the build settings; one that is not a valid address opens nothing.
void openLink(KestroveBar::Desktop* desktop, const QUrl& url) {
  if (url.isValid()) desktop->openUrl(url.toString().toStdString());
}

KestroveKit::KitLabel* wrapped(const QString& text, QFont font, const KestroveKit::Themed& colour,
                               double opacity, QWidget* parent) {
  auto* label = new KestroveKit::KitLabel(text, std::move(font), colour, opacity, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- Protection card ----

class SimpleSettings::ProtectionCard : public GlowCard {
 public:
  ProtectionCard(KestroveBar::KestroveStore& store, QWidget* parent)
      : GlowCard(parent), store_(store) {
    setObjectName(QStringLiteral("protectionCard"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(16);
    outer->addWidget(settings::productMark(48, this), 0, Qt::AlignTop);
    auto* column = new settings::Column(10, this);
    protect_ = new settings::SwitchRow(
        qs(UI::v3ProtectSwitch), qs(UI::v3ProtectSwitchWhy),
        {systemFont(17, QFont::Bold, true), systemFont(14), 4},
        [this](bool on) {
          if (on) {
            if (store_.isPaused()) {
              store_.resumeProtection();
            } else {
              store_.startProtection();
            }
          } else {
            store_.stopProtection();
          }
        },
        column);
    protect_->setObjectName(QStringLiteral("protectSwitch"));
    column->add(protect_);
    countdown_ = new KestroveKit::KitLabel(QString(), styleFont(TextStyle::callout), Pal::pending,
                                           1.0, column);
    countdown_->setObjectName(QStringLiteral("pauseCountdown"));
    column->add(countdown_);
    pauseLink_ = new KestroveKit::TextButton(
        qs(UI::v3PauseHour), styleFont(TextStyle::callout, QFont::DemiBold), Pal::link, 1.0, false,
        [this] { store_.setConfirmPause(true); }, column);
    pauseLink_->setObjectName(QStringLiteral("pauseLink"));
    column->add(pauseLink_, Qt::AlignLeft);
    error_ = wrapped(QString(), styleFont(TextStyle::callout), Pal::notProtected, 1.0, column);
    error_->setObjectName(QStringLiteral("setupError"));
    column->add(error_);
    outer->addWidget(column, 1);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void sync() {
    bool paused = store_.isPaused();
    bool on = store_.connected() && !paused;
    setGlow(on);
    protect_->setOn(on);
    protect_->toggle()->setEnabled(!store_.startingProtection() && !store_.busy());
    countdown_->setVisible(paused);
    if (paused) countdown_->setText(qs(UI::pausedRemaining(store_.pauseRemainingSeconds())));
    pauseLink_->setVisible(!paused && on);
    const auto& error = store_.setupError();
    error_->setVisible(error.has_value());
    error_->setText(error ? qs(*error) : QString());
  }

 private:
  KestroveBar::KestroveStore& store_;
  settings::SwitchRow* protect_;
  KestroveKit::KitLabel* countdown_;
  KestroveKit::TextButton* pauseLink_;
  KestroveKit::KitLabel* error_;
};

// ---- Page ----

SimpleSettings::SimpleSettings(KestroveBar::KestroveStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("settingsPage"));
  auto env = KestroveProtocol::Env::process();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  column_ = new settings::Column(kCardGap, nullptr, QMargins(28, 28, 28, 28));
  outer->addWidget(new KestroveKit::FillScroll(column_, this));

  column_->add(new KestroveKit::GoldText(qs(UI::v3Settings), 40, QFont::Bold, column_));

  grid_ = new settings::AdaptiveGrid(kGridMinimum, kCardGap, column_);
  grid_->setObjectName(QStringLiteral("settingsGrid"));
  auto* left = new settings::Column(kCardGap, grid_);
  left->setObjectName(QStringLiteral("settingsLeft"));
  protection_ = new ProtectionCard(store, left);
  left->add(protection_);
  left->add(settings::place("permissions", store, left));
  auto* right = new settings::Column(kCardGap, grid_);
  right->setObjectName(QStringLiteral("settingsRight"));
  right->add(makeAppearanceCard(KestroveTheme::shared(), right));
  right->add(everydayCard());
  right->add(new ScreenSettingsCard(KestroveBar::ScreenModel::shared(), right));
  right->add(privacyCard());
  auto onlineFile = KestroveProtocol::OnlineSettings::fileURL(env);
  right->add(new OnlineSettingsCard(
      store, onlineFile, KestroveProtocol::OnlineSettings::load(onlineFile), std::nullopt, right));
  grid_->addItem(left);
  grid_->addItem(right);
  column_->add(grid_);

  column_->add(new PlansCard(store, column_));
  column_->add(new ClearLogsButton(store, {}, column_));
  auto* expertsButton = new KestroveKit::TextButton(
      qs(UI::v3ForExperts), systemFont(14, QFont::Bold), Pal::link, 1.0, false,
      [this] { toggleExperts(); }, column_);
  expertsButton->setObjectName(QStringLiteral("forExperts"));
  column_->add(expertsButton, Qt::AlignLeft);
  expertsIndex_ = column_->layout()->count();

  QString beta = qs(UI::v4Beta).toLower();
  auto* version = new KestroveKit::KitLabel(
      qs(UI::versionLine(Paths::fullVersion())) + QStringLiteral(" \u00B7 ") + beta,
      styleFont(TextStyle::callout), Pal::paused, 1.0, column_);
  version->setObjectName(QStringLiteral("versionLine"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column_->add(version);
  column_->add(new SimpleFooter(column_));

  connect(&store, &KestroveBar::KestroveStore::changed, this, [this] { sync(); });
  sync();
}

SimpleSettings::~SimpleSettings() {
  if (pauseDialog_) pauseDialog_->disconnect(this);
}

QWidget* SimpleSettings::everydayCard() {
  QVBoxLayout* column = nullptr;
  auto* card = glassCard(nullptr, 12, &column);
  card->setObjectName(QStringLiteral("everydayCard"));
  column->addWidget(new KestroveKit::SectionLabel(qs(UI::v3EverydayTitle).toUpper(), false, card));
  settings::RowFonts fonts{systemFont(15, QFont::DemiBold), systemFont(13), 2};
  startAtLogin_ = new settings::SwitchRow(
      qs(UI::startAtLogin), qs(UI::startAtLoginWhy), fonts,
      [this](bool on) { store_.setStartAtLogin(on); }, card);
  startAtLogin_->setObjectName(QStringLiteral("startAtLoginSwitch"));
  autoProtect_ = new settings::SwitchRow(
      qs(UI::autoProtectNewAgents), qs(UI::autoProtectNewAgentsWhy), fonts,
      [this](bool on) { store_.setAutoProtectNew(on); }, card);
  autoProtect_->setObjectName(QStringLiteral("autoProtectSwitch"));
  // The quiet-hours times typed on the expert page are written with the switch.
  quiet_ = new settings::SwitchRow(
      qs(UI::v3QuietNight), qs(UI::v3QuietNightWhy), fonts,
      [this](bool on) {
        store_.setQuietHours(on, store_.quietHoursStart(), store_.quietHoursEnd());
        store_.persistNoticePolicy();
      },
      card);
  quiet_->setObjectName(QStringLiteral("quietSwitch"));
  column->addWidget(startAtLogin_);
  column->addWidget(autoProtect_);
  column->addWidget(quiet_);
  column->addWidget(new DailySummaryRow(KestroveBar::InsightsModel::shared(), card));
  return card;
}

QString SimpleSettings::shownStateFolder(const std::string& stateFolder, const std::string& home) {
  QString shown = qs(stateFolder);
  std::string trimmedHome = home;
  while (trimmedHome.size() > 1 && trimmedHome.back() == '/') trimmedHome.pop_back();
  if (!trimmedHome.empty() && trimmedHome != "/")
    shown.replace(qs(trimmedHome), QStringLiteral("~"));
  return shown;
}

QWidget* SimpleSettings::privacyCard() {
  auto env = KestroveProtocol::Env::process();
  QVBoxLayout* column = nullptr;
  auto* card = glassCard(nullptr, 10, &column);
  card->setObjectName(QStringLiteral("privacyCard"));
  auto* heading = settings::row(8);
  heading->addWidget(new KestroveKit::SymbolView("lock", Pal::accent, 13, card));
  heading->addWidget(new KestroveKit::KitLabel(
      qs(UI::v4TrustTitle), systemFont(16, QFont::DemiBold), Pal::text, 1.0, card));
  heading->addStretch(1);
  column->addLayout(heading);
  for (auto line : UI::v5PrivacyLines()) {
    column->addWidget(
        wrapped(qs(line) + QStringLiteral("."), systemFont(14), Pal::text, 0.8, card));
  }
  std::string stateFolder = Paths::stateDirectory(env);
  QFont mono = systemFont(11);
  mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::Monospace);
  auto* folder = new KestroveKit::KitLabel(shownStateFolder(stateFolder, Paths::homeDirectory(env)),
                                           mono, Pal::text, 0.6, card);
  folder->setObjectName(QStringLiteral("stateFolder"));
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(folder);
  auto* buttons = settings::row(16);
  auto* finder = new KestroveKit::WordButton(
      qs(UI::showInFolder(UI::macDesktop())), false,
      [this, stateFolder] {
        // A folder that cannot be made is still asked for; the file manager says what it finds.
        (void)Paths::ensureDirectory(stateFolder);
        if (auto* desktop = store_.desktop()) desktop->reveal(stateFolder);
      },
      card);
  finder->setObjectName(QStringLiteral("showInFinder"));
  auto* rules = new KestroveKit::WordButton(
      qs(UI::v4ReadRules), false,
      [this] {
        if (auto* desktop = store_.desktop()) openLink(desktop, TessivaLinks::rules());
      },
      card);
  rules->setObjectName(QStringLiteral("readRules"));
  auto* tarv = new KestroveKit::WordButton(
      qs(UI::v4ReadTarv), false,
      [this] {
        if (auto* desktop = store_.desktop()) openLink(desktop, TessivaLinks::tarv());
      },
      card);
  tarv->setObjectName(QStringLiteral("aboutTarv"));
  buttons->addStretch(1);
  buttons->addWidget(finder);
  buttons->addWidget(rules);
  buttons->addWidget(tarv);
  buttons->addStretch(1);
  column->addLayout(buttons);
  return card;
}

void SimpleSettings::toggleExperts() {
  if (experts_) {
    delete experts_;
    experts_ = nullptr;
  } else {
    experts_ = makeSettingsView(store_, column_);
    experts_->setObjectName(QStringLiteral("expertSettings"));
    column_->layout()->insertWidget(expertsIndex_, experts_);
    experts_->show();
  }
}

void SimpleSettings::sync() {
  protection_->sync();
  startAtLogin_->setOn(store_.startAtLogin());
  autoProtect_->setOn(store_.autoProtectNew());
  quiet_->setOn(store_.quietHoursEnabled());
  // The hours said here are the ones set under For experts, never a fixed pair.
  auto clock = [](const std::string& typed) {
    return P::NoticePolicy::formatClock(P::NoticePolicy::parseClock(typed));
  };
  quiet_->setWhy(
      qs(UI::quietNightWhy(clock(store_.quietHoursStart()), clock(store_.quietHoursEnd()))));
  syncPauseDialog();
}

void SimpleSettings::syncPauseDialog() {
  if (!store_.confirmPause()) {
    if (pauseDialog_) pauseDialog_->reject();
    return;
  }
  if (pauseDialog_) return;
  // Opened without a nested event loop: the answer arrives with the dialog's end.
  pauseDialog_ = settings::confirmation(this, "pauseConfirm", qs(UI::pauseConfirm),
                                        qs(UI::pauseForOneHour), [this](bool yes) {
                                          pauseDialog_ = nullptr;
                                          if (yes) {
                                            store_.confirmPauseForOneHour();
                                          } else if (store_.confirmPause()) {
                                            store_.setConfirmPause(false);
                                          }
                                        });
}

}  // namespace KestroveViews
