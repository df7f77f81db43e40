// The store behind the onboarding pages: the one-step setup of every installed AI app, the
// app-by-app fallback for a program without `setup`, the default guarded folders, and closing
// or reopening onboarding.
#include <QThreadPool>
#include <algorithm>

#include "KestroveBar/Formatting.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/TextCase.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

P::Host KestroveStore::policyHost() const {
  P::Host host = P::Host::process();
  host.env = seams_.env;
  return host;
}

void KestroveStore::reloadUserPolicy() {
  userPolicy_ = P::UserPolicyFile::loadFromHome(seams_.env);
}

bool KestroveStore::saveUserPolicy() {
  auto saved = P::UserPolicyWriter::save(policyHost(), userPolicy_);
  if (!saved) {
    policyError_ = saved.error().description();
    reloadUserPolicy();
    markChanged();
    return false;
  }
  policyError_.reset();
  markChanged();
  return true;
}

void KestroveStore::applyDefaultFolderGuards() {
  const std::string home = P::KestrovePaths::homeDirectory(seams_.env);
  for (const auto& path : P::OnboardingFolders::defaultGuardPaths(seams_.env)) {
    // The home folder itself is shown as guarded but never becomes a rule: a critical deny on
    // it would refuse every file of every project below it.
    if (path == home || path == home + "/") continue;
    userPolicy_.addFolder(path);
    if (saveUserPolicy()) {
      lastMessage_ = "Safety rules saved.";
      markChanged();
      if (refreshDashboard) refreshDashboard(*this);
    }
  }
}

void KestroveStore::runOneStepSetup() {
  startProtection();
  applyDefaultFolderGuards();
  showConnectConsent_ = false;
  persistSetting("connectConsented", true);
  welcomeError_.reset();
  busy_ = true;
  markChanged();
  runInBackground({"setup", "--json", "--no-start"}, [](KestroveStore& s,
                                                        const CliOutcome& outcome) {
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
      s.welcomeError_ = "Something went wrong. Press Protect my Mac to try again.";
    }
  });
}

void KestroveStore::protectSelectedApps() {
  startProtection();
  applyDefaultFolderGuards();
  const auto selected = onboardingEnabled_;
  busy_ = true;
  markChanged();
  auto runner = seams_.runner;
  inBackground([runner, selected]() -> std::function<void(KestroveStore&)> {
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
