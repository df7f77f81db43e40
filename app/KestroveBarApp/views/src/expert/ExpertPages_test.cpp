/*
 * Drives the expert pages and the store behind them without a person at the screen. A typical test
 * makes a store with store(), builds a page on it, acts through press() and edit(), and then
 * compares the page's accessors, the store's state or the files written. The command-line program
 * is the real one, a shell script written by fake(), a FakeProgram, or absent, depending on what
 * the test needs to control. Work done by the program or by saves finishes later, so results are
 * awaited with waitFor() before they are checked. Each fixture has a home folder named after its
 * test.
 */
#include "KestroveViews/ExpertPages.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <fstream>
#include <map>
#include <sstream>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/DoctorClient.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ProtocolSeams.hpp"
#include "KestroveKit/Controls.hpp"
#include "KestroveKit/Palette.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "blocks/BlockTestSupport.hpp"

namespace KestroveViews {
namespace {

namespace P = KestroveProtocol;
using KestroveBar::testing::readFile;
using KestroveBar::testing::waitFor;
using KestroveBar::testing::writeFile;

// Lets the store's coalesced change reach the pages.
void settle() {
  // Several passes, because handling one posted event can post another, for instance a store
  // change that makes a page rebuild itself.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}
void press(QAbstractButton* button) {
  // click() does nothing on a disabled button, so a press that has no effect may mean that the
  // button was not enabled yet.
  button->click();
  settle();
}
void edit(QLineEdit* field, const QString& text) {
  // setText() alone does not emit textEdited, which is the signal the fields listen to, so it is
  // sent by hand to act as typing.
  field->setText(text);
  emit field->textEdited(text);
  settle();
}

// A store in a fresh home whose runs start `bin` (the real program by default), or nothing.
class ExpertTest : public ::testing::Test {
 protected:
  using Vars = std::map<std::string, std::string, std::less<>>;
  void SetUp() override {
    // The running test's name is part of the folder name, so tests do not see each other's policy,
    // log or scripts.
    home = KestroveBar::testing::freshDir(
        std::string("expert-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::unique_ptr<KestroveBar::KestroveStore> store(std::optional<std::string> bin = KESTROVE_BIN,
                                                    Vars extra = {}) {
    // The base settings point home, state and PATH into the test's own folder. Those in extra are
    // applied last and win over the ones here, including KESTROVE_BIN.
    Vars vars{{"HOME", home},
              {"KESTROVE_NO_AUTOSTART", "1"},
              {"KESTROVE_STATE_DIR", home + "/state"},
              {"PATH", home + "/empty"}};
    // Passing std::nullopt leaves the variable unset, which is how a test asks for a store without
    // a program.
    if (bin) vars["KESTROVE_BIN"] = *bin;
    for (auto& [k, v] : extra) vars[k] = v;
    P::Host host;
    host.env = P::Env::fixed(vars, home);
    host.executable = std::nullopt;
    KestroveBar::StoreSeams seams;
    seams.env = host.env;
    seams.timers = false;
    seams.runner = KestroveBar::cliRunner(host);
    seams.dialogs = &dialogs;
    // Runs after the defaults are filled in and before the store takes the seams, so a test can
    // replace the runner or the environment but cannot have its change overwritten.
    if (tweak) tweak(seams);
    auto s = std::make_unique<KestroveBar::KestroveStore>(std::move(seams));
    // Refreshing is a no-op by default, so the program is not started behind a test's back. Tests
    // that need a report or a catalogue put a background refresh here themselves.
    s->refreshDashboard = [](KestroveBar::KestroveStore&) {};
    return s;
  }
  std::string fake(const std::string& script) {
    const std::string path = home + "/bin/kestrove";
    // The path is the same on every call, so a second script replaces the first within a test. The
    // mode set below is what lets the file be started as a program.
    writeFile(path, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string policyPath() { return home + "/.config/tessiva/kestrove/policy.yaml"; }

  // Stands in for the file dialogs: folder and saveTo are the answers, and an empty optional plays
  // the part of a cancel. The questions are recorded so that tests can check what was asked. The
  // store gets a plain pointer to this member, so the fixture must outlive its stores; they are
  // locals of the test bodies, which end first.
  struct Dialogs final : KestroveBar::Dialogs {
    bool offerMove() override { return false; }
    std::optional<std::string> pickFolder(const std::string& prompt) override {
      prompts.push_back(prompt);
      return folder;
    }
    std::optional<std::string> saveFile(const std::string& name) override {
      saveAsked.push_back(name);
      return saveTo;
    }
    std::optional<std::string> folder;
    std::optional<std::string> saveTo;
    std::vector<std::string> prompts;
    std::vector<std::string> saveAsked;
  } dialogs;
  std::string home;
  // Stays in force for every later store() call of the same test until it is cleared.
  std::function<void(KestroveBar::StoreSeams&)> tweak;
};

// ---- Health ----

TEST_F(ExpertTest, DoctorClientTable) {
  struct Row {
    const char* name;
    std::optional<std::string> script;  // none: no program
    std::optional<std::string> error;
  };
  // The rows separate three failures: output of blanks alone, valid JSON that is an array instead
  // of an object, and no program at all. The last row shows that the exit code does not decide: a
  // readable report counts even with exit 1, as a check that found a problem still has something
  // to say.
  const Row rows[] = {
      {"blank", std::string("printf '  \\n'\n"),
       "Health is not available yet. Turn protection on first."},
      {"array", std::string("echo '[1,2]'\nexit 3\n"), "Health is not available yet."},
      {"missing", std::nullopt,
       "Part of Tessiva Kestrove is missing. Please reinstall it from the download."},
      {"report, failing exit",
       std::string("echo '{\"binary\":{\"status\":\"warning\",\"message\":\"no helper\"}}'\nexit "
                   "1\n"),
       std::nullopt},
  };
  for (const auto& row : rows) {
    std::optional<std::string> bin;
    if (row.script) bin = fake(*row.script);
    P::Host host;
    host.env = P::Env::fixed(
        {{"HOME", home}, {"PATH", home + "/empty"}, {"KESTROVE_BIN", bin.value_or("")}}, home);
    host.executable = std::nullopt;
    auto result = KestroveBar::DoctorClient::run(KestroveBar::cliRunner(host));
    if (row.error) {
      // ASSERT stops here on a wrong result, since error() may be read only when there is no
      // value.
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.error) << row.name;
    } else {
      ASSERT_TRUE(result) << row.name;
      EXPECT_EQ(result->binary.status, P::DoctorStatus::warning);
    }
  }
}

TEST_F(ExpertTest, HealthRowsLinesAndFixAll) {
  EXPECT_EQ(DoctorPage::agentSymbol("claude"), "c.circle.fill");
  EXPECT_EQ(DoctorPage::agentSymbol("shim"), "terminal");
  EXPECT_EQ(DoctorPage::agentSymbol("copilot"), "app");
  struct Fix {
    bool fixing, needFix, connected, enabled;
  };
  // The button is off while a fix is running, even if one is needed, and off when nothing needs
  // fixing and something is connected. With nothing connected it is on although no fix is needed,
  // because connecting is then the work left to do.
  for (const Fix& f : {Fix{true, true, false, false}, Fix{false, false, true, false},
                       Fix{false, true, true, true}, Fix{false, false, false, true}}) {
    EXPECT_EQ(DoctorPage::fixAllEnabled(f.fixing, f.needFix, f.connected), f.enabled)
        << f.fixing << f.needFix << f.connected;
  }

  P::DoctorReport report;
  report.binary = {P::DoctorStatus::warning, "helper missing"};
  // Two hooks are reported but just the claude row is passed to reportLines(), so the codex hook
  // has no detected app to belong to. The claude line also takes its prefix from the row's title,
  // not from the hook's id.
  report.hooks = {{"claude", "/h", P::DoctorStatus::ok, "hook ok"},
                  {"codex", "/c", P::DoctorStatus::ok, "codex hook"}};
  report.policy = {P::DoctorStatus::ok, "policy ok"};
  report.auditLog = {P::DoctorStatus::ok, "log ok"};
  report.daemon = {P::DoctorStatus::ok, "daemon ok"};
  P::AgentInstallRow claude;
  claude.id = "claude";
  claude.title = "Claude Code";
  claude.detected = true;
  claude.kind = P::AgentInstallRow::Kind::claude;
  EXPECT_EQ(DoctorPage::reportLines(report, {claude}),
            (std::vector<std::string>{"helper missing", "Claude Code: hook ok", "policy ok",
                                      "log ok", "daemon ok"}))
      << "the undetected Codex hook is skipped";
  // A folder the recorder does not record, or only polls, is a line of its own.
  report.recorder = P::DoctorCheck{P::DoctorStatus::warning, "/w: polling: no file events"};
  EXPECT_EQ(DoctorPage::reportLines(report, {claude}).back(), "/w: polling: no file events");

  // With no detected app and no daemon, Fix all runs `install --all`.
  KestroveBar::testing::FakeProgram program;
  program.answer("install --all", "");
  tweak = [&](KestroveBar::StoreSeams& seams) {
    seams.runner = program.runner();
    seams.env = P::Env::fixed(
        {{"HOME", home}, {"KESTROVE_NO_AUTOSTART", "1"}, {"KESTROVE_CAPTURE_DIR", ""}}, home);
  };
  auto s = store();
  HealthView page(*s);
  ASSERT_TRUE(page.fixAllButton()->isEnabled());
  press(page.fixAllButton());
  ASSERT_TRUE(waitFor([&] { return !s->fixingAll(); }, 30000));
  // The whole list of runs is searched, as fixing may run other commands before or after this one.
  bool ranAll = false;
  for (const auto& run : program.runs)
    ranAll |= run == std::vector<std::string>{"install", "--all"};
  EXPECT_TRUE(ranAll);
}

// While the check runs the refresh button turns a spinner and cannot be pressed again; once the
// report is in, it shows its arrow and the age line reads from the check just made.
TEST_F(ExpertTest, HealthRefreshShowsASpinnerWhileTheCheckRuns) {
  // The script waits in a loop until this file exists. That holds the check open for as long as
  // the test needs, so the running state can be looked at without depending on timing.
  const std::string go = home + "/go";
  auto s = store(fake("while [ ! -f '" + go + "' ]; do sleep 0.02; done\n" +
                      "echo '{\"binary\":{\"status\":\"ok\",\"message\":\"m\"},"
                      "\"daemon\":{\"status\":\"ok\",\"message\":\"d\"}}'\n"));
  s->refreshDashboard = [](KestroveBar::KestroveStore& store) {
    store.refreshDashboardInBackground();
  };
  HealthView page(*s);
  EXPECT_TRUE(page.findChild<QWidget*>("refreshImage"));
  press(page.refreshButton());
  ASSERT_TRUE(waitFor([&] { return page.findChild<QWidget*>("refreshSpinner") != nullptr; }));
  EXPECT_FALSE(page.refreshButton()->isEnabled());
  // Creating the file ends the script's loop, and the report is printed from then on.
  writeFile(go, "");
  ASSERT_TRUE(waitFor([&] { return s->doctor().has_value() && !s->refreshing(); }, 10000));
  // The header is rebuilt and its old children go at the next turn of the event loop, so the
  // spinner may outlive the arrow's arrival by a moment.
  ASSERT_TRUE(waitFor([&] {
    return page.findChild<QWidget*>("refreshImage") != nullptr &&
           page.findChild<QWidget*>("refreshSpinner") == nullptr;
  }));
  // Pressable again only after the refresh is over, the counterpart of the check made while the
  // script was still waiting.
  EXPECT_TRUE(page.refreshButton()->isEnabled());
  EXPECT_TRUE(page.shownTexts().contains("Checked just now"));
}

TEST_F(ExpertTest, HealthShowsAWarningBinaryWithACross) {
  auto s =
      store(fake("echo '{\"binary\":{\"status\":\"warning\",\"message\":\"m\"},"
                 "\"daemon\":{\"status\":\"ok\",\"message\":\"d\"}}'\n"));
  s->refreshDashboard = [](KestroveBar::KestroveStore& store) {
    store.refreshDashboardInBackground();
  };
  // The report is fetched before the page is built, so this covers the first build from existing
  // state and not an update that arrives later.
  s->refreshDashboard(*s);
  ASSERT_TRUE(waitFor([&] { return s->doctor().has_value(); }, 10000));
  HealthView page(*s);
  const QStringList texts = page.shownTexts();
  // The script's message is just "m", so finding this sentence shows that the page words the
  // binary's warning itself and does not pass the program's text on.
  EXPECT_TRUE(texts.contains(KestroveKit::qs(
      KestroveProtocol::UIStrings::forDesktop("This Mac app could not find its helper."))))
      << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("Background protection is running."));
  EXPECT_NE(page.findChild<QWidget*>("bad"), nullptr) << "the warning shows with a cross";
  // The list of apps to add starts closed and the link opens it.
  EXPECT_FALSE(page.showAddAppList());
  press(page.addAppLink());
  EXPECT_TRUE(page.showAddAppList());
}

// An AI app running with the hooks alone, outside the sandbox, is a row of its own with the
// program's sentence and a cross.
TEST_F(ExpertTest, HealthNamesAnAppOutsideTheSandbox) {
  // This text is pasted into JSON and then into a single-quoted shell string, so it must hold no
  // double quote, backslash or single quote. The backticks are harmless there, since the shell
  // does not run them inside single quotes.
  const std::string said =
      "codex (process 41) has hooks-only protection (Partly protected); start it with "
      "`kestrove run codex`";
  auto s = store(fake("echo '{\"binary\":{\"status\":\"ok\",\"message\":\"m\"},"
                      "\"daemon\":{\"status\":\"ok\",\"message\":\"d\"},"
                      "\"sandbox\":{\"status\":\"warning\",\"message\":\"" +
                      said + "\"},\"agents_outside_sandbox\":1}'\n"));
  s->refreshDashboard = [](KestroveBar::KestroveStore& store) {
    store.refreshDashboardInBackground();
  };
  s->refreshDashboard(*s);
  ASSERT_TRUE(waitFor([&] { return s->doctor().has_value(); }, 10000));
  HealthView page(*s);
  // The page was never shown, so it has no useful size of its own yet; it gets its preferred size,
  // but at least 560 by 480, before it is drawn to an image.
  page.resize(page.sizeHint().expandedTo(QSize(560, 480)));
  const QStringList texts = page.shownTexts();
  EXPECT_TRUE(texts.contains("Sandbox")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains(KestroveKit::qs(said))) << texts.join("|").toStdString();
  EXPECT_NE(page.findChild<QWidget*>("bad"), nullptr) << "the warning shows with a cross";
  saveRender(page.grab().toImage(), "expert-health-sandbox");
  // The same page is drawn a second time in the dark look, under a name of its own so that the
  // first image is kept.
  KestroveKit::forceLook(&page, KestroveKit::Look::dark);
  saveRender(page.grab().toImage(), "expert-health-sandbox-dark");
}

// ---- Safety rules ----

TEST_F(ExpertTest, RuleControlTable) {
  // Layer and severity are the two inputs being varied; the id is the same throughout and plays no
  // part in the expected results.
  auto rule = [](std::string layer, std::string severity) {
    P::CatalogRule r;
    r.id = "x";
    r.layer = std::move(layer);
    r.severity = std::move(severity);
    return r;
  };
  using C = RulesView::Control;
  // With the rule on, critical severity comes first: such a rule is always on, whichever layer it
  // is from. After that the layer decides, giving no switch for the user's own rule and a switch
  // for an embedded one. With the rule off the answer is switchOff in both rows, even for the
  // critical one.
  EXPECT_EQ(RulesView::controlFor(rule("user", "high"), true), C::none);
  EXPECT_EQ(RulesView::controlFor(rule("user", "critical"), true), C::alwaysOn);
  EXPECT_EQ(RulesView::controlFor(rule("embedded", "critical"), true), C::alwaysOn);
  EXPECT_EQ(RulesView::controlFor(rule("embedded", "high"), true), C::switchOn);
  EXPECT_EQ(RulesView::controlFor(rule("user", "high"), false), C::switchOff);
  EXPECT_EQ(RulesView::controlFor(rule("embedded", "critical"), false), C::switchOff);
}

TEST_F(ExpertTest, CustomRulesAndSwitchesThroughTheRealValidator) {
  auto s = store();
  s->refreshDashboard = [](KestroveBar::KestroveStore& store) {
    store.refreshDashboardInBackground();
  };
  s->refreshDashboard(*s);
  // The catalogue arrives from the program in the background, and the rows are made from it, so
  // the page is built once it is there.
  ASSERT_TRUE(waitFor([&] { return !s->catalog().rules.empty(); }, 15000));
  RulesView page(*s);
  ASSERT_GT(page.rowCount(), 3);
  page.resize(740, 700);
  saveRender(page.grab().toImage(), "expert-rules");

  struct Try {
    const char* id;
    const char* value;
    const char* error;
  };
  // The name "?!" is not blank but has nothing to build an id from, so the name is refused. A
  // blank name is reported with the message about what to watch, the same as a blank value.
  for (const Try& t : {Try{"?!", "curl",
                           "Give the rule a name with at least one letter or digit, such as "
                           "Terraform."},
                       Try{"   ", "curl", "Say what this rule should watch."},
                       Try{"my.curl", "  ", "Say what this rule should watch."}}) {
    edit(page.nameField(), t.id);
    edit(page.valueField(), t.value);
    press(page.addButton());
    EXPECT_EQ(page.errorText(), t.error) << t.id;
  }
  // The same rule is entered twice to show that it is stored once: the count below must be 1 after
  // both rounds.
  for (int i = 0; i < 2; ++i) {
    edit(page.nameField(), "my.curl");
    edit(page.valueField(), "curl");
    press(page.addButton());
    // Saves run on the store's worker chain; the last refusal's text goes once one succeeds.
    EXPECT_TRUE(waitFor([&] { return page.errorText().isEmpty(); }, 15000)) << i;
  }
  int named = 0;
  for (const auto& rule : s->userPolicy().rules) named += rule.id == "my.curl";
  EXPECT_EQ(named, 1);
  // A successful add empties the form, while the refused tries above left an error instead.
  EXPECT_TRUE(page.nameField()->text().isEmpty());

  // A plain name is taken (the id is made from it); the person's own rule then shows by its
  // name and is removed through the same checked writer.
  edit(page.nameField(), "Terraform");
  edit(page.valueField(), "terraform");
  press(page.addButton());
  // Waiting for the count of running saves to reach 0 matters before policyError() is read,
  // because a refusal is known only when its save has ended.
  ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 15000));
  ASSERT_FALSE(s->policyError()) << *s->policyError();
  auto hasTerraform = [&] {
    const auto& rules = s->userPolicy().rules;
    return std::any_of(rules.begin(), rules.end(),
                       [](const auto& r) { return r.id == "Terraform"; });
  };
  ASSERT_TRUE(hasTerraform());
  // The removable rows come from the catalogue, which does not know the new rule until it is
  // loaded again.
  s->refreshDashboard(*s);
  QAbstractButton* remove = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        // Searched anew on every poll, since a refresh rebuilds the rows. The buttons share one
        // object name, and the ruleId property tells which rule a button belongs to.
        for (auto* b : page.findChildren<QAbstractButton*>("removeRule")) {
          if (b->property("ruleId").toString() == "Terraform") remove = b;
        }
        return remove != nullptr;
      },
      15000));
  press(remove);
  ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 15000));
  ASSERT_FALSE(s->policyError()) << *s->policyError();
  EXPECT_FALSE(hasTerraform());

  // Switching an embedded rule off twice before the reload adds its id once.
  s->refreshDashboard = [](KestroveBar::KestroveStore&) {};
  std::string id;
  for (const auto& rule : s->catalog().rules) {
    // Picks the first rule that has a working switch. Rules that are always on, or have no
    // control, could not be switched off here.
    if (RulesView::controlFor(rule, true) == RulesView::Control::switchOn) {
      id = rule.id;
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  QAbstractButton* sw = page.switchFor(id);
  ASSERT_NE(sw, nullptr);
  EXPECT_NE(dynamic_cast<KestroveKit::Switch*>(sw), nullptr);
  EXPECT_FALSE(sw->accessibleName().isEmpty());
  press(sw);
  // A save that lands at once rebuilds the rows, so the switch is asked for again.
  sw = page.switchFor(id);
  ASSERT_NE(sw, nullptr);
  // A press toggles, so the switch is set back to on first; the click then asks for off a second
  // time. Without this step the second press would switch the rule on again.
  sw->setChecked(true);
  press(sw);
  // The edits show at once; their saves land on the file in turn.
  ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 15000));
  ASSERT_FALSE(s->policyError()) << *s->policyError();
  const auto& disabled = s->userPolicy().disable;
  // Counting the id, rather than looking it up, is what would reveal a double entry.
  EXPECT_EQ(std::count(disabled.begin(), disabled.end(), id), 1);
}

