#pragma once
// Stopping every AI agent at once: the stop flag that makes the program's hooks and shims deny
// every action while it exists, and the command-line agents that are running now.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "KestroveProtocol/Env.hpp"

namespace KestroveProtocol::AgentStop {

inline constexpr std::string_view flagName = "agents.stopped";
// Exact, case-sensitive command names.
inline constexpr std::array<std::string_view, 3> agentProcessNames = {"claude", "codex",
                                                                      "cursor-agent"};

struct AgentProcess {
  pid_t pid = 0;
  std::string name;  // the command's last path component
  bool operator==(const AgentProcess&) const = default;
};

// The audit folder + "agents.stopped".
std::string flagURL(const Env& env);

bool isStopped(const std::string& flag);
// Writes "stopped <UTC time>Z\n" atomically, creating the folder first.
tl::expected<void, std::error_code> stop(const std::string& flag,
                                         std::chrono::system_clock::time_point now);
// Removes the flag; a missing flag is success.
tl::expected<void, std::error_code> resume(const std::string& flag);

// The agents of every user running now, this process excluded ("/bin/ps -axo pid=,comm=").
std::vector<AgentProcess> runningAgents();
// The lines of `ps`: "<pid> <command>", the command possibly holding spaces.
std::vector<AgentProcess> parse(std::string_view ps, pid_t ownPid);
// SIGTERM to each; answers how many were delivered.
int terminate(const std::vector<AgentProcess>& processes);

}  // namespace KestroveProtocol::AgentStop
