#pragma once
// How the app starts child processes: one seam with the platform's spawner behind it, so the
// whole tree keeps one place that forks, and tests can stand in for the child.

#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_platform/process.hpp"

namespace KestroveProtocol {

// Runs `argv` (program first) with the options' working folder and environment, waits for
// the end and answers both output streams and the status (128 + signal for a killed child),
// or the system's reason when the program cannot be started.
using ProcessRunner = std::function<tl::expected<kestrove_platform::RunResult, std::string>(
    const std::vector<std::string>& argv, const kestrove_platform::RunOptions& options)>;

// kestrove_platform::run_capture.
ProcessRunner defaultProcessRunner();

}  // namespace KestroveProtocol
