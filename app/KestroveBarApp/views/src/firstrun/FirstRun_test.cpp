#include "KestroveViews/FirstRun.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Motion.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveViews/BigButtons.hpp"
#include "KestroveViews/ProductMark.hpp"
#include "KestroveViews/ReceiptCard.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "firstrun/FirstRunParts.hpp"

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
void firstRunSaveRender(QWidget* widget, const QString& name) {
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
  KestroveBar::workerPool().waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

struct PanelFixture {
  GatedProgram program;
  UrlDesktop desktop;
  std::string state = freshDir("firstrun-panel");
  std::atomic<NotificationAuth> auth{NotificationAuth::denied};
  bool mac = true;  // the grants of a macOS desktop, unless a test says otherwise

  KestroveBar::PermissionsSeams seams() {
    KestroveBar::PermissionsSeams s;
    s.runner = program.runner();
    s.notificationStatus = [this] { return auth.load(); };
    s.desktop = &desktop;
    s.stateDirectory = state;
    s.after = [](QObject*, std::chrono::milliseconds, std::function<void()>) {};
    s.macFacilities = mac;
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

// Without the macOS facilities, tracking's password prompt and Full Disk Access are no
// buttons but one plain line; "Allow" for notifications runs nothing of macOS and, with no
// notification service answering, says why nothing changed.
TEST(PermissionsPanel, WithoutMacFacilitiesNoRowRunsAMacTool) {
  PanelFixture f;
  f.mac = false;
  f.auth = NotificationAuth::denied;
  PermissionsPanel panel(f.seams(), nullptr);
  panel.resize(560, 400);
  panel.show();
  drain();
  for (Row row : {Row::tracking, Row::disk}) {
    EXPECT_EQ(panel.trailingText(row), q(UI::notAvailableHere)) << row;
    EXPECT_FALSE(panel.buttonEnabled(row)) << row;
    panel.press(row);
  }
  EXPECT_TRUE(panel.buttonEnabled(Row::notifications));
  EXPECT_TRUE(panel.noteText(Row::notifications).isEmpty());
  panel.press(Row::notifications);
  ASSERT_TRUE(waitFor([&] { return !panel.noteText(Row::notifications).isEmpty(); }));
  EXPECT_EQ(panel.noteText(Row::notifications), q(UI::noNotificationService));
  drain();
  EXPECT_TRUE(f.desktop.urls().empty());
  EXPECT_EQ(f.program.count("tracking on --json"), 0u);
  EXPECT_EQ(f.program.count("tracking fda"), 0u);
  firstRunSaveRender(&panel, "permissions-linux");
  // A notification service that starts answering turns the row on and the note goes.
  f.auth = NotificationAuth::authorized;
  panel.model().refresh();
  ASSERT_TRUE(waitFor([&] { return panel.trailingText(Row::notifications) == "On"; }));
  EXPECT_TRUE(panel.noteText(Row::notifications).isEmpty());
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
  firstRunSaveRender(&panel, "permissions-busy");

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
  std::string home;  // a fresh folder unless the environment names one
  FakeProgram program;
  UrlDesktop desktop;
  std::unique_ptr<KestroveBar::KestroveStore> store;

  explicit StoreFixture(KestroveProtocol::Env::Variables env = {})
      : home(env.count("HOME") ? env["HOME"] : freshDir("firstrun-store")) {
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
  firstRunSaveRender(&view, "consent");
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
  SetupView plain(*f.store, false);
  SetupView advanced(*f.store, true);
  for (auto* view : {&plain, &advanced}) {
    QStringList texts;
    for (auto* l : view->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      texts << l->text();
    }
    EXPECT_EQ(texts, (QStringList{q(UI::setupMacLayers), q(UI::setupMacLayersWhy)}));
    // No step rows: no card and no "Open System Settings" outside the advanced card.
    auto* card = view->findChild<QWidget*>("advanced-protection");
    for (auto* child : view->findChildren<QWidget*>()) {
      if (card && (child == card || card->isAncestorOf(child))) continue;
      EXPECT_EQ(dynamic_cast<KestroveKit::GoldCard*>(child), nullptr);
      EXPECT_EQ(qobject_cast<QAbstractButton*>(child), nullptr);
    }
  }
  EXPECT_EQ(plain.findChild<QWidget*>("advanced-protection"), nullptr);
  EXPECT_NE(advanced.findChild<QWidget*>("advanced-protection"), nullptr);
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
  // With no media files the greeting's slot shows the drawn picture in its 140-pt band, and
  // the risks are told in words rather than by a second copy of the mark.
  QCoreApplication::processEvents();
  EXPECT_EQ(view.findChild<QWidget*>("ask-media")->height(), 140);
  const auto lines = risks->findChildren<QLabel*>("riskLine");
  EXPECT_EQ(lines.size(), 5);
  for (auto* line : lines) EXPECT_TRUE(line->isVisibleTo(risks));
  for (auto* w : risks->findChildren<QWidget*>()) {
    EXPECT_EQ(dynamic_cast<FoilKestrove*>(w), nullptr) << "a second copy of the mark";
  }
  firstRunSaveRender(&view, "onboarding-meet-risks");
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

// ---- The guide over the store ----

CliOutcome exited(int code, std::string out, std::string err) {
  CliOutcome o;
  o.finished = CliOutcome::Finished{code, std::move(out), std::move(err)};
  return o;
}

struct GuideFixture : StoreFixture {
  std::unique_ptr<OnboardingView> view;
  explicit GuideFixture(KestroveProtocol::Env::Variables env = {}) : StoreFixture(std::move(env)) {
    view = std::make_unique<OnboardingView>(*store);
    view->resize(739, 595);
    view->show();
    QCoreApplication::processEvents();
  }
  void answer(const std::string& argv, CliOutcome outcome) {
    std::lock_guard lock(program.mutex);
    program.answers[argv] = std::move(outcome);
  }
  std::vector<std::vector<std::string>> runs() {
    std::lock_guard lock(program.mutex);
    return program.runs;
  }
  bool ran(const std::vector<std::string>& argv) {
    auto all = runs();
    return std::find(all.begin(), all.end(), argv) != all.end();
  }
  // Moves the guide to `step` as the store's own step setter does.
  void goTo(int step) {
    FirstRun::setOnboardingStep(*store, step);
    ASSERT_TRUE(waitFor([&] { return store->onboardingStep() == step; }, 30000))
        << "the store cannot set its onboarding step";
    QCoreApplication::processEvents();
  }
  BigButton* button(const char* name) { return view->findChild<BigButton*>(name); }
  QLabel* labelNamed(const char* name) { return view->findChild<QLabel*>(name); }
  void press(const char* name) {
    auto* b = button(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
  }
};

// Each way the one-step setup can end, as the guide shows it.
TEST(Onboarding, SetupOutcomes) {
  const std::vector<std::string> setup{"setup", "--json", "--no-start"};
  struct Case {
    const char* name;
    CliOutcome outcome;
    OnboardingStep shown;
    const char* protecting;  // nullptr: the line is hidden
    const char* error;       // nullptr: no error line
  };
  const std::vector<Case> cases{
      {"protected apps", exited(0, R"({"protected":["Cursor","Codex","Claude Code"]})", ""),
       OnboardingStep::done, "Protecting Cursor, Codex and Claude Code.", nullptr},
      {"no JSON", exited(0, "set up\n", ""), OnboardingStep::done, nullptr, nullptr},
      {"older program", exited(2, "", "error: unrecognized subcommand 'setup'\n"),
       OnboardingStep::done, nullptr, nullptr},
      {"other failure", exited(1, "", "boom"), OnboardingStep::protect, nullptr,
       UI::v3SetupFailed.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuideFixture f;
    f.answer("setup --json --no-start", c.outcome);
    f.answer("install --claude", exited(0, "", ""));
    f.answer("install --cursor", exited(0, "", ""));
    f.answer("connect --consent --json", exited(0, "{}", ""));
    f.goTo(2);
    f.store->setOnboardingEnabled({"claude", "cursor"});
    f.press("protect-button");
    ASSERT_TRUE(waitFor([&] { return !f.store->busy() && f.ran(setup); }));
    ASSERT_TRUE(waitFor([&] { return f.view->shownStep() == c.shown; }));
    if (c.shown == OnboardingStep::done) {
      auto* line = f.labelNamed("welcome-protecting");
      ASSERT_NE(line, nullptr);
      // The done page shows once its step is reached; on a busy machine a moment later.
      EXPECT_TRUE(waitFor([&] { return line->isVisible() == (c.protecting != nullptr); }));
      if (c.protecting) {
        EXPECT_EQ(line->text().toStdString(), c.protecting);
      }
      EXPECT_EQ(f.view->dots()->current(), 3);
      EXPECT_FALSE(f.view->findChild<QWidget*>("skip-setup")->isVisible());
    } else {
      auto* error = f.labelNamed("welcome-error");
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(error->isVisible());
      EXPECT_EQ(error->text().toStdString(), c.error);
      EXPECT_TRUE(f.button("protect-button")->isEnabled());
      firstRunSaveRender(f.view.get(), "onboarding-protect-failed");
    }
    if (std::string(c.name) == "older program") {
      EXPECT_TRUE(waitFor([&] { return f.ran({"connect", "--consent", "--json"}); }));
      EXPECT_TRUE(f.ran({"install", "--claude"}));
      EXPECT_TRUE(f.ran({"install", "--cursor"}));
      EXPECT_FALSE(f.ran({"install", "--codex"}));
      EXPECT_FALSE(f.store->welcomeError().has_value());
    }
    // Pressing Protect records the consent, not the end of the first run.
    EXPECT_NE(f.settings().find("\"connectConsented\":true"), std::string::npos);
    EXPECT_FALSE(f.store->firstLaunchCompleted());
    drain();
  }
}

// While the setup runs, the protect button reads "Protecting…" and takes no presses.
TEST(Onboarding, ProtectIsDisabledWhileBusy) {
  GuideFixture f;
  f.answer("setup --json --no-start", exited(1, "", "boom"));
  f.goTo(2);
  f.program.hold = true;
  f.press("protect-button");
  QCoreApplication::processEvents();
  ASSERT_TRUE(f.store->busy());
  auto* protect = f.button("protect-button");
  EXPECT_FALSE(protect->isEnabled());
  EXPECT_EQ(protect->text(), q(UI::v3Protecting));
  firstRunSaveRender(f.view.get(), "onboarding-protect-busy");
  f.program.hold = false;
  ASSERT_TRUE(waitFor([&] { return !f.store->busy(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(protect->isEnabled());
  EXPECT_EQ(protect->text(), q(UI::protectMyMac));
  drain();
}

// The protect step lists the app rows by title, or says none were found.
TEST(Onboarding, ProtectStepListsTheApps) {
  using Row = KestroveProtocol::AgentInstallRow;
  GuideFixture f;
  f.goTo(2);
  auto* found = f.labelNamed("apps-found");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text(), q(UI::v3OnboardNone));
  EXPECT_TRUE(f.view->findChildren<QWidget*>(QRegularExpression("^app-row-")).isEmpty());
  firstRunSaveRender(f.view.get(), "onboarding-protect-none");

  f.store->setAgentRows({Row{"claude", "Claude Code", true, false, "", Row::Kind::claude},
                         Row{"cursor", "Cursor", true, false, "", Row::Kind::cursor},
                         Row{"codex", "Codex", false, false, "", Row::Kind::codex},
                         Row{"mcp", "MCP servers", true, false, "", Row::Kind::mcp}});
  ASSERT_TRUE(waitFor([&] { return found->text() == q(UI::v3OnboardBody); }));
  QStringList shown;
  for (auto* row : f.view->findChildren<QWidget*>(QRegularExpression("^app-row-"))) {
    shown << row->accessibleName();
  }
  EXPECT_EQ(shown, (QStringList{"Claude Code", "Cursor"}));
  firstRunSaveRender(f.view.get(), "onboarding-protect");
}

// While the app list is on screen the apps are looked for again, so an app installed meanwhile
// joins the list; off that step, or hidden, nothing is looked for.
TEST(Onboarding, ProtectStepNoticesAnAppInstalledWhileItIsOpen) {
  using Row = KestroveProtocol::AgentInstallRow;
  GuideFixture f;
  const std::string claudeFolder = f.home + "/.claude";
  // The detection as the store's refresh does it: a row for each app whose folder exists.
  f.store->refreshDashboard = [&](KestroveBar::KestroveStore& s) {
    const bool there = std::filesystem::exists(claudeFolder);
    s.setAgentRows({Row{"claude", "Claude Code", there, false, "", Row::Kind::claude}});
  };
  EXPECT_FALSE(f.view->detecting());
  f.goTo(2);
  EXPECT_TRUE(f.view->detecting());
  EXPECT_TRUE(f.view->findChildren<QWidget*>(QRegularExpression("^app-row-")).isEmpty());
  std::filesystem::create_directories(claudeFolder);
  ASSERT_TRUE(waitFor([&] { return f.view->findChild<QWidget*>("app-row-claude") != nullptr; },
                      3 * OnboardingView::kDetectEveryMs + 5000));
  f.view->hide();
  EXPECT_FALSE(f.view->detecting());
  f.view->show();
  EXPECT_TRUE(f.view->detecting());
  f.goTo(3);
  EXPECT_FALSE(f.view->detecting());
}

// A typed name that matches a found app's title apart from case adds no second row.
TEST(Onboarding, ExtraNameMatchingAFoundAppAddsNoRow) {
  using Row = KestroveProtocol::AgentInstallRow;
  GuideFixture f;
  f.store->setAgentRows({Row{"cursor", "Cursor", true, false, "", Row::Kind::cursor}});
  f.store->setOnboardingExtraNames({"cURSOR", "Windsurf"});
  f.goTo(2);
  QStringList shown;
  for (auto* row : f.view->findChildren<QWidget*>(QRegularExpression("^app-row-"))) {
    shown << row->accessibleName();
  }
  EXPECT_EQ(shown, (QStringList{"Cursor", "Windsurf"}));
}

// True when some pixel of the widget's drawing is within a few steps of `want`.
bool drawsColour(QWidget* widget, const QColor& want) {
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) <= 6 && std::abs(c.green() - want.green()) <= 6 &&
          std::abs(c.blue() - want.blue()) <= 6) {
        return true;
      }
    }
  }
  return false;
}

// "Try it" judges reading the SSH key with the real program: a deny shows the pill and the
// reassurance. A program that refuses the arguments shows its message in the pending colour.
TEST(Onboarding, TryItShowsTheVerdictOrTheError) {
  const std::string home = freshDir("firstrun-try");
  const std::string usage = home + "/usage-kestrove";
  writeFile(usage,
            "#!/bin/sh\necho \"$@\" >> \"$0.args\"\n"
            "sleep 0.3\necho \"error: unexpected argument '--shell' found\" >&2\nexit 2\n");
  std::filesystem::permissions(usage, std::filesystem::perms::owner_all);

  {
    GuideFixture f(KestroveProtocol::Env::Variables{{"KESTROVE_BIN", KESTROVE_BIN}});
    f.goTo(7);
    EXPECT_EQ(f.view->shownStep(), OnboardingStep::done);
    // The result line arrives in a window of the smallest size that stays that size: the
    // buttons keep their height without a resize to lay them out again.
    f.view->resize(960, 560);
    QCoreApplication::processEvents();
    f.press("try-button");
    ASSERT_TRUE(waitFor([&] { return !f.store->busy(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return f.view->findChild<QWidget*>("check-pill") != nullptr; }));
    QCoreApplication::processEvents();
    for (const char* name : {"try-button", "done-button"}) {
      EXPECT_GE(f.button(name)->height(), f.button(name)->sizeHint().height()) << name;
    }
    auto* pill = dynamic_cast<DecisionPill*>(f.view->findChild<QWidget*>("check-pill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), q(UI::blocked));
    EXPECT_EQ(f.labelNamed("check-result")->text(), q(UI::v3TryItResult));
    EXPECT_EQ(f.store->checkShell(), "cat ~/.ssh/id_rsa");
    EXPECT_TRUE(f.button("try-button")->isEnabled());
    f.view->resize(739, 900);
    QCoreApplication::processEvents();
    firstRunSaveRender(f.view.get(), "onboarding-done-tried");
    // On a short window the result line takes its room below the buttons, which stay whole.
    f.view->resize(960, 560);
    QCoreApplication::processEvents();
    for (const char* name : {"try-button", "done-button"}) {
      EXPECT_GE(f.button(name)->height(), f.button(name)->sizeHint().height()) << name;
    }
    EXPECT_TRUE(f.labelNamed("check-result")->isVisible());
    firstRunSaveRender(f.view.get(), "onboarding-done-tried-960x560");
  }
  {
    GuideFixture f(KestroveProtocol::Env::Variables{{"KESTROVE_BIN", usage}});
    f.goTo(3);
    f.press("try-button");
    // While the check runs, neither it nor a second one can be started.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.store->busy());
    EXPECT_FALSE(f.button("try-button")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return f.labelNamed("check-error") != nullptr; }, 10000));
    auto* error = f.labelNamed("check-error");
    EXPECT_EQ(error->text(), "error: unexpected argument '--shell' found");
    EXPECT_EQ(f.view->findChild<QWidget*>("check-pill"), nullptr);
    EXPECT_TRUE(
        drawsColour(error, KestroveKit::colour(KestroveKit::KestrovePalette::pending, error)));
    EXPECT_EQ(readFile(usage + ".args"), "check --json --shell cat ~/.ssh/id_rsa\n");
  }
}

// The harness's step rows show the guide at the step the Part maps them to.
TEST(Onboarding, HarnessStepsShowMeetDoneAndProtect) {
  struct Case {
    const char* row;
    OnboardingStep shown;
    int dots;
    const char* render;
  };
  GuideFixture f;
  for (auto c : {Case{"onboarding-step:0", OnboardingStep::meet, 1, "onboarding-step-0"},
                 Case{"onboarding-step:7", OnboardingStep::done, 3, "onboarding-step-7"},
                 Case{"onboarding-step:2", OnboardingStep::protect, 2, "onboarding-step-2"}}) {
    f.store->handleHarnessCommand(c.row);
    ASSERT_TRUE(waitFor([&] { return f.view->shownStep() == c.shown; })) << c.row;
    EXPECT_EQ(f.view->dots()->current(), c.dots) << c.row;
    EXPECT_EQ(f.view->dots()->text(), QString("Step %1 of 3").arg(c.dots));
    firstRunSaveRender(f.view.get(), c.render);
  }
}

// ---- Start-up in the main window ----

// What the main window shows in place of its pages: "onboarding", "consent" or "pages".
std::string mainWindowShows(MainWindowView& window) {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const char* place : {"onboarding", "consent"}) {
    auto* view = window.findChild<QWidget*>(place);
    if (view && view->isVisibleTo(&window)) return place;
  }
  return "pages";
}

// A run of the app: a store over `home` with the environment given, in its main window.
struct AppRun {
  StoreFixture fixture;
  std::unique_ptr<MainWindowView> window;
  explicit AppRun(KestroveProtocol::Env::Variables env) : fixture(std::move(env)) {
    registerFirstRunViews(*fixture.store);
    window = std::make_unique<MainWindowView>(*fixture.store);
    window->resize(960, 640);
    window->show();
  }
  std::string shows() { return mainWindowShows(*window); }
};

// Which first-run screen a new user meets, by the two skip variables; the recorded settings
// decide later starts.
TEST(StartUp, FirstRunScreensFollowTheEnvironment) {
  struct Case {
    const char* name;
    KestroveProtocol::Env::Variables env;
    const char* shows;
  };
  // Skipping onboarding skips the consent as well: neither screen is due then.
  const std::vector<Case> cases{
      {"fresh", {}, "onboarding"},
      {"skip onboarding", {{"KESTROVE_SKIP_ONBOARDING", "1"}}, "pages"},
      {"skip both", {{"KESTROVE_SKIP_ONBOARDING", "1"}, {"KESTROVE_SKIP_CONSENT", "1"}}, "pages"},
      {"skip consent", {{"KESTROVE_SKIP_CONSENT", "1"}}, "onboarding"},
      {"empty value counts as unset", {{"KESTROVE_SKIP_ONBOARDING", ""}}, "onboarding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run(c.env);
    EXPECT_EQ(run.shows(), c.shows);
  }
}

// Skipping the guide leaves the consent screen, which has no way out but "Connect".
TEST(StartUp, SkippingTheGuideShowsTheConsentUntilConnect) {
  AppRun run({});
  ASSERT_EQ(run.shows(), "onboarding");
  auto* skip = run.window->findChild<QAbstractButton*>("skip-setup");
  ASSERT_NE(skip, nullptr);
  skip->click();
  EXPECT_EQ(run.shows(), "consent");
  firstRunSaveRender(run.window.get(), "main-window-consent");
  run.window->findChild<QAbstractButton*>("connect-button")->click();
  EXPECT_EQ(run.shows(), "pages");
  drain();
}

// Protect alone records the consent; a restart then shows the guide again, from the start.
// After Done, a restart shows neither screen.
TEST(StartUp, DoneEndsTheFirstRunForGood) {
  std::string home;
  {
    AppRun run({});
    home = run.fixture.home;
    {
      std::lock_guard lock(run.fixture.program.mutex);
      run.fixture.program.answers["setup --json --no-start"] =
          exited(0, R"({"protected":["Cursor"]})", "");
    }
    ASSERT_EQ(run.shows(), "onboarding");
    run.window->findChild<QAbstractButton*>("next-button")->click();
    ASSERT_TRUE(waitFor([&] { return run.fixture.store->onboardingStep() == 2; }));
    QCoreApplication::processEvents();
    run.window->findChild<QAbstractButton*>("protect-button")->click();
    ASSERT_TRUE(waitFor([&] { return run.fixture.store->onboardingStep() == 3; }));
    drain();
    EXPECT_TRUE(run.fixture.store->settingFlag("connectConsented", false));
    EXPECT_FALSE(run.fixture.store->firstLaunchCompleted());
  }
  {
    AppRun again({{"HOME", home}});
    EXPECT_EQ(again.fixture.home, home);
    EXPECT_EQ(again.shows(), "onboarding");
    EXPECT_EQ(again.fixture.store->onboardingStep(), 1);
    again.fixture.store->setOnboardingStep(3);
    QCoreApplication::processEvents();
    again.window->findChild<QAbstractButton*>("done-button")->click();
    EXPECT_EQ(again.shows(), "pages");
    EXPECT_TRUE(again.fixture.store->firstLaunchCompleted());
    drain();
  }
  AppRun last({{"HOME", home}});
  EXPECT_EQ(last.shows(), "pages");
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