TEST_F(ExpertTest, ARefusingValidatorLeavesThePolicyFileAsItWas) {
  // A known file is written first, so that there is content which a refused save could damage.
  writeFile(policyPath(), "version: 1\nrules: []\n");
  const std::string before = readFile(policyPath());
  auto s =
      store(fake("case \"$1\" in rules) echo 'policy refused: bad rule' >&2; exit 1;; esac\n"
                 "exit 0\n"));
  RulesView page(*s);
  edit(page.nameField(), "my.rule");
  edit(page.valueField(), "curl");
  press(page.addButton());
  // The validator's own words must reach the page. The script refuses just the rules subcommand
  // and lets the others succeed, so the message can come from nowhere else.
  EXPECT_TRUE(waitFor([&] { return page.errorText().contains("policy refused: bad rule"); }, 15000))
      << page.errorText().toStdString();
  // Compared as a whole text: a rewrite with the same meaning but other formatting would fail too.
  EXPECT_EQ(readFile(policyPath()), before);
}

// ---- Folders and sites ----

TEST_F(ExpertTest, FoldersAndSitesThroughTheRealValidator) {
  const std::string folder = home + "/Projects/secret";
  std::filesystem::create_directories(folder);
  dialogs.folder = folder;
  {
    // The store lives in a block of its own, so it is gone before the second one starts. The
    // second store therefore has to get the folder from the policy file, as after a restart.
    auto s = store();
    FoldersView page(*s);
    press(page.addFolderButton());
    // The dialog answers with the same folder both times, and the list below must hold it once.
    press(page.addFolderButton());
    EXPECT_EQ(dialogs.prompts.back(), "Protect");
    EXPECT_EQ(page.errorText(), "");
    EXPECT_EQ(page.folderNames(),
              QStringList{QString::fromStdString("Protected folder " + folder)});
    // Saves run on the store's worker chain: the file holds the folder once they are done.
    ASSERT_TRUE(
        waitFor([&] { return readFile(policyPath()).find(folder) != std::string::npos; }, 15000));
    // The folder being in the file does not mean that both presses are done, so the remaining save
    // is awaited before the store is destroyed.
    ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 15000));
  }
  {
    // After a restart the same folder still gives one rule.
    auto s = store();
    FoldersView page(*s);
    press(page.addFolderButton());
    EXPECT_EQ(page.folderNames().size(), 1);
    edit(page.siteField(), "HTTPS://WWW.Example.COM/x");
    press(page.addSiteButton());
    EXPECT_EQ(page.siteNames(), QStringList{"Protected site example.com"});
    EXPECT_TRUE(page.siteField()->text().isEmpty());
    dialogs.folder = "/";
    press(page.addFolderButton());
    ASSERT_TRUE(waitFor([&] { return readFile(policyPath()).find("\"/**\"") != std::string::npos; },
                        15000));
    // One folder from before the restart plus the root makes two.
    EXPECT_TRUE(waitFor([&] { return page.folderNames().size() == 2; }, 15000));
    EXPECT_EQ(page.errorText(), "");
    // With no folder set the dialog returns nothing, which is what a cancel looks like to the
    // store.
    dialogs.folder.reset();
    press(page.addFolderButton());  // cancelled: nothing changes
    EXPECT_EQ(page.folderNames().size(), 2);
    ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 15000));
  }
}

