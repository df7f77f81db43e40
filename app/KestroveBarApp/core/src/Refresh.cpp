// The store's reloads of what the pages show about the system's health: the health report,
// the audit entries, the user policy, the rules catalogue, the login choice, the Mac setup
// status and the protected-app list.
#include <QUrl>
#include <cstdio>
#include <utility>

#include "KestroveBar/DoctorClient.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/AgentInstallStatus.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

tl::expected<P::DoctorReport, std::string> DoctorClient::run(const CliRunner& runner) {
  if (!runner) return tl::unexpected(std::string(P::UIStrings::binaryMissing));
  auto outcome = runner({"doctor", "--json"});
  if (!outcome.finished) return tl::unexpected(outcome.error);
  auto report = P::DoctorReport::parse(outcome.finished->stdoutText);
  if (!report) return tl::unexpected(std::string(P::description(report.error())));
  return *report;
}

void KestroveStore::applyDoctor(const tl::expected<P::DoctorReport, std::string>& result) {
  if (result) {
    doctor_ = *result;
    doctorError_.reset();
  } else {
    doctor_.reset();
    doctorError_ = result.error();
  }
}

void KestroveStore::refreshDoctorInBackground() {
  // One health run at a time: a `doctor` that hangs must not pile up a child every 15 s, nor
  // freeze the interface.
  if (doctorInFlight_) {
    doctorAgain_ = true;
    return;
  }
  doctorInFlight_ = true;
  auto runner = seams_.runner;
  inBackground([runner]() -> std::function<void(KestroveStore&)> {
    auto result = DoctorClient::run(runner);
    return [result](KestroveStore& s) {
      s.doctorInFlight_ = false;
      s.applyDoctor(result);
      // The health rows were just read (or their failure shown): "Checked … ago" counts from
      // now.
      s.lastHealthCheck_ = s.clockNow();
      s.markChanged();
      if (std::exchange(s.doctorAgain_, false)) s.refreshDoctorInBackground();
    };
  });
}

void KestroveStore::refreshDashboardInBackground() {
  refreshing_ = true;
  markChanged();
  auto runner = seams_.runner;
  auto env = seams_.env;
  auto host = policyHost();
  const std::string auditLog = paths_.auditLog;
  ProtectionService* service = seams_.protection;
  const int savesDone = policySavesDone_;
  const int reloads = policyReloads_;
  const int rowsSet = agentRowsSet_;
  inBackground(
      [runner, env, host, auditLog, service, savesDone, reloads,
       rowsSet]() -> std::function<void(KestroveStore&)> {
        auto doctor = DoctorClient::run(runner);
        auto entries = P::AuditLogEntry::readRecent(auditLog, 50);
        auto policy = P::UserPolicyFile::loadFromHome(env);
        auto catalog = P::RulesCatalog::load(host);
        std::optional<bool> login;
        if (service) login = service->loadStartAtLogin();
        return [=](KestroveStore& s) {
          s.applyDoctor(doctor);
          s.auditEntries_ = entries;
          s.exampleData_ = false;
          s.mergeAuditIntoFeed(entries);
          // Rows set while this ran are newer than what it would read back.
          if (s.agentRowsSet_ == rowsSet) s.agentRows_ = P::AgentInstallStatus::load(host, s.doctor_);
          // A save that ended while this was read wrote a newer file than the one read here; that
          // save's own refresh brings it, and this older read must not hide what it added. A
          // reload made meanwhile read the file later than this did.
          if (s.policySavesDone_ == savesDone && s.policyReloads_ == reloads) {
            s.showUserPolicy(policy);
          }
          if (catalog) {
            s.catalog_ = *catalog;
            s.askTimeoutText_ = std::to_string(catalog->defaults.askTimeoutSeconds);
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", catalog->defaults.askThreshold);
            s.askThresholdText_ = text;
          }
          if (login) s.startAtLogin_ = *login;
          s.macSetup_ = P::MacSetupStatus::probe(host);
          s.loadProtectApps();
          s.notifyCanaryTrips();
          s.notifyNetworkDeny();
          s.lastHealthCheck_ = s.clockNow();
          s.refreshing_ = false;
          s.markChanged();
        };
      });
}

void KestroveStore::loadProtectApps() {
  // On the chain, after any switch still being written, and never on the main thread.
  auto runner = seams_.runner;
  ++protectLoads_;
  inChain([runner]() -> std::function<void(KestroveStore&)> {
    std::optional<std::vector<P::ProtectAppRow>> rows;
    if (runner) {
      auto outcome = runner({"protect", "list", "--json"});
      if (outcome.finished) {
        if (auto decoded = P::ProtectAppRow::decodeList(outcome.combined());
            decoded && !decoded->empty()) {
          rows = *decoded;
        }
      }
    }
    return [rows](KestroveStore& s) {
      --s.protectLoads_;
      s.protectApps_ = rows ? *rows : P::ProtectAppRow::catalog();
      s.markChanged();
    };
  });
}

void KestroveStore::openSetupLink(const std::string& link) {
  QUrl url(QString::fromStdString(link), QUrl::StrictMode);
  if (!link.empty() && url.isValid() && !url.scheme().isEmpty() && seams_.desktop) {
    (void)seams_.desktop->openUrl(link);
  }
  macSetup_ = P::MacSetupStatus::probe(policyHost());
  loadProtectApps();
  notifyCanaryTrips();
  notifyNetworkDeny();
  markChanged();
}

void KestroveStore::setProtect(const std::string& id, bool on) {
  // An id that reads as an option would change what `protect set` does: never run it.
  if (id.empty() || id[0] == '-') return;
  for (auto& row : protectApps_) {
    if (row.id == id) {
      row.protect = on;
      break;
    }
  }
  markChanged();
  auto runner = seams_.runner;
  inChain([runner, id, on]() -> std::function<void(KestroveStore&)> {
    if (runner) (void)runner({"protect", "set", id, on ? "--on" : "--off"});
    return nullptr;
  });
}

}  // namespace KestroveBar
