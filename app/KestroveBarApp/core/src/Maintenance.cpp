// The store's maintenance actions: the activity export and the log check, the update line, the
// command-line tool, removing the hooks from every AI app, and the user guide.

#include <QUrl>
#include <filesystem>

#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/ModelRuns.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/OnlineSettings.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/UIStrings.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_platform/current_exe.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
using Json = P::Json;

void KestroveStore::exportLog() {
  if (auto target = seams_.env.value("KESTROVE_EXPORT_FILE")) {
    writeExport(*target);
    return;
  }
  if (!seams_.dialogs) return;
  if (auto chosen = seams_.dialogs->saveFile("kestrove-log.jsonl")) writeExport(*chosen);
}

bool KestroveStore::writeExport(const std::string& path) {
  const auto entries = filteredAuditEntries();
  std::string text;
  for (const auto& entry : entries) {
    Json line{{"ts", entry.ts},
              {"agent", std::string(P::rawValue(entry.agent))},
              {"decision", std::string(P::rawValue(entry.decision))},
              {"action", entry.actionSummary},
              {"rule_id", entry.ruleId ? Json(*entry.ruleId) : Json(nullptr)},
              {"hash", entry.hash}};
    if (!text.empty()) text += '\n';
    text += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  const bool written = kestrove_core::paths::replace_file(path, text).has_value();
  // A file that was not written is said so, never counted as exported.
  lastMessage_ = written ? P::UIStrings::exportedLines(static_cast<std::int64_t>(entries.size()))
                         : "Could not write the export file.";
  markChanged();
  return written;
}

void KestroveStore::verifyActivityLog() {
  if (verifyingLog_) return;
  verifyingLog_ = true;
  markChanged();
  runInBackground({"log", "verify"}, [](KestroveStore& s, const CliOutcome& outcome) {
    s.verifyingLog_ = false;
    if (!outcome.finished) {
      s.logVerifyMessage_ = outcome.error;
    } else {
      const std::string text = outcome.combined();
      s.logVerifyMessage_ = text.empty() ? "Check that the activity log hasn't been changed" : text;
    }
    s.markChanged();
  });
}

void KestroveStore::checkForUpdates() {
  // The program checks (About's button and the updates card share this run); its own words
  // are the answer, with a mark while it runs.
  updateCheckMessage_ = "\u2026";
  markChanged();
  runInBackground({"update"}, [](KestroveStore& s, const CliOutcome& outcome) {
    // Both streams as they came, output first, with no separator.
    s.updateCheckMessage_ =
        outcome.finished ? trimmedText(outcome.finished->stdoutText + outcome.finished->stderrText)
                         : outcome.error;
    // A check that said nothing still ran: the button shows that it did.
    if (s.updateCheckMessage_.empty()) {
      s.updateCheckMessage_ = std::string(outcome.finished && outcome.finished->exitCode == 0
                                              ? P::UIStrings::updateCheckQuiet
                                              : P::UIStrings::updateCheckFailed);
    }
    s.markChanged();
  });
}

void KestroveStore::runDailyUpdateCheck() {
  if (dailyUpdateRunning_ || !canCheckForUpdates()) return;
  if (!P::OnlineSettings::load(P::OnlineSettings::fileURL(seams_.env)).updateCheck) return;
  dailyUpdateRunning_ = true;
  // The program keeps the once-a-day gate and the stored feed; the app only asks.
  runInBackground({"update", "--daily", "--json"}, [](KestroveStore& s, const CliOutcome& outcome) {
    s.dailyUpdateRunning_ = false;
    if (!outcome.finished) return;
    auto report = P::ProtocolJSON::parse(outcome.finished->stdoutText);
    if (!report || !report->is_object()) return;
    auto text = [&](const char* key) {
      auto found = report->find(key);
      return found != report->end() && found->is_string() ? found->get<std::string>()
                                                          : std::string();
    };
    const std::string status = text("status");
    const std::string message = text("message");
    if (status == "not_configured") {
      s.programHasNoReleaseKey_ = true;
    } else if ((status == "available" || status == "up_to_date") && !message.empty()) {
      // A real answer of the feed; "recent" and "off" say nothing new.
      s.updateCheckMessage_ = message;
    } else {
      return;
    }
    s.markChanged();
  });
}

void KestroveStore::installCommandLineTool() {
  auto installed = P::CommandLineInstaller::install(policyHost());
  lastMessage_ =
      installed ? std::string("Command-line tool installed.") : installed.error().description();
  markChanged();
}

void KestroveStore::setConfirmUninstallAll(bool on) {
  if (confirmUninstallAll_ == on) return;
  confirmUninstallAll_ = on;
  markChanged();
}

void KestroveStore::uninstallAll() {
  confirmUninstallAll_ = false;
  lastMessage_ = "Disconnecting…";
  busy_ = true;
  markChanged();
  // Both runs rewrite the same agent files, so the MCP step waits for the hooks' removal.
  runInBackground({"uninstall"}, [](KestroveStore& s, const CliOutcome& outcome) {
    s.busy_ = false;
    if (!outcome.finished) {
      s.lastMessage_ = outcome.error;
    } else {
      const std::string text = outcome.combined();
      s.lastMessage_ = text.empty() ? "Done." : text;
    }
    s.markChanged();
    s.runInBackground({"uninstall", "--mcp"}, [](KestroveStore& t, const CliOutcome&) {
      if (t.refreshDashboard) t.refreshDashboard(t);
    });
  });
}

std::vector<std::string> KestroveStore::readmeCandidates() const {
  std::vector<std::string> out;
  // The program's folder stands for the app bundle here.
  if (auto exe = kestrove_platform::current_exe(); exe && !exe->empty()) {
    const std::filesystem::path bundle = std::filesystem::path(*exe).parent_path();
    out.push_back((bundle.parent_path() / "README.md").string());
    out.push_back((bundle / "Contents" / "Resources" / "README.md").string());
  }
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec) out.push_back((cwd / "README.md").string());
  return out;
}

std::string KestroveStore::openReadme() {
  for (const auto& candidate : readmeCandidates()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    const bool handed =
        seams_.desktop &&
        seams_.desktop->openUrl(
            QUrl::fromLocalFile(QString::fromStdString(candidate)).toString().toStdString());
    // The file's place either way: an opener that takes it may still show nothing.
    lastMessage_ =
        handed ? "Opening the guide: " + candidate
               : "No program on this computer opened the guide. It is the file " + candidate + ".";
    markChanged();
    return *lastMessage_;
  }
  // Every place looked at, so the person can put the guide there or find where it went.
  std::string looked;
  const auto candidates = readmeCandidates();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    looked += (i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ") + candidates[i];
  }
  lastMessage_ = candidates.empty() ? std::string("The guide was not found.")
                                    : "The guide was not found. Looked for it at " + looked + ".";
  markChanged();
  return *lastMessage_;
}

}  // namespace KestroveBar