TEST_F(ExpertTest, WithoutTheProgramTheBuiltInAppsShow) {
  auto s = store(std::nullopt);
  AppsView apps(*s);
  // With no program to ask, the rows can come only from the list built into the code. The number
  // changes whenever that list does, and the positions used below depend on its order.
  EXPECT_EQ(apps.rowCount(), 20);
  for (int i = 0; i < apps.rowCount(); ++i) EXPECT_TRUE(apps.switchAt(i)->isChecked());
  press(apps.switchAt(1));
  // The press is checked on both sides: in the store, which holds the choice, and in the switch as
  // the page shows it afterwards.
  EXPECT_FALSE(s->protectApps()[1].protect);
  EXPECT_FALSE(apps.switchAt(1)->isChecked());
  const auto& catalog = P::ProtectAppRow::catalog();
  // The detail comes from a different kind of value for each of these rows: a script path, a plain
  // name and a dotted id. They are addressed by position, so reordering the catalogue breaks these
  // lines.
  EXPECT_EQ(AppsView::detailFor(catalog[1]), "@github/copilot/npm-loader.js");
  EXPECT_EQ(AppsView::detailFor(catalog[17]), "roo-code");
  EXPECT_EQ(AppsView::detailFor(catalog[16]), "com.jetbrains.intellij");
}

