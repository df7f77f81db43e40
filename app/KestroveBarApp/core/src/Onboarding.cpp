// The store behind the onboarding pages: the one-step setup of every installed AI app, the
// app-by-app fallback for a program without `setup`, the default guarded folders, and closing
// or reopening onboarding.
#include <QThreadPool>
#include <algorithm>

#include "KestroveBar/Formatting.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

P::Host KestroveStore::policyHost() const {
  P::Host host = P::Host::process();
  host.env = seams_.env;
  return host;
}

void KestroveStore::reloadUserPolicy() {
  // A refresh still reading in the background read the file before this and must not put its
  // older copy back over this one.
  ++policyReloads_;
  showUserPolicy(P::UserPolicyFile::loadFromHome(seams_.env));
}

void KestroveStore::showUserPolicy(P::UserPolicyFile policy) {
  userPolicy_ = std::move(policy);
  for (const auto& edit : pendingPolicyEdits_) edit(userPolicy_);
}

void KestroveStore::editPolicy(P::PolicyEdit edit) { queuePolicySaves({std::move(edit)}); }

void KestroveStore::queuePolicySaves(std::vector<P::PolicyEdit> edits) {
  if (edits.empty()) return;
  policySaves_ += static_cast<int>(edits.size());
  for (const auto& edit : edits) {
    edit(userPolicy_);
    pendingPolicyEdits_.push_back(edit);
  }
  markChanged();
  inChain([host = limitedPolicyHost(),
           edits = std::move(edits)]() -> std::function<void(KestroveStore&)> {
    struct Saved {
      P::UserPolicyFile policy;
      std::optional<std::string> error;
    };
    std::vector<Saved> results;
    for (const auto& edit : edits) {
      auto saved = P::UserPolicyWriter::apply(host, edit);
      if (saved) {
        results.push_back({std::move(*saved), std::nullopt});
      } else {
        results.push_back({P::UserPolicyFile::loadFromHome(host.env), saved.error().description()});
      }
    }
    return [results = std::move(results)](KestroveStore& s) {
      for (const auto& r : results) {
        --s.policySaves_;
        ++s.policySavesDone_;
        if (!s.pendingPolicyEdits_.empty())
          s.pendingPolicyEdits_.erase(s.pendingPolicyEdits_.begin());
        s.showUserPolicy(r.policy);
        s.policyError_ = r.error;
        if (!r.error) s.lastMessage_ = "Safety rules saved.";
        s.markChanged();
        if (!r.error && s.refreshDashboard) s.refreshDashboard(s);
      }
    };
  });
}

void KestroveStore::applyDefaultFolderGuards() {
  const std::string home = P::KestrovePaths::homeDirectory(seams_.env);
  std::vector<P::PolicyEdit> edits;
  for (const auto& path : P::OnboardingFolders::defaultGuardPaths(seams_.env)) {
    // The home folder itself is shown as guarded but never becomes a rule: a critical deny on
    // it would refuse every file of every project below it.
    if (path == home || path == home + "/") continue;
    edits.push_back([path](P::UserPolicyFile& policy) { policy.addFolder(path); });
  }
  queuePolicySaves(std::move(edits));
}

