/*
 * Drives the settings page, the About page and the updates card the way a person would, pressing
 * buttons and typing in fields found by object name, then checks labels, saved files and the
 * commands that ran. A test first sets the fixture's runner or tweak hook and only then calls
 * makeStore, since the store is built with them. Some tests run the real program named by
 * KESTROVE_BIN, others a scripted runner that records or delays commands. Commands finish on
 * worker threads, so tests wait with waitFor and often call processEvents before they read the
 * widgets.
 */
#include <sys/stat.h>

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <fstream>
#include <thread>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveBar/UserDefaults.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveViews/KestroveTheme.hpp"
#include "KestroveViews/SettingsPages.hpp"
#include "KestroveViews/Surfaces.hpp"
#include "KestroveViews/ViewRegistry.hpp"
#include "settings/AboutView.hpp"
#include "settings/SettingsControls.hpp"
#include "settings/SettingsTestSupport.hpp"
#include "settings/SimpleSettings.hpp"

namespace KestroveViews {
namespace {

using namespace KestroveViews::testing;
using KestroveKit::KitLabel;
using std::chrono::seconds;

// A label that does not exist, one that is hidden and one without text all give an empty string,
// so comparing with an empty string means "nothing is shown". isHidden looks at the label's own
// flag and not at its parents, which lets this work on pages that were never shown.
QString labelText(const QWidget* root, const char* name) {
  auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
  return label && !label->isHidden() ? label->text() : QString();
}

void settingsPress(QWidget* root, const char* name) {
  auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
  // ASSERT_NE returns from this helper only. The calling test is marked as failed but goes on with
  // its next line.
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

// The switch inside a switch row.
KestroveKit::Switch* switchOf(const QWidget* root, const char* row) {
  auto* found = root->findChild<settings::SwitchRow*>(QString::fromLatin1(row));
  return found ? found->toggle() : nullptr;
}

void type(QLineEdit* edit, const QString& text) {
  // QLineEdit emits textEdited only for edits made by the user, not for setText, so the signal is
  // sent by hand for code that listens to typing.
  edit->setText(text);
  emit edit->textEdited(text);
}

// ---- Expert settings: the waiting time and caution level ----

class ExpertSaveTest : public SettingsTest {
 protected:
  // The real program behind a wrapper that refuses every policy while a marker file exists.
  std::unique_ptr<KestroveBar::KestroveStore> realStore() {
    const std::string wrapper = home + "/kestrove";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before chmod and before anything runs it. Only "rules validate" is looked at, and
    // only while the marker file exists; other calls are handed to the real program with their
    // arguments unchanged.
    std::ofstream(wrapper)
        << "#!/bin/sh\n"
           "if [ \"$1\" = rules ] && [ \"$2\" = validate ] && [ -e \"$HOME/refuse\" ]; then\n"
           "  echo 'The policy was refused: the test says no' >&2\n"
           "  exit 1\n"
           "fi\n"
           "exec '" KESTROVE_BIN "' \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    P::Env::Variables vars{{"KESTROVE_BIN", wrapper}, {"HOME", home}};
    // The variables are captured by value because the hook is kept in the fixture and outlives
    // this function's locals. The host's environment is replaced by a fixed one, so commands work
    // in the test's home instead of the real user's.
    tweak = [vars, this](KestroveBar::StoreSeams& seams) {
      P::Host host = P::Host::process();
      host.env = P::Env::fixed(vars, home);
      seams.runner = KestroveBar::cliRunner(host);
    };
    return makeStore(vars);
  }
};

TEST_F(ExpertSaveTest, SaveTableThroughTheFields) {
  auto store = realStore();
  SimpleSettings page(*store);
  page.toggleExperts();
  ASSERT_TRUE(page.experts());
  auto* timeout = child<QLineEdit>(&page, "askTimeoutField");
  auto* threshold = child<QLineEdit>(&page, "askThresholdField");
  const QString waiting = "Waiting time must be a whole number of seconds.";
  const QString number = "The caution level must be a number between 0 and 1.";
  const QString range = "The caution level must be between 0 and 1.";
  struct Row {
    const char* timeout;
    const char* threshold;
    QString error;  // empty: saved
  };
  // The rows cover spaces around a number (" 45 " is saved), both ends of the range (0 and 1 are
  // allowed), and "0,7" and "nan", which count as not being numbers rather than as out of range.
  // With both fields wrong, as in "forty" / "high", the message about the waiting time is the one
  // shown.
  const Row rows[] = {
      {" 45 ", "0.5", {}},   {"45.5", "0.5", waiting},   {"4 5", "0.5", waiting},
      {"", "0.5", waiting},  {"forty", "0.5", waiting},  {"30", "0", {}},
      {"30", "1", {}},       {"30", "1.0", {}},          {"30", "1.01", range},
      {"30", "-0.1", range}, {"30", "0,7", number},      {"30", "high", number},
      {"30", "nan", number}, {"forty", "high", waiting}, {"30", "0.5", {}},
  };
  // All rows share one page and one store, so a good row after a bad one also shows that the old
  // error goes away. The last row saves 30 and 0.5, and the checks after the loop depend on that.
  for (const auto& row : rows) {
    type(timeout, row.timeout);
    type(threshold, row.threshold);
    settingsPress(&page, "saveSettings");
    // The save is followed by a reload that rewrites the fields. Waiting for both keeps that
    // reload from overwriting what the next row types.
    ASSERT_TRUE(waitFor([&] { return !(store->policySavesInFlight() > 0) && !store->refreshing(); },
                        20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(labelText(&page, "policyError"), row.error) << row.timeout << " / " << row.threshold;
    if (row.error.isEmpty()) {
      EXPECT_EQ(labelText(&page, "lastMessage"), "Safety rules saved.");
    }
  }
  EXPECT_EQ(store->userPolicy().askTimeoutSeconds, 30u);
  // The reload after the save shows the merged policy's own form.
  EXPECT_EQ(threshold->text(), "0.50");
  EXPECT_EQ(timeout->text(), "30");
}

TEST_F(ExpertSaveTest, RefusedValidationShowsItsTextAndKeepsTheFile) {
  auto store = realStore();
  SimpleSettings page(*store);
  page.toggleExperts();
  type(child<QLineEdit>(&page, "askTimeoutField"), "45");
  type(child<QLineEdit>(&page, "askThresholdField"), "0.6");
  settingsPress(&page, "saveSettings");
  ASSERT_TRUE(
      waitFor([&] { return !(store->policySavesInFlight() > 0) && !store->refreshing(); }, 20000));
  const std::string policy = P::KestrovePaths::userPolicyURL(P::Env::fixed({{"HOME", home}}, home));
  const std::string before = readFile(policy);
  // The file must have content here; otherwise the comparison at the end would also hold if
  // nothing had ever been saved.
  ASSERT_FALSE(before.empty());

  // From now on the wrapper finds its marker, prints its refusal to stderr and exits with 1. The
  // first save had to come before this to give a policy worth keeping.
  writeFile(home + "/refuse", "");
  type(child<QLineEdit>(&page, "askTimeoutField"), "50");
  settingsPress(&page, "saveSettings");
  // The validation runs on a worker: the page answers at once and shows the button busy.
  EXPECT_TRUE((store->policySavesInFlight() > 0));
  QCoreApplication::processEvents();
  EXPECT_TRUE(child(&page, "saveSettings")->isHidden());
  ASSERT_TRUE(waitFor([&] { return !(store->policySavesInFlight() > 0); }, 20000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(child(&page, "saveSettings")->isHidden());
  EXPECT_TRUE(labelText(&page, "policyError").contains("the test says no"))
      << labelText(&page, "policyError").toStdString();
  EXPECT_EQ(readFile(policy), before);
}

TEST_F(SettingsTest, QuietHoursReturnStoresClampedMinutesAndKeepsOtherKeys) {
  auto store = makeStore();
  // Written before the page is built, so the page starts from an existing file. Neither key is
  // touched by the steps below, and both must survive when the file is rewritten.
  writeFile(store->paths().settingsFile(), R"({"startAtLogin":false,"custom":"kept"})");
  SimpleSettings page(*store);
  page.toggleExperts();
  auto* start = child<QLineEdit>(&page, "quietStartField");
  auto* end = child<QLineEdit>(&page, "quietEndField");
  EXPECT_EQ(start->text(), "22:00");
  // The everyday switch names the hours the expert page holds, not hours of its own.
  auto* quiet = page.findChild<settings::SwitchRow*>(QStringLiteral("quietSwitch"));
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(quiet->why(), "No pop-ups from 22:00 to 08:00. Risky things are still stopped.");
  // An hour and minute beyond the day are clamped to 23:59, which is 23 * 60 + 59 = 1439. The bare
  // "7" typed below is read as 07:00, so 7 * 60 = 420.
  type(start, "25:70");
  emit start->returnPressed();
  type(end, "7");
  emit end->returnPressed();
  auto saved = P::ProtocolJSON::parse(readFile(store->paths().settingsFile()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["quietStartMinutes"], 1439);
  EXPECT_EQ((*saved)["quietEndMinutes"], 420);
  EXPECT_EQ((*saved)["custom"], "kept");
  EXPECT_EQ((*saved)["startAtLogin"], false);

  // The everyday switch writes the times typed on the expert page with it.
  type(start, "21:30");
  // Return was not pressed after 21:30 was typed, so finding 21 * 60 + 30 = 1290 in the file shows
  // that the switch took the text from the field. The end keeps the 07:00 saved before.
  switchOf(&page, "quietSwitch")->click();
  saved = P::ProtocolJSON::parse(readFile(store->paths().settingsFile()));
  EXPECT_EQ((*saved)["quietHoursEnabled"], true);
  EXPECT_EQ((*saved)["quietStartMinutes"], 1290);
  QCoreApplication::processEvents();
  EXPECT_EQ(quiet->why(), "No pop-ups from 21:30 to 07:00. Risky things are still stopped.");
}

TEST_F(SettingsTest, LogCheckRunsOffTheMainThreadAndShowsBusy) {
  // Holds the scripted command open on its worker until the busy state has been checked. It is
  // atomic because the test thread sets it while the worker reads it.
  std::atomic<bool> release{false};
  runner = [&](const std::vector<std::string>& argv) {
    KestroveBar::CliOutcome outcome;
    if (argv == std::vector<std::string>{"log", "verify"}) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      outcome.finished = KestroveBar::CliOutcome::Finished{0, "OK: 12 entries, chain intact\n", ""};
    }
    // Commands other than "log verify" get a default outcome with no finished result.
    return outcome;
  };
  auto store = makeStore();
  SimpleSettings page(*store);
  page.toggleExperts();
  auto* button = page.findChild<QWidget*>("verifyLog");
  ASSERT_NE(button, nullptr);
  button->findChild<QAbstractButton*>()->click();
  QCoreApplication::processEvents();
  // The window still answers while the check runs, and the button shows busy.
  EXPECT_TRUE(store->verifyingLog());
  // The named widget holds two buttons, and the checks rely on their order: first the one to
  // press, then the disabled one that takes its place while the check runs.
  auto buttons = button->findChildren<QAbstractButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_TRUE(buttons[0]->isHidden());
  EXPECT_FALSE(buttons[1]->isHidden());
  EXPECT_FALSE(buttons[1]->isEnabled());
  release = true;
  ASSERT_TRUE(waitFor([&] { return !store->verifyingLog(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(buttons[0]->isHidden());
  // The command's output ended in a newline; the label shows it without.
  EXPECT_EQ(labelText(&page, "logVerifyMessage"), "OK: 12 entries, chain intact");
}

// ---- Settings page ----

TEST_F(SettingsTest, GridHasTwoColumnsFrom782Points) {
  // Two columns need 2 * 380 + 22 = 782 points and three need 3 * 380 + 2 * 22 = 1184, so each
  // limit is tried together with the width one point below it. No items are needed, since the
  // count depends on the width alone.
  settings::AdaptiveGrid grid(380, 22);
  EXPECT_EQ(grid.columnsAt(781), 1);
  EXPECT_EQ(grid.columnsAt(782), 2);
  EXPECT_EQ(grid.columnsAt(1183), 2);
  EXPECT_EQ(grid.columnsAt(1184), 3);

  auto store = makeStore();
  SimpleSettings page(*store);
  page.resize(960, 640);
  // Qt holds back resize events for widgets that are not visible, and the grid places its cards in
  // resizeEvent. Without show() the direct resizes below would move nothing.
  page.show();
  auto* grid2 = page.grid();
  auto* left = child(&page, "settingsLeft");
  auto* right = child(&page, "settingsRight");
  grid2->resize(781, grid2->heightForWidth(781));
  EXPECT_EQ(right->x(), 0);
  EXPECT_GE(right->y(), left->geometry().bottom());
  EXPECT_EQ(right->width(), 781);
  grid2->resize(782, grid2->heightForWidth(782));
  EXPECT_EQ(left->geometry(), QRect(0, 0, 380, left->height()));
  // The second column starts after one card and one gap, 380 + 22 = 402.
  EXPECT_EQ(right->geometry().topLeft(), QPoint(402, 0));
  EXPECT_EQ(right->width(), 380);
}

TEST_F(SettingsTest, CountdownAndPauseLinkFollowTheStore) {
  auto store = makeStore();
  SimpleSettings page(*store);
  page.resize(960, 640);
  // Not connected and not paused: neither the link nor a countdown.
  EXPECT_TRUE(child(&page, "pauseLink")->isHidden());
  EXPECT_TRUE(child(&page, "pauseCountdown")->isHidden());
  EXPECT_FALSE(switchOf(&page, "protectSwitch")->on());

  store->confirmPauseForOneHour();
  const std::pair<int, const char*> rows[] = {{59, "Paused, under a minute left"},
                                              {60, "Paused, 1 min left"},
                                              {119, "Paused, 1 min left"},
                                              {120, "Paused, 2 min left"},
                                              {3599, "Paused, 59 min left"}};
  for (const auto& [left, text] : rows) {
    // The pause lasts 3600 seconds from noon, so `left` seconds remain at noon + (3600 - left);
    // for 119 that is 3481 seconds after noon. Minutes are rounded down, so 119 reads as 1 min and
    // 120 as 2, and below 60 a text without a number is used. tick() then makes the store look at
    // the moved clock.
    clock.set(kNoon + seconds(3600 - left));
    store->tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(labelText(&page, "pauseCountdown"), text) << left;
    EXPECT_TRUE(child(&page, "pauseLink")->isHidden());
  }
}

TEST_F(SettingsTest, PauseConfirmationOpensWithoutBlockingAndAnswersOnce) {
  auto store = makeStore();
  SimpleSettings page(*store);
  page.show();
  // The page opens its dialog because the store's flag changed, not because a button was pressed,
  // and both answers must clear that flag again.
  store->setConfirmPause(true);
  QCoreApplication::processEvents();
  // The dialog is open while this test keeps running: no nested event loop holds it.
  ASSERT_NE(page.pauseDialog(), nullptr);
  EXPECT_TRUE(page.pauseDialog()->isVisible());
  EXPECT_EQ(page.pauseDialog()->text(), "Pause for 1 hour? Waiting requests will be blocked.");
  // The buttons carry the dialog's own name with "Cancel" or "Confirm" added, which is why the
  // other one is called "pauseConfirmConfirm".
  page.pauseDialog()->findChild<QPushButton*>("pauseConfirmCancel")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(store->confirmPause());
  EXPECT_FALSE(store->isPaused());

  // Asking a second time shows that a cancelled question does not block the next one, which must
  // get a dialog of its own.
  store->setConfirmPause(true);
  QCoreApplication::processEvents();
  ASSERT_NE(page.pauseDialog(), nullptr);
  page.pauseDialog()->findChild<QPushButton*>("pauseConfirmConfirm")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(store->confirmPause());
  EXPECT_TRUE(store->isPaused());
  EXPECT_EQ(page.pauseDialog(), nullptr);
}

TEST_F(SettingsTest, PrivacyCardShowsTheStateFolderUnderTheHomeSign) {
  // The home folder here ends in a slash and the shortened path still has exactly one after the
  // tilde. A folder outside home, as in the next check, is shown in full.
  EXPECT_EQ(SimpleSettings::shownStateFolder("/home/me/.local/state/tessiva/kestrove", "/home/me/"),
            "~/.local/state/tessiva/kestrove");
  EXPECT_EQ(SimpleSettings::shownStateFolder("/srv/state", "/home/me"), "/srv/state");
  auto store = makeStore();
  SimpleSettings page(*store);
  EXPECT_EQ(labelText(&page, "stateFolder"), "~/.local/state/tessiva/kestrove");
  EXPECT_TRUE(labelText(&page, "versionLine").startsWith("Version "));
  EXPECT_TRUE(labelText(&page, "versionLine").endsWith(QStringLiteral(" \u00B7 beta")));
}

// Records what the pages ask of the desktop.
class SettingsDesktop final : public KestroveBar::Desktop {
 public:
  void openApplication(const std::string&) override {}
  void reveal(const std::string& path) override { revealed.push_back(path); }
  void quit() override {}
  bool openUrl(const std::string& url) override {
    // The address is recorded even when `opens` is false, so a test can tell an attempt that
    // failed from no attempt at all.
    opened.push_back(url);
    return opens;
  }
  std::vector<std::string> revealed;
  std::vector<std::string> opened;
  bool opens = true;
};

// About's "Open guide" always says what happened: where the guide is when no program on this
// computer opens it, and that it is missing when it is.
TEST_F(SettingsTest, AboutOpenGuideSaysWhatHappened) {
  // Declared before the store, so it is destroyed after it; the seams are given a plain pointer to
  // this object.
  SettingsDesktop desktop;
  desktop.opens = false;
  tweak = [&desktop](KestroveBar::StoreSeams& seams) { seams.desktop = &desktop; };
  auto store = makeStore();
  AboutView about(*store);
  about.resize(739, 595);
  about.show();
  // The guide beside the program, as the app reads it from its working folder here.
  const QString before = QDir::currentPath();
  const std::string folder = home + "/app";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder)));
  settingsPress(&about, "openGuide");
  // The three messages are collected first and compared only after the old working folder is back,
  // because the folder belongs to the whole process and later tests would inherit it.
  const QString missing = labelText(&about, "guideMessage");
  writeFile(folder + "/README.md", "# Guide\n");
  settingsPress(&about, "openGuide");
  const QString unopened = labelText(&about, "guideMessage");
  QCoreApplication::processEvents();
  render(&about, "about-guide-not-opened");
  desktop.opens = true;
  settingsPress(&about, "openGuide");
  const QString opening = labelText(&about, "guideMessage");
  QDir::setCurrent(before);
  // Nothing beside the test program: the first press found no guide and opened nothing.
  EXPECT_EQ(desktop.opened.size(), 2u);
  // The messages name the guide by its resolved path, so the expected path has its symbolic links
  // resolved too. Otherwise a temporary folder reached through a link would not match.
  const std::string file = QDir(QString::fromStdString(folder)).canonicalPath().toStdString();
  EXPECT_TRUE(missing.startsWith("The guide was not found. Looked for it at "))
      << missing.toStdString();
  EXPECT_TRUE(missing.endsWith(QString::fromStdString(" and " + file + "/README.md.")))
      << missing.toStdString();
  EXPECT_EQ(unopened.toStdString(),
            "No program on this computer opened the guide. It is the file " + file + "/README.md.");
  EXPECT_EQ(opening.toStdString(), "Opening the guide: " + file + "/README.md");
  EXPECT_TRUE(child(&about, "guideMessage")->isVisibleTo(&about));
}

TEST_F(SettingsTest, FinderAndWebLinksGoThroughTheDesktop) {
  SettingsDesktop desktop;
  tweak = [&desktop](KestroveBar::StoreSeams& seams) { seams.desktop = &desktop; };
  auto store = makeStore();
  SimpleSettings page(*store);
  const std::string state = home + "/.local/state/tessiva/kestrove";
  // The folder must not exist yet, or finding it after the press would not show that the button
  // made it.
  ASSERT_FALSE(std::filesystem::exists(state));
  settingsPress(&page, "showInFinder");
  EXPECT_TRUE(std::filesystem::is_directory(state)) << "made before it is shown";
  EXPECT_EQ(desktop.revealed, std::vector<std::string>{state});
  settingsPress(&page, "readRules");
  settingsPress(&page, "aboutTarv");
  EXPECT_EQ(desktop.opened,
            (std::vector<std::string>{TessivaLinks::rules().toString().toStdString(),
                                      TessivaLinks::tarv().toString().toStdString()}));
}

// ---- Appearance ----

TEST_F(SettingsTest, ThemeReadsOnlyExactWhiteAndKeepsTheChoice) {
  auto env = P::Env::fixed({{"HOME", home}}, home);
  {
    KestroveTheme theme(env);
    EXPECT_FALSE(theme.white());
  }
  // The stored word has to be exactly "white"; with a capital letter it does not count and the
  // theme stays dark.
  KestroveBar::UserDefaults(env).setText("theme", "White");
  {
    KestroveTheme theme(env);
    EXPECT_FALSE(theme.white());
    // The card works on the theme it is given. Declared after the theme, it is destroyed before
    // it.
    std::unique_ptr<QWidget> card(makeAppearanceCard(theme));
    card->findChild<QAbstractButton*>("themeWhite")->click();
    EXPECT_TRUE(theme.white());
    EXPECT_TRUE(card->findChild<QAbstractButton*>("themeWhite")->isChecked());
    EXPECT_FALSE(card->findChild<QAbstractButton*>("themeDark")->isChecked());
  }
  EXPECT_EQ(KestroveBar::UserDefaults(env).text("theme"), "white");
  // A new theme object on the same environment reads the stored choice afresh, as the next start
  // of the app would.
  KestroveTheme restarted(env);
  EXPECT_TRUE(restarted.white());
  restarted.setWhite(false);
  EXPECT_EQ(KestroveBar::UserDefaults(env).text("theme"), "dark");
  // The look belongs to the whole application, so it is set back to dark for the tests that
  // follow.
  KestroveTheme::applyLook(false);
}

TEST_F(SettingsTest, ChoosingWhiteTurnsEveryOpenWindowLight) {
  auto store = makeStore({{"KESTROVE_SKIP_ONBOARDING", "1"}, {"KESTROVE_SKIP_CONSENT", "1"}});
  // The shared theme outlives single tests, so the dark start is set here rather than assumed.
  KestroveTheme::shared().setWhite(false);
  registerSettingsViews(*store);
  store->setPage(P::KestrovePage::settings);
  // The main window shows the settings page through the registry; a second window (such as
  // the approval window) stands beside it.
  MainWindowView window(*store);
  window.resize(960, 640);
  QWidget other;
  other.resize(200, 100);
  window.show();
  other.show();
  QCoreApplication::processEvents();
  // The page class has no meta-object of its own: find it by name.
  QPointer<SimpleSettings> page =
      static_cast<SimpleSettings*>(window.findChild<QWidget*>("settingsPage"));
  // `page` is a QPointer and turns null if the widget is deleted. The same check further down
  // therefore shows that changing the look kept this page instead of building a new one.
  ASSERT_TRUE(page);
  // Samples one pixel near the top left corner, where the background shows. Lightness runs from 0
  // to 255, so the limits 60 and 200 tell dark from light without fixing exact colours.
  auto lightness = [](QWidget& w) { return w.grab().toImage().pixelColor(3, 3).lightness(); };
  EXPECT_LT(lightness(window), 60);
  EXPECT_LT(lightness(other), 60);
  render(&window, "ui-settings-dark");
  page->findChild<QAbstractButton*>("themeWhite")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(KestroveTheme::shared().white());
  EXPECT_EQ(KestroveKit::appLook(), KestroveKit::Look::light);
  EXPECT_GT(lightness(window), 200);
  EXPECT_GT(lightness(other), 200);
  render(&window, "ui-settings-white");
  page->toggleExperts();
  // Made tall enough for the expert section to be in the picture along with the everyday cards.
  page->setFixedSize(739, 2200);
  render(page, "ui-settings-white-experts");

  ASSERT_TRUE(page);
  page->findChild<QAbstractButton*>("themeDark")->click();
  QCoreApplication::processEvents();
  EXPECT_LT(lightness(window), 60);
  // The views were registered with this test's store, which is about to be destroyed, while the
  // registry lives on. Clearing the names keeps later tests from getting views tied to it.
  for (const char* name : {"settings", "about", "phone"}) registerView(name, nullptr);
}

// ---- Updates card ----

// A build that carries the release key, so the update check can run.
void withReleaseKey(KestroveBar::StoreSeams& seams) { seams.releaseKeyBuiltIn = true; }

TEST_F(SettingsTest, UpdatesCardSwitchesRunTheirCommandsAndCheckNowJoinsBothStreams) {
  tweak = withReleaseKey;
  auto store = makeStore();
  const std::string file = home + "/.config/tessiva/kestrove/online.json";
  OnlineSettingsCard card(*store, file, P::OnlineSettings::load(file));
  card.show();
  // There is no settings file yet, and both settings count as on in that case.
  EXPECT_TRUE(card.settings().updateCheck);
  EXPECT_TRUE(card.settings().remoteConfig);
  EXPECT_TRUE(switchOf(&card, "updateCheckSwitch")->on());
  EXPECT_TRUE(switchOf(&card, "remoteRulesSwitch")->on());

  switchOf(&card, "updateCheckSwitch")->click();
  switchOf(&card, "remoteRulesSwitch")->click();
  EXPECT_FALSE(card.settings().updateCheck);  // at once, before the command ends
  ASSERT_TRUE(waitFor([&] { return program.count() == 2; }));
  {
    std::lock_guard lock(program.mutex);
    // Compared as sets, so the two commands may reach the runner in either order. The lock is
    // needed because the runs are recorded from worker threads.
    std::set<std::vector<std::string>> ran(program.runs.begin(), program.runs.end());
    std::set<std::vector<std::string>> want{{"update", "--auto", "off"}, {"remote-config", "off"}};
    EXPECT_EQ(ran, want);
  }

  // The two texts are the command's standard output and its error output. They are joined in that
  // order with nothing put between them, giving "ab"; in the second round the line break comes
  // from the output itself, and only the one at the very end is dropped.
  program.answer("update", "a", "b");
  card.checkNow();
  EXPECT_EQ(card.note(), "…");
  ASSERT_TRUE(waitFor([&] { return card.note() != "…"; }));
  EXPECT_EQ(card.note(), "ab");
  EXPECT_EQ(labelText(&card, "updateNote"), "ab");
  program.answer("update", "up to date\n", "note\n");
  card.checkNow();
  ASSERT_TRUE(waitFor([&] { return card.note() != "…"; }));
  EXPECT_EQ(card.note(), "up to date\nnote");

  // Coming on screen again reads what the file says.
  writeFile(file, R"({"update_check":false,"remote_config":true})");
  card.hide();
  card.show();
  EXPECT_FALSE(switchOf(&card, "updateCheckSwitch")->on());
  // Both switches were turned off above, so this one coming back on is what proves that the file
  // was read again.
  EXPECT_TRUE(switchOf(&card, "remoteRulesSwitch")->on());
}

TEST_F(SettingsTest, UpdatesCheckWithoutTheProgramSaysItIsMissing) {
  auto store = makeStore();
  OnlineSettingsCard card(*store, home + "/none.json", {});
  card.checkNow();
  ASSERT_TRUE(waitFor([&] { return card.note() != "…"; }));
  EXPECT_EQ(card.note(),
            "Part of Tessiva Kestrove is missing. Please reinstall it from the download.");
}

// ---- About ----

// About's network and update lines read the switches the updates card writes through the real
// program, and About's "Check for updates" runs the program's check and shows its answer.
TEST_F(SettingsTest, AboutSaysWhatTheUpdatesCardSwitchesSay) {
  P::Host host;
  host.env = P::Env::fixed(
      {{"HOME", home}, {"KESTROVE_BIN", KESTROVE_BIN}, {"PATH", "/usr/bin:/bin"}}, home);
  // The runner and the store are given the same program, and the settings path is taken from the
  // store's own environment, so the file the commands write is the one that the card, About and
  // this test read.
  runner = KestroveBar::cliRunner(host);
  tweak = withReleaseKey;
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}, {"PATH", "/usr/bin:/bin"}});
  const std::string file = P::OnlineSettings::fileURL(store->seams().env);
  OnlineSettingsCard card(*store, file, P::OnlineSettings::load(file));
  card.show();
  AboutView about(*store);
  about.resize(739, 595);
  about.show();
  namespace UI = KestroveProtocol::UIStrings;
  auto aboutLines = [&] {
    about.hide();
    about.show();  // coming on screen reads the file again
    return std::pair(labelText(&about, "networkLine"), labelText(&about, "updateCheckMessage"));
  };
  struct Row {
    const char* name;
    bool update;
    bool rules;
  };
  const Row rows[] = {{"both on (no file yet)", true, true},
                      {"update check off", false, true},
                      {"both off", false, false},
                      {"only the update check", true, false}};
  // Each row starts from the state the row before it left, and only a switch that differs is
  // clicked: none in the first row, the update check in the second, the rules in the third, the
  // update check again in the fourth.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (switchOf(&card, "updateCheckSwitch")->on() != row.update) {
      switchOf(&card, "updateCheckSwitch")->click();
    }
    if (switchOf(&card, "remoteRulesSwitch")->on() != row.rules) {
      switchOf(&card, "remoteRulesSwitch")->click();
    }
    // A switch changes at once, before its command ends, so the wait looks at the file instead.
    // About reads that file and would otherwise show the old state.
    ASSERT_TRUE(waitFor([&] {
      auto read = P::OnlineSettings::load(file);
      return read.updateCheck == row.update && read.remoteConfig == row.rules;
    }));
    const auto [network, update] = aboutLines();
    EXPECT_EQ(network, QString::fromStdString(UI::networkLine(row.update, row.rules)));
    EXPECT_EQ(update, QString::fromStdString(std::string(UI::updateCheckLine(row.update, true))));
    // Comparing the two truth values checks both directions: the sentence must appear when both
    // are off and must not appear in the other rows.
    EXPECT_EQ(network.startsWith("No connections to the internet"), !row.update && !row.rules);
  }
  const QString before = labelText(&about, "updateCheckMessage");
  settingsPress(&about, "checkForUpdates");
  // The program's own answer replaces the line (after a mark while it runs).
  ASSERT_TRUE(waitFor([&] {
    const QString now = labelText(&about, "updateCheckMessage");
    return now != before && now != "\u2026" && !now.isEmpty();
  }));
  render(&about, "about-after-check");
  // The page speaks to the person, not to its developers.
  for (auto* label : about.findChildren<QLabel*>()) {
    EXPECT_NE(label->text(), QString::fromStdString(std::string(UI::aboutWhy)));
  }
}

// This build has no release key: the program can never check, so About and the updates card
// say so in the same words the program's own check answers, and the switch is not offered.
TEST_F(SettingsTest, WithoutAReleaseKeyAboutAndTheCardSayTheCheckCannotRun) {
  P::Host host;
  host.env = P::Env::fixed(
      {{"HOME", home}, {"KESTROVE_BIN", KESTROVE_BIN}, {"PATH", "/usr/bin:/bin"}}, home);
  runner = KestroveBar::cliRunner(host);
  auto store = makeStore({{"KESTROVE_BIN", KESTROVE_BIN}, {"PATH", "/usr/bin:/bin"}});
  // The release key hook is not set in this test, and everything below depends on the store
  // refusing the check.
  ASSERT_FALSE(store->canCheckForUpdates());
  const std::string file = P::OnlineSettings::fileURL(store->seams().env);
  OnlineSettingsCard card(*store, file, P::OnlineSettings::load(file));
  // The card stands alone here with no layout around it to give it a height, so it is asked for
  // the height it needs at 520.
  card.resize(520, card.heightForWidth(520));
  card.show();
  AboutView about(*store);
  about.resize(739, 595);
  about.show();
  const QString sentence = "This build has no release signing key, so it cannot check for updates.";
  EXPECT_EQ(labelText(&about, "updateCheckMessage"), sentence);
  EXPECT_EQ(labelText(&card, "updateNote"), sentence);
  // With no file the stored choice counts as on, yet the switch shows off, because it tells what
  // this build does and not what was chosen.
  EXPECT_FALSE(switchOf(&card, "updateCheckSwitch")->on());
  EXPECT_FALSE(switchOf(&card, "updateCheckSwitch")->isEnabled());
  // Nor does it fetch safety rules, which are signed with the same key.
  EXPECT_EQ(labelText(&about, "networkLine"),
            QString::fromStdString(KestroveProtocol::UIStrings::networkLine(false, false)));
  EXPECT_FALSE(switchOf(&card, "remoteRulesSwitch")->on());
  EXPECT_FALSE(switchOf(&card, "remoteRulesSwitch")->isEnabled());
  render(&card, "updates-card-no-release-key");

  // The program's own check gives the same sentence.
  settingsPress(&about, "checkForUpdates");
  // The answer is the same sentence that is already on screen, so a changed text cannot signal the
  // end of the check. The wait goes by the store's progress mark instead.
  ASSERT_TRUE(waitFor([&] { return store->updateCheckMessage() != "\u2026"; }));
  EXPECT_EQ(QString::fromStdString(store->updateCheckMessage()), sentence);
  QCoreApplication::processEvents();
  EXPECT_EQ(labelText(&about, "updateCheckMessage"), sentence);
  render(&about, "about-no-release-key");
}

TEST_F(SettingsTest, AboutDisconnectRunsUninstallToItsEndBeforeTheMcpPass) {
  // The scripted runner is called on worker threads, so the list of events is guarded.
  std::mutex mutex;
  std::vector<std::string> events;
  runner = [&](const std::vector<std::string>& argv) {
    std::string name;
    for (const auto& a : argv) name += (name.empty() ? "" : " ") + a;
    {
      std::lock_guard lock(mutex);
      events.push_back("start " + name);
    }
    // Slows the first command down. If the --mcp pass did not wait for it, "start uninstall --mcp"
    // would land before "end uninstall" and the order checked at the end would differ.
    if (name == "uninstall") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
      std::lock_guard lock(mutex);
      events.push_back("end " + name);
    }
    KestroveBar::CliOutcome outcome;
    outcome.finished = KestroveBar::CliOutcome::Finished{0, "Removed.", ""};
    return outcome;
  };
  tweak = withReleaseKey;
  auto store = makeStore();
  int refreshes = 0;
  store->refreshDashboard = [&](KestroveBar::KestroveStore&) { ++refreshes; };
  AboutView about(*store);
  about.resize(739, 595);
  about.show();
  EXPECT_EQ(labelText(&about, "updateCheckMessage"), "Checks for updates once a day.");
  settingsPress(&about, "checkForUpdates");
  // The runner gives "Removed." to whatever command it gets, so this text shows that the command's
  // output reached the line.
  ASSERT_TRUE(waitFor([&] { return labelText(&about, "updateCheckMessage") == "Removed."; }));
  {
    std::lock_guard lock(mutex);
    // Drops the events of the update check, leaving the list to the uninstall commands alone.
    events.clear();
  }

  settingsPress(&about, "uninstallAll");
  QCoreApplication::processEvents();
  ASSERT_NE(about.uninstallDialog(), nullptr);
  about.uninstallDialog()->findChild<QPushButton*>("uninstallConfirmCancel")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(about.uninstallDialog(), nullptr);
  EXPECT_FALSE(store->confirmUninstallAll());
  // Lets the worker pool run dry first, so a command wrongly started by Cancel would already be in
  // the list when it is checked.
  KestroveBar::workerPool().waitForDone();
  EXPECT_TRUE(events.empty());

  settingsPress(&about, "uninstallAll");
  QCoreApplication::processEvents();
  ASSERT_NE(about.uninstallDialog(), nullptr);
  // The expected text goes through forDesktop too, so the check follows whatever wording that
  // function gives for this platform.
  EXPECT_EQ(about.uninstallDialog()->text(),
            KestroveKit::qs(KestroveProtocol::UIStrings::forDesktop(
                "Disconnect Tessiva Kestrove from every AI app on this Mac?")));
  about.uninstallDialog()->findChild<QPushButton*>("uninstallConfirmConfirm")->click();
  // The refresh is expected once, after both passes, so the four events are complete when they are
  // compared.
  ASSERT_TRUE(waitFor([&] { return refreshes == 1; }));
  const std::vector<std::string> want{"start uninstall", "end uninstall", "start uninstall --mcp",
                                      "end uninstall --mcp"};
  EXPECT_EQ(events, want);
  render(&about, "ui-about");
}

TEST_F(SettingsTest, PagesAreRegisteredByName) {
  auto store = makeStore();
  registerSettingsViews(*store);
  for (const char* name : {"settings", "about", "phone"}) {
    EXPECT_TRUE(hasView(name)) << name;
    // Made without a parent, so the test owns the view and the unique_ptr deletes it.
    std::unique_ptr<QWidget> view(makeView(name, *store, nullptr));
    EXPECT_NE(view, nullptr) << name;
  }
  // The registry is shared by the whole test program: leave the places empty again.
  for (const char* name : {"settings", "about", "phone"}) registerView(name, nullptr);
}

}  // namespace
}  // namespace KestroveViews