// ---- Activity log ----

std::string expertAuditLine(const std::string& ts, const std::string& agent,
                            const std::string& decision, const std::string& action,
                            const std::string& session, std::optional<std::string> rule,
                            const std::string& hash) {
  // The line is joined from pieces without escaping, so arguments must not contain quotes or
  // backslashes.
  std::string line = R"({"ts":")" + ts + R"(","session":")" + session + R"(","agent":")" + agent +
                     R"(","action":")" + action + R"(","decision":")" + decision + R"(",)";
  // Without a rule the key is left out altogether, not written as null; the export test relies on
  // this to see a null added.
  if (rule) line += R"("rule_id":")" + *rule + R"(",)";
  line += R"("risk":0.5,"hash":")" + hash + R"("})";
  return line;
}

TEST_F(ExpertTest, LogSearchFiltersCountAndExport) {
  std::string log;
  // 49 entries and one of the session "demo": the newest 50 lines are all read.
  for (int i = 0; i < 49; ++i) {
    // Three refusals spread over the run, at 5, 17 and 34, so a filter that finds them has to look
    // through the whole list. These are also the entries that carry a rule id.
    const bool blocked = i == 5 || i == 17 || i == 34;
    log += expertAuditLine(
               "2026-03-10T12:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z",
               "claude", blocked ? "deny" : "allow", "ls " + std::to_string(i), "s1",
               blocked ? std::optional<std::string>("secrets.dotenv") : std::nullopt,
               "h" + std::to_string(i)) +
           "\n";
  }
  // Also a refusal, so it would raise the counts of 3 below to 4 if the demo session were not left
  // out.
  log += expertAuditLine("2026-03-10T12:01:00Z", "claude", "deny", "demo thing", "demo",
                         std::nullopt, "hdemo") +
         "\n";
  writeFile(home + "/state/audit.jsonl", log);
  const std::string target = home + "/kestrove-log.jsonl";
  // Naming a target in the environment makes the export write there directly, without asking
  // through the dialog.
  auto s = store(std::nullopt, {{"KESTROVE_EXPORT_FILE", target}});
  LogMonitorView page(*s, true);
  page.show();
  settle();
  ASSERT_EQ(s->auditEntries().size(), 50u);
  // The first number counts what passes the filters and the second what was read, so the demo
  // entry is missing from the first but still part of the 50.
  EXPECT_EQ(page.countLine(), "49 of 50") << "the demo entry never shows";

  // The log holds "deny" in small letters, so this also shows that the search ignores case and
  // looks at the decision, not just at the action.
  edit(page.searchField(), "DENY");
  EXPECT_EQ(page.countLine(), "3 of 50");
  // A search of blanks counts as no search; taken literally it would match few or no entries.
  edit(page.searchField(), "   ");
  EXPECT_EQ(page.countLine(), "49 of 50");
  press(page.decisionChips()[3]);  // Blocked
  EXPECT_EQ(page.countLine(), "3 of 50");
  EXPECT_EQ(page.cardCount(), 3);
  page.resize(760, 600);
  saveRender(page.grab().toImage(), "expert-log");

  press(page.exportButton());
  const std::string text = readFile(target);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The export follows the filter on the page: 3 lines, not 50.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(text.back(), '}') << "no line break after the last line";
  auto first = P::ProtocolJSON::parse(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("decision", ""), "deny");
  EXPECT_EQ(first->value("rule_id", ""), "secrets.dotenv");
  EXPECT_EQ(s->lastMessage(), "Exported 3 activity lines.");

  press(page.decisionChips()[1]);  // Allowed: no rule, so rule_id is null
  press(page.exportButton());
  // Cuts out the first line, because the export is one JSON object per line and the whole text
  // would not parse as a single value.
  auto allowed = P::ProtocolJSON::parse(readFile(target).substr(0, readFile(target).find('\n')));
  ASSERT_TRUE(allowed);
  // The key must be there before its value is looked at: operator[] on a JSON object that is not
  // const would add a missing key as null, and the next check would then pass for the wrong
  // reason.
  ASSERT_TRUE(allowed->contains("rule_id"));
  EXPECT_TRUE((*allowed)["rule_id"].is_null());
}

