/*
 * Supplies a runner that hands its arguments to run_capture and returns that result unchanged.
 */
#include "KestroveProtocol/ProcessRunner.hpp"

namespace KestroveProtocol {

ProcessRunner defaultProcessRunner() {
  return [](const std::vector<std::string>& argv, const kestrove_platform::RunOptions& options) {
    return kestrove_platform::run_capture(argv, options);
  };
}

}  // namespace KestroveProtocol
