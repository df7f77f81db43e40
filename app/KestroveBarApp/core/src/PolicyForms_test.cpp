// The try-an-action form, custom rules, protected sites and the onboarding selection, against
// the real program where the program's answer matters.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "BarTestSupport.hpp"
#include "FakeProgram.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "kestrove_platform/process.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;
using Row = P::AgentInstallRow;

// Gives each test a store on a home folder of its own. Commands sent through the runner reach the
// fake program, while the path of the real one is put in the store's environment only when
// makeStore is asked for it. Dashboard refreshes are counted and not carried out.
class PolicyFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so tests in this class do not share files.
    home = freshDir(std::string("forms-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Runs the store started may outlive it (the tracker's switch after a setup is never waited
  // for): they reach the fake program, so it must outlive them.
  void TearDown() override { KestroveBar::workerPool().waitForDone(); }
  std::unique_ptr<KestroveStore> makeStore(bool realProgram) {
    std::map<std::string, std::string, std::less<>> vars{
        {"HOME", home}, {"KESTROVE_STATE_DIR", home + "/state"}, {"PATH", "/usr/bin:/bin"}};
    if (realProgram) vars.emplace("KESTROVE_BIN", KESTROVE_BIN);
    StoreSeams seams;
    // The store reads this fixed map instead of the test process's environment, so the real home
    // and state folders stay out of it.
    seams.env = P::Env::fixed(vars, home);
    seams.clock = &clock;
    seams.timers = false;
    seams.desktop = &desktop;
    seams.runner = program.runner();
    auto store = std::make_unique<KestroveStore>(std::move(seams));
    store->refreshDashboard = [this](KestroveStore&) { ++refreshes; };
    return store;
  }
  // The program's own listing of the merged rules.
  std::string listedRules() {
    // Started directly and not through the store, so a rule found in the output was really written
    // to disk and accepted by the program. A run that could not start gives an empty string, which
    // makes the searches in the tests fail.
    std::vector<std::string> argv{KESTROVE_BIN, "rules", "list", "--json"};
    kestrove_platform::RunOptions options;
    options.environment = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
    auto ran = kestrove_platform::run_capture(argv, options);
    return ran ? ran->out : std::string();
  }
  std::string policyFile() {
    return P::KestrovePaths::userPolicyURL(P::Env::fixed({{"HOME", home}}, home));
  }

  std::string home;
  MovableClock clock{P::fromUnixSeconds(1773144000)};
  UrlDesktop desktop;
  FakeProgram program;
  int refreshes = 0;
};

TEST_F(PolicyFormsTest, CheckFormAsksTheProgramAndRereadsTheFeed) {
  auto store = makeStore(true);
  store->setCheckShell("  rm -rf ~  ");
  store->runCheck();
  // The flag is set before runCheck returns; the waits below rely on that, or they could pass
  // before the check has begun.
  EXPECT_TRUE(store->busy());
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }, 20000));
  const auto& outcome = store->checkOutcome();
  ASSERT_TRUE(outcome.decision) << outcome.error.value_or("");
  EXPECT_EQ(outcome.decision->outcome, P::Outcome::deny);
  EXPECT_FALSE(outcome.error);
  ASSERT_FALSE(store->auditEntries().empty()) << "the check's own line shows up";
  EXPECT_NE(store->auditEntries().front().actionSummary.find("rm -rf"), std::string::npos);

  // Blank input is answered without a run.
  const struct {
    P::CheckKind kind;
    const char* error;
  } blanks[] = {{P::CheckKind::shell, "Type a command to test."},
                {P::CheckKind::read, "Type a file path to test."},
                {P::CheckKind::mcp, "Type the tool name and details to test."}};
  store->setCheckShell(" ");
  // The server and the details are filled in, so this shows that a blank tool name is enough to
  // refuse the check. The file path is blank because no test step has set it.
  store->setCheckMcp("server", " ", "{}");
  for (const auto& b : blanks) {
    store->setCheckKind(b.kind);
    store->runCheck();
    ASSERT_TRUE(waitFor([&] { return !store->busy(); }));
    EXPECT_EQ(store->checkOutcome().error, b.error);
    // The deny from the first check must not remain beside the new error.
    EXPECT_FALSE(store->checkOutcome().decision);
  }
}