TEST_F(ExpertTest, ExportEdgeCases) {
  // No entries: an empty file and the count 0.
  auto s = store(std::nullopt, {{"KESTROVE_EXPORT_FILE", home + "/empty.jsonl"}});
  // No log was written in this home, so there is nothing to export; the file is still created.
  s->exportLog();
  EXPECT_EQ(readFile(home + "/empty.jsonl"), "");
  EXPECT_EQ(s->lastMessage(), "Exported 0 activity lines.");

  // A target that cannot be written says so.
  writeFile(home + "/blocker", "x");
  auto blocked = store(std::nullopt, {{"KESTROVE_EXPORT_FILE", home + "/blocker/x.jsonl"}});
  blocked->exportLog();
  EXPECT_EQ(blocked->lastMessage(), "Could not write the export file.");

  // An empty KESTROVE_EXPORT_FILE asks with the save panel; a cancel writes nothing.
  auto asking = store(std::nullopt, {{"KESTROVE_EXPORT_FILE", ""}});
  asking->exportLog();
  EXPECT_EQ(dialogs.saveAsked, std::vector<std::string>{"kestrove-log.jsonl"});
  // saveTo is still empty, so the first request is a cancel and must leave no message, neither
  // success nor failure.
  EXPECT_FALSE(asking->lastMessage());
  dialogs.saveTo = home + "/chosen.jsonl";
  asking->exportLog();
  EXPECT_TRUE(std::filesystem::exists(home + "/chosen.jsonl"));
}

