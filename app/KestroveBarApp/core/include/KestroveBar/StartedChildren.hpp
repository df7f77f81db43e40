#pragma once
// The programs the app started to run on their own (the browser dashboard's server), so that
// quitting the app ends them too: nothing the app started outlives it.

#include <string>
#include <vector>

namespace KestroveBar {

// Notes a process the app started without waiting for it: its id and its command line, which
// must still match when it is ended, so a reused id never ends someone else's process.
void rememberStarted(long long pid, std::vector<std::string> argv);
// The ids of the remembered processes, oldest first.
std::vector<long long> startedChildren();
// Ends every remembered process that still runs (SIGTERM, SIGKILL after a short grace) and
// forgets them all.
void endStartedChildren();

}  // namespace KestroveBar
