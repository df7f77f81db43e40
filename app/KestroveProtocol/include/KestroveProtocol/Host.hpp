#pragma once
// What the app learns from the machine it runs on: environment, its own program file, how it
// starts children, where the system folders are and the Full Disk Access probe. The real
// values come from `Host::process()`; tests build one with their own parts.

#include <functional>
#include <optional>
#include <string>

#include "KestroveProtocol/Env.hpp"
#include "KestroveProtocol/ProcessRunner.hpp"
#include "kestrove_platform/privacy.hpp"

namespace KestroveProtocol {

struct Host {
  Env env = Env::process();
  // The app's own program file; none when the system cannot tell.
  std::optional<std::string> executable;
  ProcessRunner runner = defaultProcessRunner();
  // Put in front of system-wide paths ("/Applications", "/Library/..."): empty on a real
  // system, a fixture folder in tests.
  std::string systemRoot;
  // Whether a file that needs Full Disk Access can be read.
  std::function<bool(const std::string& path)> canReadProtected =
      kestrove_platform::full_disk_access;

  // The running process: its environment, its program file, the platform's spawner and
  // Full Disk Access probe.
  static Host process();
  // `path` below `systemRoot`.
  std::string systemPath(const std::string& path) const { return systemRoot + path; }
};

}  // namespace KestroveProtocol