// ---- Try an action ----

TEST_F(ExpertTest, CheckShowsEmptyFieldsAndUsageErrors) {
  KestroveBar::testing::FakeProgram program;
  // The runner is replaced by the recorder's, so the number of runs can be checked afterwards.
  tweak = [&](KestroveBar::StoreSeams& seams) { seams.runner = program.runner(); };
  auto s = store();
  CheckView page(*s);
  edit(page.shellField(), "   ");
  press(page.runButton());
  ASSERT_TRUE(waitFor([&] { return !page.errorText().isEmpty(); }));
  EXPECT_EQ(page.errorText(), "Type a command to test.");
  // The message alone would not prove it: the count shows that a blank command is turned down
  // before anything is started.
  EXPECT_EQ(program.count(), 0u);

  auto usage = store(fake("echo 'error: unexpected argument' >&2\nexit 2\n"));
  CheckView usagePage(*usage);
  edit(usagePage.shellField(), "ls --bogus");
  press(usagePage.runButton());
  ASSERT_TRUE(waitFor([&] { return usagePage.errorText().contains("unexpected"); }, 10000));
  EXPECT_EQ(usagePage.errorText(), "error: unexpected argument");

  // The real program gives a decision.
  tweak = nullptr;
  auto real = store();
  CheckView realPage(*real);
  edit(realPage.shellField(), "cat ~/.ssh/id_rsa");
  press(realPage.runButton());
  ASSERT_TRUE(waitFor([&] { return !realPage.outcomeText().isEmpty(); }, 10000))
      << realPage.errorText().toStdString();
  EXPECT_EQ(realPage.outcomeText(), "Blocked");
}

