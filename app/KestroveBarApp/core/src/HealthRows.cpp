// The AI-app rows of the health page, its headline, and the repairs: fix everything, fix the
// first broken app, disconnect one app.
#include <QThread>
#include <set>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "KestroveProtocol/V3Feed.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
using Row = P::AgentInstallRow;

namespace {

// Puts two dashes before the kind's raw value, the form in which install is told which app to
// connect.
std::string installFlag(Row::Kind kind) { return "--" + std::string(P::rawValue(kind)); }

}  // namespace

// An app counts as found when its row says so or when the audit log holds an entry of it from a
// session that is not internal. An app that detection missed thus still shows up once it has
// acted. The match needs the row's id to equal the raw value of the entry's agent.
std::vector<Row> KestroveStore::detectedCodingAgents() const {
  std::set<std::string> acted;
  for (const auto& entry : auditEntries_) {
    if (P::V3Feed::internalSession(entry.session)) continue;
    acted.insert(std::string(P::rawValue(entry.agent)));
  }
  std::vector<Row> out;
  for (const auto& row : agentRows_) {
    if (row.kind != Row::Kind::mcp && (row.detected || acted.count(row.id))) out.push_back(row);
  }
  return out;
}

std::vector<Row> KestroveStore::undetectedCodingAgents() const {
  std::vector<Row> out;
  for (const auto& row : agentRows_) {
    if (row.kind != Row::Kind::mcp && !row.detected) out.push_back(row);
  }
  return out;
}

// Starts from the found apps, so one known only by its log entries is listed too if it is not
// installed.
std::vector<Row> KestroveStore::appsNeedingFix() const {
  std::vector<Row> out;
  for (auto& row : detectedCodingAgents()) {
    if (!row.installed) out.push_back(row);
  }
  return out;
}

std::string KestroveStore::healthHeadline() const {
  // Comes first because without a connection the state of the single apps does not matter: two
  // broken apps still read "Protection is off".
  if (!connected_) return "Protection is off";
  auto broken = appsNeedingFix();
  if (!broken.empty()) return P::UIStrings::appsNeedFix(static_cast<std::int64_t>(broken.size()));
  return "All good";
}

void KestroveStore::fixAll() {
  fixingAll_ = true;
  lastMessage_ = "Repairing…";
  markChanged();
  // With a capture directory set, no program is run and protection is not started; a short wait
  // and demo data take the place of the repair.
  const bool capture = P::KestrovePaths::env(seams_.env, "KESTROVE_CAPTURE_DIR").has_value();
  std::vector<Row::Kind> kinds;
  for (const auto& row : appsNeedingFix()) kinds.push_back(row.kind);
  if (!capture) startProtection();
  auto runner = seams_.runner;
  // The background part gets copies of the runner and the kinds and never touches the store. The
  // function it returns is handed the store and puts the results in.
  inBackground([runner, kinds, capture]() -> std::function<void(KestroveStore&)> {
    if (capture) {
      QThread::msleep(550);
    } else if (runner && kinds.empty()) {
      (void)runner({"install", "--all"});
    } else if (runner) {
      // One run for each broken app, so two of them mean two installs; with none broken, the
      // branch above makes a single run for all.
      for (auto kind : kinds) (void)runner({"install", installFlag(kind)});
    }
    return [capture](KestroveStore& s) {
      if (capture) {
        s.injectDemoProtected();
        s.lastHealthCheck_ = s.clockNow();
        s.page_ = P::KestrovePage::doctor;
      } else if (s.refreshDashboard) {
        s.refreshDashboard(s);
      }
      s.lastMessage_ = "Repair finished.";
      s.fixingAll_ = false;
      s.markChanged();
    };
  });
}

void KestroveStore::fixIt() {
  // While disconnected, a press only starts protection; no app is repaired in that call.
  if (!connected_) {
    startProtection();
    return;
  }
  // The apps the status calls broken are the ones repaired: one table, so the button that
  // names them always has something to run.
  std::vector<std::string> arguments{"install"};
  for (const auto& row : appsNeedingFix()) arguments.push_back(installFlag(row.kind));
  // Nothing watched and no found app named broken: connect every app the program finds.
  if (arguments.size() == 1 && watchingNames().empty()) arguments.push_back("--all");
  // The list still holds "install" alone: no app is broken and at least one is watched. Running it
  // would name no app.
  if (arguments.size() == 1) {
    fixMessage_ = "Nothing needs fixing: every AI app found is connected.";
    markChanged();
    return;
  }
  fixMessage_ = lastMessage_ = "Connecting\u2026";
  busy_ = true;
  markChanged();
  // Unlike fixAll, this passes all flags in a single run, so one outcome speaks for all the apps.
  runInBackground(std::move(arguments), [](KestroveStore& s, const CliOutcome& outcome) {
    s.busy_ = false;
    const std::string said = outcome.finished ? outcome.combined() : outcome.error;
    // Success takes a finished run and exit code 0. A run that ends with code 1 shows its output
    // behind "Could not fix it: ", one that never finished shows its error there.
    const bool ok = outcome.finished && outcome.finished->exitCode == 0;
    s.lastMessage_ = said.empty() ? std::string("Done.") : said;
    // Where the button was, the person reads what happened: a failure with the program's reason.
    s.fixMessage_ = ok ? (said.empty() ? std::string("Connected.") : said)
                       : "Could not fix it: " +
                             (said.empty() ? std::string("the install did not finish.") : said);
    s.markChanged();
    if (s.refreshDashboard) s.refreshDashboard(s);
  });
}

void KestroveStore::disconnectAgent(Row::Kind kind) {
  runCli("Disconnecting…", {"connect", "--disconnect", std::string(P::rawValue(kind))});
}

void KestroveStore::setAgentRows(std::vector<Row> rows) {
  agentRows_ = std::move(rows);
  // Goes up on each call, even when the new rows equal the old ones.
  ++agentRowsSet_;
  markChanged();
}

// The entries also decide which apps count as found, so a new list can change the headline and
// what a repair covers.
void KestroveStore::setAuditEntries(std::vector<AuditLogEntry> entries) {
  auditEntries_ = std::move(entries);
  markChanged();
}

}  // namespace KestroveBar
