#pragma once
// The real MCP server as a child process: its own process group, default signal handling,
// standard input and output on pipes, standard error shared with the proxy.

#include <sys/types.h>

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_mcp/proxy/error.hpp"

namespace kestrove_mcp {

// A started server. Until `reap` has seen it end, releasing it kills the process (SIGKILL to
// the process, not its group) and reaps it.
class ServerChild {
 public:
  ServerChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ServerChild(ServerChild&& other) noexcept;
  ServerChild& operator=(ServerChild&&) = delete;
  ~ServerChild();

  pid_t pid() const { return pid_; }
  // The write end of the server's standard input (non-blocking) and the read end of its
  // standard output; -1 once taken.
  int take_input();
  int take_output();

  // The raw wait status once the server has ended; none while it runs. An error is the
  // system's text.
  tl::expected<std::optional<int>, std::string> try_reap();

 private:
  pid_t pid_;
  int in_;
  int out_;
  bool reaped_ = false;
};

// Starts `program` (looked up on PATH when it has no slash) with `arguments`, inheriting the
// environment and working folder. Fails with `Spawn` when it cannot be started.
tl::expected<ServerChild, ProxyError> spawn_server(const std::string& program,
                                                   const std::vector<std::string>& arguments);

// The proxy's exit status for a raw wait status: the exit code, or 128 plus the signal.
int exit_status(int wait_status);

}  // namespace kestrove_mcp
