#include "KestroveProtocol/Host.hpp"

#include "kestrove_platform/current_exe.hpp"
#include "kestrove_platform/privacy.hpp"

namespace KestroveProtocol {

Host Host::process() {
  Host host;
  if (auto exe = kestrove_platform::current_exe()) host.executable = *exe;
  host.canReadProtected = kestrove_platform::full_disk_access;
  return host;
}

}  // namespace KestroveProtocol
