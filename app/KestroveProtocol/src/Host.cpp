/*
 * Describes the running process; when the path lookup fails, executable keeps its default.
 */
#include "KestroveProtocol/Host.hpp"

#include "kestrove_platform/current_exe.hpp"

namespace KestroveProtocol {

Host Host::process() {
  Host host;
  if (auto exe = kestrove_platform::current_exe()) host.executable = *exe;
  return host;
}

}  // namespace KestroveProtocol
