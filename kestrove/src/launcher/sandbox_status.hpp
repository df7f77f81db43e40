#pragma once
// Whether this person's AI command-line programs run inside the sandbox: whether the sandbox
// can start on this computer, and for each known AI program running now, whether a sandbox
// holds it or it has the hooks alone.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::sandbox {

struct AgentRun {
  std::uint32_t pid = 0;
  std::string name;        // the known AI program's name: claude, codex, …
  bool sandboxed = false;  // in a process and mount space other than ours, as a sandbox makes
};

struct SandboxStatus {
  std::string tool;              // "bubblewrap" or "sandbox-exec"
  bool available = false;        // the tool can start the sandbox here
  std::vector<AgentRun> agents;  // known AI programs of this home running now, by process id
};

// Looks at this computer: the sandbox tool (bubblewrap is run once to check that it works)
// and the running processes whose HOME is `home`. `self` is this program's path.
SandboxStatus sandbox_status(const std::string& home, const std::string& self);

struct SandboxSentence {
  bool warning = false;  // an agent runs with the hooks alone, or no agent could be sandboxed
  std::string text;
};

// What doctor and `connect --status` say of it, in one sentence.
SandboxSentence describe(const SandboxStatus& status);

}  // namespace kestrove::sandbox