void KestroveStore::runOneStepSetup() {
  startProtection();
  applyDefaultFolderGuards();
  showConnectConsent_ = false;
  persistSetting("connectConsented", true);
  welcomeError_.reset();
  busy_ = true;
  markChanged();
  // The setup run waits on the chain for the folder guards' saves.
  auto runner = seams_.runner;
  auto done = [](KestroveStore& s, const CliOutcome& outcome) {
    s.busy_ = false;
    s.markChanged();
    if (!outcome.finished) {
      s.welcomeError_ = outcome.error;
    } else if (outcome.finished->exitCode == 0) {
      s.welcomeProtected_ = protectedNames(outcome.finished->stdoutText);
      if (s.refreshDashboard) s.refreshDashboard(s);
      s.onboardingStep_ = 3;
      s.startTracking();
    } else if (outcome.finished->stderrText.find("unrecognized subcommand") != std::string::npos) {
      // A program older than `setup`: connect the ticked apps one by one and give consent.
      s.protectSelectedApps();
      s.runInBackground({"connect", "--consent", "--json"}, nullptr);
    } else {
      s.welcomeError_ = std::string(P::UIStrings::v3SetupFailed);
    }
  };
  inChain([runner, done]() -> std::function<void(KestroveStore&)> {
    CliOutcome outcome;
    if (runner) {
      outcome = runner({"setup", "--json", "--no-start"});
    } else {
      outcome.error = std::string(P::UIStrings::binaryMissing);
    }
    return [outcome, done](KestroveStore& s) { done(s, outcome); };
  });
}

void KestroveStore::protectSelectedApps() {
  startProtection();
  applyDefaultFolderGuards();
  const auto selected = onboardingEnabled_;
  busy_ = true;
  markChanged();
  auto runner = seams_.runner;
  // The installs follow the folder guards' saves on the chain.
  inChain([runner, selected]() -> std::function<void(KestroveStore&)> {
    for (const char* id : {"cursor", "claude", "codex"}) {
      if (runner && selected.count(id)) (void)runner({"install", std::string("--") + id});
    }
    return [](KestroveStore& s) {
      s.busy_ = false;
      s.markChanged();
      if (s.refreshDashboard) s.refreshDashboard(s);
      s.onboardingStep_ = 3;
    };
  });
}

void KestroveStore::finishOnboarding() {
  applyDefaultFolderGuards();
  skipOnboarding(KestrovePage::home);
  if (P::KestrovePaths::env(seams_.env, "KESTROVE_NO_AUTOSTART") != "1") startProtection();
  openDashboardWindow();
}

void KestroveStore::skipOnboarding(KestrovePage opening) {
  persistFirstLaunchCompleted();
  showOnboarding_ = false;
  page_ = (opening == KestrovePage::install || opening == KestrovePage::onboarding)
              ? KestrovePage::home
              : opening;
  markChanged();
  openDashboardWindow();
}

void KestroveStore::rerunOnboarding() {
  onboardingStep_ = 1;
  showOnboarding_ = true;
  page_ = KestrovePage::home;
  markChanged();
  openDashboardWindow();
}

void KestroveStore::prepareOnboardingSelection() {
  if (refreshDashboard) refreshDashboard(*this);
  // A selection the person made (or an earlier call made) is never overwritten.
  if (!onboardingEnabled_.empty()) return;
  for (const auto& row : agentRows_) {
    if (row.kind != P::AgentInstallRow::Kind::mcp && row.detected) {
      onboardingEnabled_.insert(row.id);
    }
  }
  markChanged();
}

std::vector<P::AgentInstallRow> KestroveStore::onboardingAppRows() const {
  std::vector<P::AgentInstallRow> rows;
  for (const auto& row : detectedCodingAgents()) {
    if (row.detected || onboardingEnabled_.contains(row.id)) rows.push_back(row);
  }
  for (const auto& name : onboardingExtraNames_) {
    const std::string folded = P::lowercased(name);
    bool listed = std::any_of(rows.begin(), rows.end(), [&](const P::AgentInstallRow& r) {
      return P::lowercased(r.title) == folded;
    });
    if (listed) continue;
    rows.push_back({folded, name, true, false, "", P::AgentInstallRow::Kind::cursor});
  }
  return rows;
}

void KestroveStore::setOnboardingExtraNames(std::vector<std::string> names) {
  onboardingExtraNames_ = std::move(names);
  markChanged();
}

void KestroveStore::setOnboardingEnabled(std::set<std::string> ids) {
  onboardingEnabled_ = std::move(ids);
  markChanged();
}

}  // namespace KestroveBar
