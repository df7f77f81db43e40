#include "KestroveViews/FirstRun.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/ViewRegistry.hpp"

namespace KestroveViews {
namespace {

namespace UI = KestroveProtocol::UIStrings;
using KestroveBar::CliOutcome;
using KestroveBar::NotificationAuth;
using KestroveBar::testing::FakeProgram;
using KestroveBar::testing::freshDir;
using KestroveBar::testing::readFile;
using KestroveBar::testing::waitFor;
using KestroveBar::testing::writeFile;

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Saves what a view draws when KESTROVE_VIEW_RENDERS names a folder.
void saveRender(QWidget* widget, const QString& name) {
  const QByteArray dir = qgetenv("KESTROVE_VIEW_RENDERS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  widget->grab().toImage().save(QString::fromLocal8Bit(dir) + "/firstrun-" + name + ".png");
}

class UrlDesktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string&) override {}
  void quit() override {}
  bool openUrl(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex);
    return opened;
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

// A runner whose answers by joined arguments can be held back one key at a time.
struct GatedProgram {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::string> answers;
  std::set<std::string> held;
  std::vector<std::string> runs;

  void hold(const std::string& key) {
    std::lock_guard lock(mutex);
    held.insert(key);
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex);
    held.erase(key);
    cv.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mutex);
    held.clear();
    cv.notify_all();
  }
  std::size_t count(const std::string& key) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), key));
  }
  KestroveBar::CliRunner runner() {
    return [this](const std::vector<std::string>& args) {
      std::string key;
      for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
      std::unique_lock lock(mutex);
      runs.push_back(key);
      cv.wait(lock, [&] { return !held.count(key); });
      CliOutcome out;
      auto it = answers.find(key);
      out.finished = CliOutcome::Finished{0, it == answers.end() ? "" : it->second, ""};
      return out;
    };
  }
};

