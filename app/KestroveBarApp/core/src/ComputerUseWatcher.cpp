#include "KestroveBar/ComputerUseWatcher.hpp"

#include <unistd.h>

#include <filesystem>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "kestrove_core/paths/files.hpp"

namespace KestroveBar {

namespace P = KestroveProtocol;

ComputerUseWatcher::ComputerUseWatcher(WatcherSeams seams) : seams_(std::move(seams)) {
  if (seams_.ownPid == 0) seams_.ownPid = static_cast<int>(::getpid());
  if (!seams_.pathOf) seams_.pathOf = processPath;
}

ComputerUseWatcher& ComputerUseWatcher::shared() {
  static ComputerUseWatcher watcher;
  return watcher;
}

std::string ComputerUseWatcher::processPath(int pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : path.string();
}

std::string ComputerUseWatcher::drivingFile() const {
  return P::KestrovePaths::stateDirectory(seams_.env) + "/driving.json";
}

bool ComputerUseWatcher::start() {
  if (tap_) return true;
  // Read directly, not through the app's empty-means-unset rule.
  if (seams_.env.raw("KESTROVE_SKIP_LAUNCHCTL") == "1") return false;
  if (seams_.env.raw("KESTROVE_NO_COMPUTER_USE") == "1") return false;
  // The session offers no listen-only tap here: the request is refused, silently, and the
  // store does not try again.
  return false;
}

void ComputerUseWatcher::saw(int pid) {
  if (pid <= 0 || pid == seams_.ownPid) return;
  double now = std::chrono::duration<double>(seams_.clock->now().time_since_epoch()).count();
  if (pid == lastPid_ && now - lastWrite_ < 0.5) return;
  auto path = seams_.pathOf(pid);
  if (path.empty() || path.ends_with("/WindowServer") || path.ends_with("/loginwindow")) return;
  lastPid_ = pid;
  lastWrite_ = now;
  P::Json sighting{{"pid", pid},
                   {"path", path},
                   {"bundle_id", ""},  // no application bundles here
                   {"unix_ms", static_cast<std::int64_t>(now * 1000)}};
  std::error_code ec;
  std::filesystem::create_directories(P::KestrovePaths::stateDirectory(seams_.env), ec);
  try {
    (void)kestrove_core::paths::replace_file(drivingFile(), sighting.dump());
  } catch (const std::exception&) {
    // A path that is not UTF-8 cannot be written as JSON: that sighting is lost.
  }
}

}  // namespace KestroveBar