// Every text a page shows in labels, while visible.
QStringList shownLabels(const QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>()) {
    // isVisibleTo(root) asks whether the label would show if root did, so this works for pages
    // that were never put on screen and still leaves out hidden blocks.
    if (label->isVisibleTo(root) && !label->text().isEmpty()) out << label->text();
  }
  return out;
}

// A story of stopping is told only beside what was stopped: the real program's verdicts on the
// "Try an action" page and the activity log's entries, allowed or without a rule, get none.
TEST_F(ExpertTest, NoRiskStoryBesideAnAllowedActionOrOneNoRuleMatched) {
  namespace UI = KestroveProtocol::UIStrings;
  // Asking for the story of no rule gives the default texts, the ones that would appear if a page
  // told a story without having a reason for it.
  const QString stoppedWhy = QString::fromStdString(UI::riskStory(std::nullopt).why);
  const QString defaultHeadline = QString::fromStdString(UI::riskStory(std::nullopt).headline);
  struct Try {
    const char* command;
    const char* outcome;
    bool story;
  };
  auto s = store();
  CheckView page(*s);
  // Both commands run on one page in this order, so the second also has to replace what the first
  // left. The outcomes differ, so waiting for the new text cannot be satisfied by the old result.
  for (const Try& t : {Try{"ls", "Allowed", false}, Try{"cat ~/.ssh/id_rsa", "Blocked", true}}) {
    SCOPED_TRACE(t.command);
    edit(page.shellField(), t.command);
    press(page.runButton());
    ASSERT_TRUE(waitFor([&] { return page.outcomeText() == t.outcome; }, 10000))
        << page.outcomeText().toStdString() << page.errorText().toStdString();
    // Lets the rest of the update go through, so that labels are read from a finished page.
    settle();
    const auto texts = shownLabels(&page);
    EXPECT_FALSE(texts.contains(stoppedWhy));
    EXPECT_FALSE(texts.contains(defaultHeadline));
    // The heading stands for the story as a whole: absent for the allowed command and present for
    // the blocked one.
    EXPECT_EQ(texts.contains(QString::fromStdString(std::string(UI::whyThisMatters))), t.story);
  }

  // The log: an allowed entry under a rule, a refusal without a rule, and one under a rule.
  writeFile(
      home + "/state/audit.jsonl",
      expertAuditLine("2026-03-10T12:00:00Z", "claude", "allow", "cat .env", "s1",
                      std::string("secrets.dotenv"), "h1") +
          "\n" +
          expertAuditLine("2026-03-10T12:00:01Z", "claude", "deny", "rm -rf build", "s1",
                          std::nullopt, "h2") +
          "\n" +
          expertAuditLine("2026-03-10T12:00:02.123456789Z", "claude", "deny", "cat ~/.ssh/id_rsa",
                          "s1", std::string("secrets.ssh_private_key"), "h3") +
          "\n");
  // No program is needed here, as the entries are read from the log file just written.
  auto logged = store(std::nullopt);
  // Every entry listed, whatever filter an earlier page left.
  logged->setLogAgentFilter(std::nullopt);
  logged->setLogDecisionFilter(std::nullopt);
  logged->setLogSearch("");
  LogMonitorView log(*logged, true);
  log.show();
  settle();
  ASSERT_EQ(logged->auditEntries().size(), 3u);
  const auto& dotenv = UI::riskStory(std::string_view("secrets.dotenv"));
  const auto& ssh = UI::riskStory(std::string_view("secrets.ssh_private_key"));
  // Waiting for the one headline that must appear comes first; the checks for absent texts would
  // pass trivially on a page that has not filled its list yet.
  ASSERT_TRUE(
      waitFor([&] { return shownLabels(&log).contains(QString::fromStdString(ssh.headline)); }));
  const auto texts = shownLabels(&log);
  // This entry has a rule with a story of its own, but it was allowed, so the rule alone must not
  // bring the story up.
  EXPECT_FALSE(texts.contains(QString::fromStdString(dotenv.headline))) << "allowed";
  EXPECT_FALSE(texts.contains(stoppedWhy)) << "no rule";
  EXPECT_TRUE(texts.contains(QString::fromStdString(ssh.headline)));
  // Times read as a person reads them, not as the log's nanosecond stamps.
  for (const auto& text : texts) EXPECT_FALSE(text.contains(".123456789")) << text.toStdString();
}

