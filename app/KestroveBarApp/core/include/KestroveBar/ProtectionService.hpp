#pragma once
// The manager of the background approval daemon, in the desktop's own service manager: on macOS
// a per-user launch agent loaded, restarted and unloaded through launchctl in the person's GUI
// domain; on a freedesktop system a systemd user unit driven with `systemctl --user`, and an
// autostart entry for the app when it starts at login. With KESTROVE_SKIP_LAUNCHCTL=1 it runs
// the daemon as a child of the app instead. It clears a socket file that nobody listens on,
// waits until the daemon answers, and keeps the start-at-login choice. Every operation blocks
// its caller.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/Host.hpp"

namespace KestroveBar {

struct ProtectionError {
  enum class Kind { launchctlFailed, binaryMissing, daemonDidNotStart, noServiceManager, other };
  Kind kind = Kind::other;
  std::string detail;  // the service manager's output, or the system's reason for `other`

  // The person's sentence; the detail of a service manager's failure is never shown.
  std::string description() const;
};

struct LaunchctlResult {
  int status = 0;
  std::string out;
  std::string err;
};

// What the app says where no user service manager answers (a container, no session bus).
inline constexpr std::string_view noServiceManagerText =
    "no service manager: run `kestrove daemon` yourself";

// "&", "<", ">" and the double quote as XML entities, in that order; apostrophes stay.
std::string escapePlistText(std::string_view text);

class ProtectionService {
 public:
  explicit ProtectionService(KestroveProtocol::Host host);
  ~ProtectionService();
  ProtectionService(const ProtectionService&) = delete;
  ProtectionService& operator=(const ProtectionService&) = delete;

  // The app's one instance, on the running process's host.
  static ProtectionService& shared();

  tl::expected<void, ProtectionError> start();
  tl::expected<void, ProtectionError> stop();
  // At quit: ends the daemon this app runs as its child and reaps it. A daemon of the service
  // manager keeps protecting after the app is gone; answers whether the app's own ended.
  bool endOwnDaemon();
  // Whether protection goes on after the app quits: the service manager runs the daemon.
  bool outlivesApp() const { return !skipMode(); }
  tl::expected<void, ProtectionError> setStartAtLogin(bool on);
  bool loadStartAtLogin() const;

  // ---- Inner steps, open for tests ----
  std::string launchAgentPlist(const std::string& binary, bool runAtLoad) const;
  tl::expected<void, ProtectionError> writeLaunchAgent(const std::string& binary,
                                                       bool runAtLoad) const;
  LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments) const;
  tl::expected<void, ProtectionError> bootstrapLaunchAgent();
  // The freedesktop form: the daemon's user unit, its file, `systemctl --user` calls and the
  // app's autostart entry.
  bool systemdMode() const;
  std::string userUnitName() const;
  std::string userUnitPath() const;
  std::string autostartEntryPath() const;
  tl::expected<void, ProtectionError> writeUserUnit(const std::string& binary) const;
  // Written when `on`, removed otherwise (a missing entry is success).
  tl::expected<void, ProtectionError> writeAutostartEntry(bool on) const;
  LaunchctlResult runSystemctl(const std::vector<std::string>& arguments) const;
  bool serviceManagerAnswers() const;
  tl::expected<void, ProtectionError> startUserUnit(const std::string& binary);
  // In skip mode, the daemon an earlier run of the app left: the process daemon.json names,
  // ended only while our socket answers and when it is this user's `kestrove daemon` of the
  // stamped program.
  void endStampedDaemon() const;
  // Deletes the socket file only when connecting to it is refused and it is a socket: a
  // daemon that is alive but slow to answer keeps its socket.
  void removeStaleSocket() const;
  tl::expected<void, ProtectionError> waitForSocket(std::chrono::duration<double> timeout) const;
  tl::expected<void, ProtectionError> spawnForegroundDaemon(const std::string& binary);
  void persistStartAtLogin(bool on) const;
  // Connects with a 0.4 s time-out and pings; any failure is "no".
  bool socketAnswers() const;

  std::string domain() const;
  std::string serviceTarget() const;
  bool skipMode() const;
  // The foreground child's process id, when one runs.
  std::optional<int> childPid();

 private:
  std::string settingsFile() const;
  std::vector<std::string> childEnvironment() const;
  LaunchctlResult runTool(std::vector<std::string> argv) const;
  std::string configHome() const;

  KestroveProtocol::Host host_;
  std::mutex lock_;
  int child_ = 0;
};

}  // namespace KestroveBar
