// The expert page's save of the waiting time and caution level, with the policy validation off
// the main thread so a slow or hanging program never freezes the window, and the policy host
// whose every run is stopped at the runner's time limit.
#include "KestroveBar/KestroveStore.hpp"
#include "KestroveBar/RunLimits.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

P::Host KestroveStore::limitedPolicyHost() const {
  P::Host host = policyHost();
  host.runner = [inner = host.runner](const std::vector<std::string>& argv,
                                      const kestrove_platform::RunOptions& options) {
    auto limited = options;
    limited.timeout = kCliTimeLimit;
    return inner(argv, limited);
  };
  return host;
}

void KestroveStore::saveSettingsInBackground() {
  if (savingSettings_) return;
  if (!applyAskTexts()) return;
  savingSettings_ = true;
  markChanged();
  P::Host host = limitedPolicyHost();
  inBackground(
      [host, policy = userPolicy_, env = seams_.env]() -> std::function<void(KestroveStore&)> {
        auto saved = P::UserPolicyWriter::save(host, policy);
        // A refused file was put back as it was; the copy is read again so the edit disappears.
        std::optional<P::UserPolicyFile> reread;
        if (!saved) reread = P::UserPolicyFile::loadFromHome(env);
        return [saved, reread](KestroveStore& s) {
          s.savingSettings_ = false;
          if (!saved) {
            s.policyError_ = saved.error().description();
            if (reread) s.userPolicy_ = *reread;
            s.markChanged();
            return;
          }
          s.policyError_.reset();
          s.lastMessage_ = "Safety rules saved.";
          s.markChanged();
          if (s.refreshDashboard) s.refreshDashboard(s);
        };
      });
}

}  // namespace KestroveBar
