#include "integration/install_command.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "integration/hook_installer.hpp"
#include "integration/leftovers.hpp"
#include "kestrove_core/paths/components.hpp"
#include "mcp_wrap/wrapper.hpp"

namespace kestrove::install {
namespace {

int failed(const Error& error) {
  std::fprintf(stderr, "error: %s\n", error.full().c_str());
  return 1;
}

// A dry run only ever shows the MCP edits; the hook phase has no diff to show.
bool refuse_dry_run(bool mcp, bool dry_run) {
  if (!dry_run || mcp) return false;
  std::fputs("error: --dry-run currently applies to MCP wrapping; pass --mcp\n", stderr);
  return true;
}

// Wraps or unwraps the MCP client configurations and prints the report.
int mcp_phase(bool unwrap, bool dry_run) {
  auto wrapper = mcp_wrap::McpWrapper::from_env();
  if (!wrapper) return failed(wrapper.error());
  auto outcomes = wrapper->edit_all(unwrap, dry_run);
  if (!outcomes) return failed(outcomes.error());
  if (unwrap) {
    mcp_wrap::print_unwrap_report(*outcomes, dry_run);
  } else {
    mcp_wrap::print_wrap_report(*outcomes, dry_run);
  }
  return 0;
}

}  // namespace

int run_install(bool claude, bool cursor, bool codex, bool all, bool mcp, bool dry_run) {
  if (refuse_dry_run(mcp, dry_run)) return 2;
  if (!dry_run && (claude || cursor || codex || all || !mcp)) {
    auto installer = Installer::from_env();
    if (!installer) return failed(installer.error());
    auto agents = installer->install(claude, cursor, codex, all);
    if (!agents) return failed(agents.error());
    for (Agent agent : *agents) {
      fmt::print("Installed Tessiva Kestrove hook for {}.\n", display_name(agent));
    }
    if (agents->empty()) std::fputs("No supported agent installations detected.\n", stdout);
  }
  return mcp ? mcp_phase(false, dry_run) : 0;
}

int run_uninstall(bool claude, bool cursor, bool codex, bool mcp, bool dry_run) {
  if (refuse_dry_run(mcp, dry_run)) return 2;
  // Without a flag, uninstall takes out everything install and setup put into the agents'
  // files: every hook and the MCP wrapping.
  const bool everything = !claude && !cursor && !codex && !mcp;
  if (!dry_run && (claude || cursor || codex || !mcp)) {
    auto installer = Installer::from_env();
    if (!installer) return failed(installer.error());
    auto agents = installer->uninstall_selected(claude, cursor, codex);
    if (!agents) return failed(agents.error());
    for (Agent agent : *agents) {
      fmt::print("Removed Tessiva Kestrove hook for {}.\n", display_name(agent));
    }
    if (agents->empty()) {
      // Only the agents asked about: another agent's hook may well be in place.
      std::string asked;
      for (auto [flag, agent] : {std::pair{claude, Agent::Claude}, std::pair{cursor, Agent::Cursor},
                                 std::pair{codex, Agent::Codex}}) {
        if (flag) asked += std::string(asked.empty() ? "" : " or ") + std::string(display_name(agent));
      }
      std::fputs(asked.empty() ? "No Tessiva Kestrove hooks were installed.\n"
                               : fmt::format("No Tessiva Kestrove hook was installed for {}.\n",
                                             asked)
                                     .c_str(),
                 stdout);
    }
  }
  if (mcp) {
    if (int code = mcp_phase(true, dry_run); code != 0) return code;
  } else if (everything) {
    auto wrapper = mcp_wrap::McpWrapper::from_env();
    if (!wrapper) return failed(wrapper.error());
    auto outcomes = wrapper->edit_all(/*unwrap=*/true, /*dry_run=*/false);
    if (!outcomes) return failed(outcomes.error());
    for (const auto& outcome : *outcomes) {
      for (const auto& key : outcome.unwrapped) {
        fmt::print("Unwrapped stdio MCP server '{}' in {}\n", key,
                   kestrove_core::paths::display(outcome.path));
      }
    }
  }
  if (!dry_run) {
    if (auto home = home_from_env()) {
      Leftovers left = find_leftovers(*home);
      // A daemon started by hand has no service to stop it; a daemon of a service is stopped
      // by the service manager's commands listed below, or it would be started again.
      if (everything && left.daemon_running && !left.service_running && left.daemon_pid) {
        if (stop_daemon(*left.daemon_pid)) {
          fmt::print("Stopped the approval daemon (pid {}).\n", *left.daemon_pid);
          left = find_leftovers(*home);
        }
      }
      std::fputs(what_stays(left).c_str(), stdout);
    }
  }
  return 0;
}

}  // namespace kestrove::install
