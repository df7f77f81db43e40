#pragma once
// Records which process posted the latest mouse event of the login session into driving.json
// in the state folder, where the activity tracker reads it. This platform offers no listen-only
// event tap to the app, so `start()` ends where the tap would be refused; `saw()` records a
// sighting handed to it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveBar {

struct WatcherSeams {
  KestroveProtocol::Env env = KestroveProtocol::Env::process();
  const KestroveProtocol::Clock* clock = &KestroveProtocol::Clock::system();
  int ownPid = 0;  // 0: this process
  // The executable path of a process; empty when it cannot be read.
  std::function<std::string(int pid)> pathOf;
};

class ComputerUseWatcher {
 public:
  static constexpr std::chrono::milliseconds kSameProcessGap{500};

  explicit ComputerUseWatcher(WatcherSeams seams = {});
  static ComputerUseWatcher& shared();

  // Installs the tap unless it is installed or switched off; answers whether it is installed.
  bool start();
  bool tapInstalled() const { return tap_; }
  void saw(int pid);
  std::string drivingFile() const;

  // /proc/<pid>/exe.
  static std::string processPath(int pid);

 private:
  WatcherSeams seams_;
  bool tap_ = false;
  int lastPid_ = 0;
  double lastWrite_ = 0;
};

}  // namespace KestroveBar