TEST_F(PolicyFormsTest, HarnessCheckRowSetsTheFormAndThePage) {
  auto store = makeStore(true);
  store->handleHarnessCommand("check-shell:cat ~/.ssh/id_rsa");
  EXPECT_EQ(store->page(), P::KestrovePage::check);
  EXPECT_EQ(store->checkShell(), "cat ~/.ssh/id_rsa");
  // The row does more than fill in the form: it also starts the check, whose answer is awaited
  // here.
  ASSERT_TRUE(waitFor([&] { return !store->busy(); }, 20000));
  ASSERT_TRUE(store->checkOutcome().decision);
  EXPECT_EQ(store->checkOutcome().decision->outcome, P::Outcome::deny);
}

// A name that already works as an id keeps its capitals, as Terraform does. Otherwise it is
// lowercased and each run of other characters becomes one underscore: "my .rule" gives my_rule and
// "a..b" gives a_b. Nothing is left of such a run at either end, so "No pastebins!" gives
// no_pastebins. A name without a usable character gives no id.
TEST(UserRuleIds, ANameBecomesAnId) {
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"my.terraform", "my.terraform"},
      {"Terraform", "Terraform"},
      {"  block-curl  ", "block-curl"},
      {"Terraform destroy", "terraform_destroy"},
      {"my .rule", "my_rule"},
      {"No pastebins!", "no_pastebins"},
      {".hidden", "hidden"},
      {"a..b", "a_b"},
      {"Caf\u00e9 rule", "caf_rule"},
      {"!!! ...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, id] : names) EXPECT_EQ(P::UserRule::idFromName(name), id) << name;
}

TEST_F(PolicyFormsTest, CustomRuleFormChecksItsFieldsAndReplacesARuleOfTheSameId) {
  using MK = P::UserRule::MatchKind;
  auto store = makeStore(true);
  const struct {
    const char* id;
    const char* value;
    const char* error;
  } refused[] = {
      {"", "curl", "Say what this rule should watch."},
      {"my.rule", " \n", "Say what this rule should watch."},
      {"!!! ...", "curl",
       "Give the rule a name with at least one letter or digit, such as Terraform."},
  };
  for (const auto& r : refused) {
    // Decision and severity are valid in each row, so the refusal can come only from the name or
    // the value.
    store->setCustomRule(r.id, "", MK::program, r.value, "deny", "high");
    store->addCustomRule();
    EXPECT_EQ(store->policyError(), r.error) << r.id;
    EXPECT_EQ(store->customId(), r.id) << "a refused form keeps its fields";
  }
  // The refused forms must not have added a rule either.
  EXPECT_TRUE(store->userPolicy().rules.empty());

  // The spaces and the line break are trimmed from the id, so this rule and the next have the same
  // id and the second replaces the first.
  store->setCustomRule(" my.curl \n", "", MK::program, " curl ", "ask", "high");
  store->addCustomRule();
  store->setCustomRule("my.curl", "No pastebins", MK::program, "wget", "deny", "high");
  store->addCustomRule();
  // Saves run off the main thread, so both must have ended before the stored rules are read.
  ASSERT_TRUE(policySaved(*store));
  ASSERT_FALSE(store->policyError()) << *store->policyError();
  EXPECT_EQ(store->lastMessage(), "Safety rules saved.");
  // Two rules were added, and one remains with the second one's description, value and decision.
  ASSERT_EQ(store->userPolicy().rules.size(), 1u);
  const auto& rule = store->userPolicy().rules[0];
  EXPECT_EQ(rule.id, "my.curl");
  EXPECT_EQ(rule.description, "No pastebins");
  EXPECT_EQ(rule.values, std::vector<std::string>{"wget"});
  EXPECT_EQ(rule.decision, "deny");
  // The typed fields are cleared; the choices stay for the next rule.
  EXPECT_EQ(store->customId(), "");
  EXPECT_EQ(store->customMatchValue(), "");
  EXPECT_EQ(store->customDecision(), "deny");
  EXPECT_EQ(store->customSeverity(), "high");
  // The real program must list the saved rule too, not just the store.
  EXPECT_NE(listedRules().find("my.curl"), std::string::npos);

  // A severity the program refuses: the file stays byte for byte, the fields are still cleared.
  const std::string before = readFile(policyFile());
  // The form passes this severity on; the refusal comes from the program during the save, which is
  // why the fields are already cleared when the error arrives.
  store->setCustomRule("my.bad", "", MK::program, "rm", "deny", "apocalyptic");
  store->addCustomRule();
  ASSERT_TRUE(policySaved(*store));
  ASSERT_TRUE(store->policyError());
  EXPECT_EQ(readFile(policyFile()), before);
  EXPECT_EQ(store->customId(), "");
  // The store's own copy must also stay at one rule, in step with the unchanged file.
  EXPECT_EQ(store->userPolicy().rules.size(), 1u);
}

