// The person's consent to connect AI apps, and the regular ask to the command-line program to
// connect any new one while automatic protection is on.
#include <QTimer>

#include "KestroveBar/AppFiles.hpp"
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;
using P::Json;

void KestroveStore::loadAutoConnectPrefs() {
  autoProtectNew_ = settingFlag("autoProtectNew", true);
  auto file = P::KestrovePaths::join(P::KestrovePaths::userConfigDirectory(seams_.env),
                                     "auto-connect.json");
  if (auto object = readJsonObject(file)) {
    if (auto it = object->find("auto_protect_new"); it != object->end() && it->is_boolean()) {
      autoProtectNew_ = it->get<bool>();
    }
  }
}

void KestroveStore::noteConnectResult(const CliOutcome& outcome) {
  if (!outcome.finished) return;
  auto object = parseJsonObject(outcome.combined());
  if (!object) return;
  if (auto it = object->find("auto_protect_new"); it != object->end() && it->is_boolean()) {
    autoProtectNew_ = it->get<bool>();
  }
  static constexpr std::string_view kPrefix = "Now protecting ";
  if (auto it = object->find("notifications"); it != object->end() && it->is_array()) {
    bool allTexts = true;
    for (const auto& n : *it) allTexts = allTexts && n.is_string();
    if (allTexts) {
      for (const auto& n : *it) {
        const auto& text = n.get_ref<const std::string&>();
        if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) {
          continue;
        }
        if (seams_.notifier) {
          seams_.notifier->post(KestroveNotifications::nowProtecting(text.substr(kPrefix.size())));
        }
        lastMessage_ = text;
      }
    }
  }
  markChanged();
}

void KestroveStore::acceptConnectConsent() {
  showConnectConsent_ = false;
  persistSetting("connectConsented", true);
  persistFirstLaunchCompleted();
  markChanged();
  runInBackground({"connect", "--consent", "--json"},
                  [](KestroveStore& s, const CliOutcome& outcome) {
                    s.noteConnectResult(outcome);
                    if (s.refreshDashboard) s.refreshDashboard(s);
                  });
}

void KestroveStore::setAutoProtectNew(bool on) {
  autoProtectNew_ = on;
  persistSetting("autoProtectNew", on);
  // Turning automatic protection on counts as consent; turning it off withdraws none.
  if (on) persistSetting("connectConsented", true);
  markChanged();
  runInBackground({"connect", "--auto-protect", on ? "on" : "off", "--json"},
                  [](KestroveStore& s, const CliOutcome& outcome) {
                    s.noteConnectResult(outcome);
                    if (s.refreshDashboard) s.refreshDashboard(s);
                  });
}

void KestroveStore::startAutoConnectWatch() {
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, &KestroveStore::scanAutoConnect);
  watch->start(8000);
  QTimer::singleShot(1200, this, [this] { scanAutoConnect(); });
}

void KestroveStore::scanAutoConnect() {
  if (!settingFlag("connectConsented", false) && shouldShowConnectConsent()) return;
  if (!autoProtectNew_) return;
  if (seams_.env.value("KESTROVE_SKIP_ONBOARDING") == "1") return;
  // One scan at a time: a connect that hangs must not pile up a child every 8 s.
  if (scanInFlight_) return;
  scanInFlight_ = true;
  runInBackground({"connect", "--json"}, [](KestroveStore& s, const CliOutcome& outcome) {
    s.scanInFlight_ = false;
    s.noteConnectResult(outcome);
  });
}

}  // namespace KestroveBar
