#pragma once
// `kestrove daemon [--foreground]`: detach unless told otherwise, start the background
// workers, then serve the approval socket until SIGINT or SIGTERM.

namespace kestrove::daemon {

// The command: 0 after SIGINT or SIGTERM, 1 after printing an error.
int start(bool foreground);

}  // namespace kestrove::daemon