void drain() {
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

struct PanelFixture {
  GatedProgram program;
  UrlDesktop desktop;
  std::string state = freshDir("firstrun-panel");
  std::atomic<NotificationAuth> auth{NotificationAuth::denied};

  KestroveBar::PermissionsSeams seams() {
    KestroveBar::PermissionsSeams s;
    s.runner = program.runner();
    s.notificationStatus = [this] { return auth.load(); };
    s.desktop = &desktop;
    s.stateDirectory = state;
    s.after = [](QObject*, std::chrono::milliseconds, std::function<void()>) {};
    return s;
  }
  void access(const std::string& appFolders) {
    writeFile(state + "/recorder-access.json", R"({"denied":[],"app_folders":)" + appFolders + "}");
  }
};

using Row = PermissionsPanel::Row;

// The rows follow the command-line answers and the recorder's access report.
TEST(PermissionsPanel, RowsFollowTheStatesRead) {
  struct Case {
    const char* name;
    std::string tracking;
    std::string talk;
    std::string appFolders;
    NotificationAuth auth;
    std::array<const char*, 4> want;  // trailing text of each row
  };
  const std::string running = R"({"installed":true,"state":"running","detail":"watching"})";
  const std::string helper =
      R"({"installed":true,"state":"stopped","detail":"has the helper's access"})";
  const std::vector<Case> cases{
      {"running without helper access",
       running,
       R"({"paired":false,"alerts":false})",
       "[]",
       NotificationAuth::denied,
       {"On", "Allow", "Allow", "Later, in Phone"}},
      {"no tracking but a recorded folder",
       "not json",
       "not json",
       R"(["/Users/a/p"])",
       NotificationAuth::provisional,
       {"Allow", "On", "On", "Later, in Phone"}},
      {"helper access, paired phone",
       helper,
       R"({"paired":true,"alerts":false})",
       "[]",
       NotificationAuth::authorized,
       {"Allow", "On", "On", "On"}},
      {"nothing on",
       "",
       "",
       "[]",
       NotificationAuth::notDetermined,
       {"Allow", "Allow", "Allow", "Later, in Phone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelFixture f;
    f.program.answers["tracking status --json"] = c.tracking;
    f.program.answers["talk status --json"] = c.talk;
    f.access(c.appFolders);
    f.auth = c.auth;
    PermissionsPanel panel(f.seams(), nullptr);
    panel.resize(560, 400);
    panel.show();
    drain();
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(panel.trailingText(static_cast<Row>(r)).toStdString(), c.want[r]) << "row " << r;
    }
    EXPECT_FALSE(panel.buttonEnabled(Row::phone));
  }
}

// The settings page's card offers "Set up" for the phone; the press runs the page's action.
TEST(PermissionsPanel, PhoneRowOffersSetUpOnlyWithAnAction) {
  PanelFixture f;
  int opened = 0;
  PermissionsPanel panel(f.seams(), [&] { ++opened; });
  panel.show();
  drain();
  EXPECT_EQ(panel.trailingText(Row::phone), q(UI::v3PermSetUp));
  panel.press(Row::phone);
  EXPECT_EQ(opened, 1);
}

// Refused notifications: "Allow" opens the app's notification settings instead of asking.
TEST(PermissionsPanel, RefusedNotificationsOpenTheSettings) {
  PanelFixture f;
  f.auth = NotificationAuth::denied;
  PermissionsPanel panel(f.seams(), nullptr);
  panel.show();
  drain();
  panel.press(Row::notifications);
  drain();
  ASSERT_EQ(f.desktop.urls().size(), 1u);
  EXPECT_EQ(f.desktop.urls()[0],
            "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id="
            "com.tessiva.kestrove");
}

// Two grants run together: both rows busy, each clears on its own, and no row turns on
// before a refresh reads it.
TEST(PermissionsPanel, TwoAllowPressesAreBusyTogetherAndClearIndependently) {
  PanelFixture f;
  PermissionsPanel panel(f.seams(), nullptr);
  panel.resize(560, 400);
  panel.show();
  drain();
  f.program.hold("tracking on --json");
  f.program.hold("tracking fda");
  panel.press(Row::tracking);
  panel.press(Row::disk);
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.trailingText(Row::tracking), QStringLiteral("…"));
  EXPECT_EQ(panel.trailingText(Row::disk), QStringLiteral("…"));
  EXPECT_FALSE(panel.buttonEnabled(Row::tracking));
  EXPECT_FALSE(panel.buttonEnabled(Row::disk));
  EXPECT_TRUE(panel.buttonEnabled(Row::notifications));
  saveRender(&panel, "permissions-busy");

  f.program.release("tracking fda");
  ASSERT_TRUE(waitFor([&] { return panel.model().busy() == std::set<std::string>{"track"}; }));
  // The refresh that follows the disk grant has read the states (tracking still off).
  ASSERT_TRUE(waitFor([&] { return f.program.count("talk status --json") >= 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.trailingText(Row::disk), "Allow");
  EXPECT_TRUE(panel.buttonEnabled(Row::disk));
  EXPECT_EQ(panel.trailingText(Row::tracking), QStringLiteral("…"));
  {
    std::lock_guard lock(f.program.mutex);
    f.program.answers["tracking status --json"] =
        R"({"installed":true,"state":"running","detail":"watching"})";
  }
  f.program.release("tracking on --json");
  ASSERT_TRUE(waitFor([&] { return panel.model().busy().empty(); }));
  // The row turns on through the refresh that follows the grant.
  ASSERT_TRUE(waitFor([&] { return panel.trailingText(Row::tracking) == "On"; }));
  f.program.releaseAll();
  drain();
}

// Reads when shown, polls while on screen, stops when hidden.
TEST(PermissionsPanel, PollsOnlyWhileShown) {
  PanelFixture f;
  PermissionsPanel panel(f.seams(), nullptr);
  EXPECT_FALSE(panel.polling());
  panel.show();
  EXPECT_TRUE(panel.polling());
  drain();
  EXPECT_EQ(f.program.count("tracking status --json"), 1u);
  EXPECT_EQ(f.program.count("talk status --json"), 1u);
  panel.hide();
  EXPECT_FALSE(panel.polling());
  panel.show();
  drain();
  EXPECT_EQ(f.program.count("tracking status --json"), 2u);
}

// ---- Views over the store ----

struct StoreFixture {
  std::string home = freshDir("firstrun-store");
  FakeProgram program;
  UrlDesktop desktop;
  std::unique_ptr<KestroveBar::KestroveStore> store;

  explicit StoreFixture(KestroveProtocol::Env::Variables env = {}) {
    env["HOME"] = home;
    env["KESTROVE_NO_AUTOSTART"] = "1";
    env["KESTROVE_STATE_DIR"] = home + "/state";
    KestroveBar::StoreSeams seams;
    seams.env = KestroveProtocol::Env::fixed(env, home);
    seams.runner = program.runner();
    seams.desktop = &desktop;
    seams.timers = false;
    store = std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
    store->refreshDashboard = [](KestroveBar::KestroveStore&) {};
    store->refreshDoctor = [](KestroveBar::KestroveStore&) {};
  }
  std::string settings() { return readFile(store->paths().settingsFile()); }
};

// Consent has one button and no way out; "Connect" records the consent and connects.
TEST(ConsentView, ConnectRecordsConsentAndConnects) {
  StoreFixture f;
  ASSERT_TRUE(f.store->showConnectConsent());
  ConsentView view(*f.store);
  view.resize(720, 520);
  view.show();
  saveRender(&view, "consent");
  auto buttons = view.findChildren<QAbstractButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons[0]->click();
  EXPECT_FALSE(f.store->showConnectConsent());
  EXPECT_NE(f.settings().find("\"connectConsented\":true"), std::string::npos) << f.settings();
  EXPECT_TRUE(f.store->firstLaunchCompleted());
  ASSERT_TRUE(waitFor([&] { return f.program.count() >= 1; }));
  EXPECT_EQ(f.program.runs.back(), (std::vector<std::string>{"connect", "--consent", "--json"}));
}

// With no steps offered, the section is its heading and explanation, plus the advanced card
// when the page asks for it.
TEST(SetupView, ShowsHeadingAndAdvancedCardOnly) {
  StoreFixture f;
  registerView("advanced-protection", [](KestroveBar::KestroveStore&, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName("advanced-card");
    return card;
  });
  SetupView plain(*f.store, false);
  SetupView advanced(*f.store, true);
  for (auto* view : {&plain, &advanced}) {
    for (auto* child : view->findChildren<QWidget*>()) {
      EXPECT_EQ(dynamic_cast<KestroveKit::GoldCard*>(child), nullptr);
    }
    EXPECT_TRUE(view->findChildren<QAbstractButton*>().isEmpty());
    auto labels = view->findChildren<QLabel*>();
    QStringList texts;
    for (auto* l : labels) texts << l->text();
    EXPECT_EQ(texts, (QStringList{q(UI::setupMacLayers), q(UI::setupMacLayersWhy)}));
  }
  EXPECT_EQ(plain.findChild<QWidget*>("advanced-card"), nullptr);
  EXPECT_NE(advanced.findChild<QWidget*>("advanced-card"), nullptr);
  registerView("advanced-protection", nullptr);
}

TEST(Onboarding, StepMapping) {
  struct Case {
    int step;
    OnboardingStep shown;
    int dots;
  };
  for (auto c : {Case{-4, OnboardingStep::meet, 1}, Case{0, OnboardingStep::meet, 1},
                 Case{1, OnboardingStep::meet, 1}, Case{2, OnboardingStep::protect, 2},
                 Case{3, OnboardingStep::done, 3}, Case{7, OnboardingStep::done, 3}}) {
    EXPECT_EQ(onboardingStepFor(c.step), c.shown) << c.step;
    EXPECT_EQ(stepDotsCurrent(c.step), c.dots) << c.step;
  }
  StepDots dots(3);
  EXPECT_EQ(dots.text(), "Step 3 of 3");
  EXPECT_EQ(dots.accessibleName(), "Step 3 of 3");
}

// The greeting: dots at 1, the link out, the risks toggle.
TEST(Onboarding, MeetStepShowsAndTogglesRisks) {
  StoreFixture f;
  OnboardingView view(*f.store);
  view.resize(739, 595);
  view.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(view.shownStep(), OnboardingStep::meet);
  EXPECT_EQ(view.dots()->current(), 1);
  auto* skip = view.findChild<QWidget*>("skip-setup");
  ASSERT_NE(skip, nullptr);
  EXPECT_TRUE(skip->isVisible());
  auto* risks = view.findChild<QWidget*>("risks-media");
  ASSERT_NE(risks, nullptr);
  EXPECT_FALSE(risks->isVisible());
  view.findChild<QAbstractButton*>("risks-toggle")->click();
  EXPECT_TRUE(view.showRisks());
  EXPECT_TRUE(risks->isVisible());
  saveRender(&view, "onboarding-meet-risks");
  // The sparkle layer is still and never takes a click.
  std::vector<KestroveKit::GoldDustLayer*> dust;
  for (auto* child : view.findChildren<QWidget*>()) {
    if (auto* layer = dynamic_cast<KestroveKit::GoldDustLayer*>(child)) dust.push_back(layer);
  }
  ASSERT_EQ(dust.size(), 1u);
  EXPECT_TRUE(dust[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(dust[0]->animating());
}

// "Skip setup" closes the guide for good.
TEST(Onboarding, SkipSetupRecordsFirstLaunch) {
  StoreFixture f;
  ASSERT_TRUE(f.store->showOnboarding());
  OnboardingView view(*f.store);
  view.show();
  static_cast<QAbstractButton*>(view.findChild<QWidget*>("skip-setup"))->click();
  EXPECT_FALSE(f.store->showOnboarding());
  EXPECT_TRUE(f.store->firstLaunchCompleted());
}

TEST(Registry, FirstRunPlacesAreRegistered) {
  StoreFixture f;
  registerFirstRunViews(*f.store);
  for (const char* name : {"onboarding", "consent", "mac-setup", "permissions"}) {
    EXPECT_TRUE(hasView(name)) << name;
  }
  std::unique_ptr<QWidget> panel(makeView("permissions", *f.store, nullptr));
  auto* card = dynamic_cast<PermissionsPanel*>(panel.get());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->trailingText(PermissionsPanel::phone), q(UI::v3PermSetUp));
  card->press(PermissionsPanel::phone);
  EXPECT_EQ(f.store->page(), KestroveProtocol::KestrovePage::phone);
}

}  // namespace
}  // namespace KestroveViews
