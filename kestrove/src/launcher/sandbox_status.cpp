/*
 * Finds out whether the sandbox tool can start here and which known AI programs run under a given
 * home, then words the result. `sandbox_status` asks the platform for the tool and the process
 * table and fills a `SandboxStatus`; `describe` works from that value alone, so it can word a
 * status without looking at the computer again. If the process table cannot be read, the tool's
 * fields are still filled and no agents are listed.
 */
#include "launcher/sandbox_status.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "hooks/shim.hpp"
#include "kestrove_platform/desktop.hpp"
#include "kestrove_platform/process_table.hpp"
#include "launcher/bwrap.hpp"
#include "launcher/sandbox.hpp"

namespace kestrove::sandbox {

namespace {

// The known AI program a process runs: its first word, or for a script started through an
// interpreter (`node …/claude`, `sh …/codex`) the script's.
std::optional<std::string> agent_of(const std::vector<std::string>& argv) {
  if (auto name = named_cli(argv)) return name;
  static constexpr std::string_view kInterpreters[] = {"sh",   "bash",    "dash", "zsh", "node",
                                                       "bun",  "deno",    "python", "python3"};
  // A lone word has no script after it, and this check keeps `argv[0]` and `argv[1]` in range
  // below.
  if (argv.size() < 2) return std::nullopt;
  const std::string_view first = argv[0].substr(argv[0].rfind('/') + 1);
  for (std::string_view i : kInterpreters) {
    if (first == i) return named_cli({argv[1]});
  }
  return std::nullopt;
}

}  // namespace

SandboxStatus sandbox_status(const std::string& home, const std::string& self) {
  SandboxStatus out;
  if (kestrove_platform::desktop() == kestrove_platform::Desktop::MacOS) {
    out.tool = "sandbox-exec";
    out.available = shim::is_executable_file(sandbox_exec_bin());
  } else {
    out.tool = "bubblewrap";
    out.available = bwrap_works(bwrap_bin(), self);
  }
  auto table = kestrove_platform::process_table();
  if (!table) return out;
  for (const kestrove_platform::ProcessRow& row : *table) {
    auto name = agent_of(row.argv);
    if (!name) continue;
    // Only this person's agents: another home's processes are not what this report is about.
    if (kestrove_platform::process_env_value(row.pid, "HOME") != home) continue;
    // When the namespace question has no answer the agent counts as unsandboxed, so doubt leads to
    // a warning in `describe` and not to a claim of protection.
    out.agents.push_back(AgentRun{
        row.pid, *name, kestrove_platform::process_in_other_namespaces(row.pid).value_or(false)});
  }
  return out;
}

SandboxSentence describe(const SandboxStatus& status) {
  SandboxSentence out;
  std::string agents;
  for (const AgentRun& a : status.agents) {
    if (!agents.empty()) agents += "; ";
    if (a.sandboxed) {
      agents += fmt::format("{} (process {}) runs in the sandbox", a.name, a.pid);
    } else {
      // One agent outside the sandbox sets the warning for the whole report: with claude 41
      // sandboxed and codex 57 not, both are named, joined by "; ", and `warning` is true.
      out.warning = true;
      agents += fmt::format(
          "{} (process {}) has hooks-only protection (Partly protected); start it with "
          "`kestrove run {}`",
          a.name, a.pid, a.name);
    }
  }
  if (!status.available) {
    // A tool that cannot start is a warning even while no agent runs.
    out.warning = true;
    out.text = fmt::format(
        "{} cannot start a sandbox here, so AI command-line apps have hooks-only protection "
        "(Partly protected)",
        status.tool);
    if (!agents.empty()) out.text += "; " + agents;
    return out;
  }
  out.text = agents.empty()
                 ? fmt::format("AI command-line apps started with `kestrove run claude` (or codex, "
                               "gemini, …) run in the sandbox ({}); none is running now",
                               status.tool)
                 : agents;
  return out;
}

}  // namespace kestrove::sandbox