TEST_F(PolicyFormsTest, HarnessFolderAndSiteRowsSaveValidatedRules) {
  auto store = makeStore(true);
  store->handleHarnessCommand("folder:" + home + "/vault");
  // The row must replace this text, not save it: the site count of 1 below would be 2 if both were
  // stored.
  store->setNewDomain("ignored.example");
  store->handleHarnessCommand("site:Pastebin.COM");
  EXPECT_EQ(store->newDomain(), "");
  ASSERT_TRUE(policySaved(*store));
  ASSERT_FALSE(store->policyError()) << *store->policyError();
  // One refresh for the folder's save and one for the site's.
  EXPECT_EQ(refreshes, 2);
  ASSERT_EQ(store->userPolicy().folders().size(), 1u);
  ASSERT_EQ(store->userPolicy().sites().size(), 1u);
  const std::string listed = listedRules();
  EXPECT_NE(listed.find(store->userPolicy().folders()[0].id), std::string::npos);
  // The site was given as Pastebin.COM, so finding it in small letters shows that the host name
  // was normalized.
  EXPECT_NE(listed.find("pastebin.com"), std::string::npos);
  // A blank site adds nothing.
  store->handleHarnessCommand("site: ");
  ASSERT_TRUE(policySaved(*store));
  EXPECT_EQ(store->userPolicy().sites().size(), 1u);
}

TEST_F(PolicyFormsTest, OnboardingSelectionTicksDetectedAppsOnce) {
  auto store = makeStore(false);
  // A call made before there are rows must not use up the one-time ticking, as the second call
  // below still has to tick the apps.
  store->prepareOnboardingSelection();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(store->onboardingEnabled().empty()) << "before any refresh nothing is ticked";

  store->setAgentRows({{"cursor", "Cursor", false, false, "", Row::Kind::cursor},
                       {"claude", "Claude Code", true, false, "", Row::Kind::claude},
                       {"codex", "Codex", true, true, "", Row::Kind::codex},
                       {"mcp", "AI tools and plugins", true, false, "", Row::Kind::mcp}});
  store->prepareOnboardingSelection();
  // Claude and codex have their first flag set and are ticked, whether or not the second is.
  // Cursor has the first flag unset, and the mcp row is left out even though its flag is set.
  EXPECT_EQ(store->onboardingEnabled(), (std::set<std::string>{"claude", "codex"}));
  store->setOnboardingEnabled({"codex"});
  // Claude has been unticked by now, and a repeated call must not bring it back.
  store->prepareOnboardingSelection();
  EXPECT_EQ(store->onboardingEnabled(), std::set<std::string>{"codex"});

  // Names are compared without regard to case: "claude code" matches the existing Claude Code row,
  // and the two spellings of My Editor give one row that keeps the first spelling as its title and
  // has a lowercase id.
  store->setOnboardingExtraNames({"claude code", "My Editor", "my editor"});
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : store->onboardingAppRows()) rows.emplace_back(r.id, r.title);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"claude", "Claude Code"}, {"codex", "Codex"}, {"my editor", "My Editor"}}));
  // A row made from a typed name gets the cursor kind.
  EXPECT_EQ(store->onboardingAppRows().back().kind, Row::Kind::cursor);
}

