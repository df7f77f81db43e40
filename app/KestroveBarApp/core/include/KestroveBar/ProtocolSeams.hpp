#pragma once
// The store's seams over the protocol module: the approval socket through its line client,
// and command-line runs through its runner, each run stopped at its time limit.

#include <string>

#include "KestroveBar/RunLimits.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveProtocol/Host.hpp"

namespace KestroveBar {

// New clients of the socket at `path`.
ChannelFactory socketChannels(std::string path);

// Runs the program the host finds, with the app's environment; a run past `limit` (when
// `cliTimeLimit` gives the run one) is killed and reported as not finished.
CliRunner cliRunner(KestroveProtocol::Host host, std::chrono::milliseconds limit = kCliTimeLimit);

}  // namespace KestroveBar
