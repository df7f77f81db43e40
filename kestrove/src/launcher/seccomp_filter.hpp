#pragma once
// The system-call filter the sandbox puts on AI command-line apps: they cannot push input into
// the terminal they run in (the TIOCSTI and TIOCLINUX ioctls), which the person's shell would
// otherwise read as typed after the agent exits. Everything else is allowed.

#include <string>
#include <tl/expected.hpp>

namespace kestrove::sandbox {

// The filter as a compiled program in an anonymous memory file, read from its start; the file
// stays open across exec (bubblewrap reads it from the number given to `--seccomp`). Answers
// the descriptor, which the caller owns, or "cannot build the terminal input filter: ...".
tl::expected<int, std::string> terminal_input_filter();

}  // namespace kestrove::sandbox