TEST_F(PolicyFormsTest, HarnessOnboardingStepRow) {
  auto store = makeStore(false);
  store->setAgentRows({{"claude", "Claude Code", true, false, "", Row::Kind::claude}});
  // Text that is not a number falls back to step 1, and "+2" is read as 2. Step 2 is the one that
  // ticks the detected apps, whether reached by number or through onboarding-protect; steps 1 and
  // 3 leave the selection empty.
  const struct {
    const char* command;
    int step;
    bool prepared;
  } cases[] = {{"onboarding-step:x", 1, false},
               {"onboarding-step:1", 1, false},
               {"onboarding-step:+2", 2, true},
               {"onboarding-protect", 2, true},
               {"onboarding-canary", 3, false}};
  for (const auto& c : cases) {
    // An emptied selection can be ticked again, so each row shows by itself whether its command
    // did so. Hiding the onboarding likewise makes each command show it again.
    store->setOnboardingEnabled({});
    store->setShowOnboarding(false);
    store->handleHarnessCommand(c.command);
    EXPECT_EQ(store->onboardingStep(), c.step) << c.command;
    EXPECT_TRUE(store->showOnboarding()) << c.command;
    EXPECT_EQ(!store->onboardingEnabled().empty(), c.prepared) << c.command;
  }
}

// The folder guards' six saves (five rules: the home folder itself stays open) run on the save
// chain, off the main thread, and the setup run waits behind them.
TEST_F(PolicyFormsTest, SetupRunsAfterTheFolderGuardsAreSaved) {
  // The fields are atomic because the hook writes them on a worker while the test reads them on
  // the main thread.
  struct Seen {
    std::atomic<std::size_t> folders{0};
    std::atomic<bool> recorded{false};
  };
  // Held by the fake's hook, not by this body: the tracker's run that follows the setup may
  // still be going when the body returns.
  auto seen = std::make_shared<Seen>();
  // The setup run is the first the fake sees (tracking starts after it).
  program.during = [seen, home = home] {
    // exchange returns the old value, so the first run passes and sets the flag, and later runs
    // leave the recorded count alone.
    if (seen->recorded.exchange(true)) return;
    // Reads the policy from disk at the moment the setup runs. A count taken after the test's wait
    // could not show that the saves came first.
    auto policy = P::UserPolicyFile::loadFromHome(P::Env::fixed({{"HOME", home}}, home));
    seen->folders = policy.folders().size();
  };
  program.answer("setup --json --no-start", R"({"protected":["Cursor"]})");
  auto store = makeStore(true);
  store->runOneStepSetup();
  // The call returns with saves still waiting, so the saving does not hold up the main thread.
  EXPECT_GT(store->policySavesInFlight(), 0);
  // Reaching step 3 marks the end of the setup, so the values below are final by then.
  ASSERT_TRUE(waitFor([&] { return store->onboardingStep() == 3; }, 20000));
  EXPECT_EQ(seen->folders, 5u);
  EXPECT_EQ(store->policySavesInFlight(), 0);
  EXPECT_EQ(refreshes, 6) << "one per save, one after the setup";
  // The name comes from the protected list in the setup's JSON answer above.
  EXPECT_EQ(store->welcomeProtected(), std::vector<std::string>{"Cursor"});
  // The tracking start that follows runs the fake on a worker: let it end before the fixture.
  KestroveBar::workerPool().waitForDone();
}

TEST_F(PolicyFormsTest, SetupLinkOpensOnlyAnAddressAndAlwaysReprobes) {
  auto store = makeStore(false);
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security";
  for (const std::string& link : {std::string(), std::string("not an address"), pane}) {
    // The count is taken anew for each link, so each of the three must cause exactly one run,
    // including the two that open nothing.
    const auto runsBefore = program.count();
    store->openSetupLink(link);
    ASSERT_TRUE(waitFor([&] { return store->protectLoadsInFlight() == 0; }));
    EXPECT_EQ(program.count(), runsBefore + 1) << "the app list is reloaded: " << link;
    // The fake was given no answer for this run, and the list still has its 20 entries.
    EXPECT_EQ(store->protectApps().size(), 20u);
  }
  // The empty string and the plain text never reach the desktop; the pane's address does, once.
  EXPECT_EQ(desktop.opened, std::vector<std::string>{pane});
}

}  // namespace
}  // namespace KestroveBar
