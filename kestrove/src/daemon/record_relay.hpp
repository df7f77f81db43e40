#pragma once
// The daemon's side of the records a hook inside the launcher's sandbox cannot write itself:
// there Kestrove's records are read-only, so the hook hands its decision record over the
// socket and the daemon, outside, chains it into the audit log.

#include <string>

#include "kestrove_ipc/daemon.hpp"

namespace kestrove::daemon {

// Appends a handed-over record to the audit log of this process's environment. The record is
// read like any log line from outside; it is refused when it does not read, or when the hook
// saw other hook settings than those under `home` on disk.
kestrove_ipc::daemon::AuditAppender record_relay(std::string home);

}  // namespace kestrove::daemon
