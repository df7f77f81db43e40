#pragma once
// One run of the MCP stdio proxy: the server child, the two relays, signal forwarding, and
// the order in which they are waited for when one of them ends.

#include <chrono>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_mcp/proxy/error.hpp"

namespace kestrove_mcp {

struct Config {
  std::string name;                  // the server name, for the session id and the audit
  std::vector<std::string> command;  // the server's program, then its arguments
  bool redact_results = true;
};

// How long the server's output may stay open after the server itself has ended (a process it
// started can hold it) before the proxy stops relaying it.
inline constexpr std::chrono::seconds kDrainGrace{5};

// The window within which redactions of one kind are counted in one audit entry.
inline constexpr std::chrono::seconds kAuditWindow{10};

// Runs the proxy on the process's standard input and output until the server has ended and
// its output is drained; the result is the server's exit status (its exit code, or 128 plus
// the signal that ended it). Blocks SIGINT, SIGTERM and SIGCHLD in the calling thread while
// the server runs, so call it from the main thread before any other thread exists.
tl::expected<int, ProxyError> run(const Config& config);

}  // namespace kestrove_mcp