// The person's own check is labelled as theirs, never as the agent whose format it is written
// in; a refusal because the person pressed Stop says so, not "looks risky".
TEST_F(ExpertTest, TheLogLabelsThePersonsOwnChecksAndAStopRefusal) {
  namespace UI = KestroveProtocol::UIStrings;
  // The first and third entries have the same agent, action, decision and rule. They differ in
  // time, session and hash, with the session "check" marking the person's own try, so agent or
  // action cannot be used to tell them apart.
  writeFile(home + "/state/audit.jsonl",
            expertAuditLine("2026-03-10T12:00:00Z", "claude", "deny", "cat ~/.ssh/id_rsa", "check",
                            std::string("secrets.ssh_private_key"), "h1") +
                "\n" +
                expertAuditLine("2026-03-10T12:00:01Z", "claude", "deny", "ls", "s1",
                                std::string("user.stopped"), "h2") +
                "\n" +
                expertAuditLine("2026-03-10T12:00:02Z", "claude", "deny", "cat ~/.ssh/id_rsa", "s1",
                                std::string("secrets.ssh_private_key"), "h3") +
                "\n");
  auto logged = store(std::nullopt);
  logged->setLogAgentFilter(std::nullopt);
  logged->setLogDecisionFilter(std::nullopt);
  logged->setLogSearch("");
  LogMonitorView log(*logged, true);
  log.show();
  settle();
  ASSERT_EQ(logged->auditEntries().size(), 3u);
  const QString ownCheck = QString::fromStdString(std::string(UI::logOwnCheck));
  ASSERT_TRUE(waitFor([&] { return shownLabels(&log).contains(ownCheck); }));
  const auto texts = shownLabels(&log);
  const QString ssh =
      QString::fromStdString(UI::riskStory(std::string_view("secrets.ssh_private_key")).headline);
  // Two refused reads of the same file are in the log, so a count of 2 would mean that the
  // person's own try is told as the agent's doing.
  EXPECT_EQ(texts.count(ssh), 1) << "only the agent's own read reads as the agent's";
  EXPECT_EQ(texts.count(ownCheck), 1);
  EXPECT_TRUE(texts.contains(QStringLiteral("Refused because you pressed Stop.")));
  EXPECT_FALSE(texts.contains(QString::fromStdString(UI::riskStory(std::nullopt).headline)));
  // The person's row carries their badge, not the agent's.
  QStringList badges;
  // Badges are widgets of their own, so their labels are collected separately from the texts
  // above.
  for (auto* badge : log.findChildren<AgentBadgeView*>()) badges << badge->label();
  EXPECT_TRUE(badges.contains(QStringLiteral("You")));
}

// Each rule has a name of its own on the rules page: no two share the default headline, and
// the person's own rule is named by what it guards, not by its id.
TEST_F(ExpertTest, RulesHaveDistinctTitlesAndOwnRulesTheirDescription) {
  auto s = store();
  s->refreshDashboard = [](KestroveBar::KestroveStore& store) {
    store.refreshDashboardInBackground();
  };
  // Adds rules to the person's own policy, since a fresh home has none and the last loop would
  // have nothing to look at.
  s->applyDefaultFolderGuards();
  ASSERT_TRUE(waitFor([&] { return s->policySavesInFlight() == 0; }, 30000));
  ASSERT_FALSE(s->policyError()) << *s->policyError();
  s->refreshDashboard(*s);
  // The catalogue may already hold the embedded rules, so a list that is merely not empty proves
  // nothing; the wait is for a rule of the user layer.
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& rule : s->catalog().rules) {
          if (rule.layer == "user") return true;
        }
        return false;
      },
      15000));
  // Ids are grouped by title, so a failure can say how many rules share a title. A rule whose
  // title falls back to a common default would land in a group with others.
  std::map<std::string, std::vector<std::string>> byTitle;
  for (const auto& rule : s->catalog().rules) byTitle[rule.title()].push_back(rule.id);
  for (const auto& [title, ids] : byTitle) {
    EXPECT_EQ(ids.size(), 1u) << title << " is the title of " << ids.size() << " rules";
  }
  for (const auto& rule : s->catalog().rules) {
    if (rule.layer != "user") continue;
    // Two checks are needed: a title that differs from the id could still be a generic one, so it
    // must also name the protected folder.
    EXPECT_NE(rule.title(), rule.id);
    EXPECT_NE(rule.title().find("Protected folder"), std::string::npos) << rule.title();
  }
}

}  // namespace
}  // namespace KestroveViews
