#include "kestrove_ipc/approver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "kestrove_core/protect/process.hpp"
#include "kestrove_core/text/visible.hpp"

namespace kestrove_ipc::approver {

namespace {

// Longest parent chain walked; real chains are a few dozen processes at most.
constexpr int kMostAncestors = 256;
// Longest program path quoted in a refusal.
constexpr std::size_t kShownPathChars = 200;

constexpr std::string_view kAppExecutable = "Tessiva Kestrove";
constexpr std::string_view kAppBundle = "Tessiva Kestrove.app";

// Commands of the `kestrove` program that run for an agent: whatever they start is the
// agent's doing.
constexpr std::array<std::string_view, 4> kAgentCommands = {"hook", "run", "mcp-proxy", "check"};

std::string shown_program(const ProcessFacts& facts) {
  if (!facts.exe.empty()) return kestrove_core::text::visible(facts.exe, kShownPathChars);
  if (!facts.argv.empty()) return kestrove_core::text::visible(facts.argv[0], kShownPathChars);
  return "an unknown program";
}

bool is_agent_command(const ProcessFacts& facts) {
  return facts.argv.size() > 1 && std::find(kAgentCommands.begin(), kAgentCommands.end(),
                                            facts.argv[1]) != kAgentCommands.end();
}

// Nothing, or why a parent of the peer makes it unfit to approve.
std::optional<std::string> refused_parent(const ProcessFacts& parent, std::uint32_t pid,
                                          const TrustedPrograms& trusted) {
  if (parent.program && trusted.kestrove && *parent.program == *trusted.kestrove &&
      is_agent_command(parent)) {
    return fmt::format("it was started under `kestrove {}` (process {}), which runs for an agent",
                       kestrove_core::text::visible(parent.argv[1]), pid);
  }
  if (trusted.ai_apps) {
    kestrove_core::protect::ProcessIdentity identity{parent.exe, parent.argv, std::nullopt,
                                                     pid,        parent.ppid, 0};
    if (const auto* app = kestrove_core::protect::match_process(identity, *trusted.ai_apps)) {
      return fmt::format("it was started from {}, an AI app (process {})",
                         kestrove_core::text::visible(app->display_name), pid);
    }
  }
  return std::nullopt;
}

void add_if_there(std::vector<FileIdentity>& out, const std::string& path) {
  auto id = kestrove_platform::file_identity(path);
  if (id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
}

}  // namespace

ProcessLookup system_processes() {
  return [](std::uint32_t pid) -> std::optional<ProcessFacts> {
    auto row = kestrove_platform::process_row(pid);
    if (!row) return std::nullopt;
    ProcessFacts facts;
    facts.ppid = row->ppid;
    facts.program = kestrove_platform::process_exe_identity(pid);
    facts.exe = row->exe;
    facts.argv = row->argv;
    facts.stdin_terminal = kestrove_platform::process_stdin_is_terminal(pid);
    facts.agent_session =
        kestrove_platform::process_has_env(pid, "KESTROVE_SESSION").value_or(false);
    facts.sandboxed = kestrove_platform::process_in_other_namespaces(pid).value_or(true);
    facts.tracer = kestrove_platform::process_tracer(pid).value_or(0);
    return facts;
  };
}

TraceLookup system_trace_state() {
  return [](std::uint32_t pid) {
    return TraceState{kestrove_platform::process_tracer(pid),
                      kestrove_platform::process_traceable(pid)};
  };
}

tl::expected<void, std::string> untraced(std::uint32_t pid, const TraceState& state) {
  if (!state.tracer) return tl::unexpected(fmt::format("process {} cannot be examined", pid));
  if (*state.tracer != 0) {
    return tl::unexpected(fmt::format("process {} is traced by process {}", pid, *state.tracer));
  }
  return {};
}

tl::expected<void, std::string> sealed(std::uint32_t pid, const TraceState& state) {
  if (auto ok = untraced(pid, state); !ok) return ok;
  if (state.traceable.value_or(false)) {
    return tl::unexpected(fmt::format(
        "process {} said it is untraceable, but other processes of its user can still trace it",
        pid));
  }
  return {};
}

tl::expected<ApproverKind, std::string> check(std::uint32_t pid, const TrustedPrograms& trusted,
                                              const ProcessLookup& processes) {
  if (pid == 0) return tl::unexpected(std::string("the system does not name its process"));
  if (pid == trusted.daemon_pid) return ApproverKind::Daemon;
  auto peer = processes(pid);
  if (!peer || !peer->program) {
    return tl::unexpected(fmt::format("its process {} cannot be examined", pid));
  }
  if (peer->sandboxed) {
    return tl::unexpected(fmt::format(
        "process {} runs inside a sandbox (other process or mount namespaces than the daemon's)",
        pid));
  }
  ApproverKind kind;
  if (trusted.kestrove && *peer->program == *trusted.kestrove) {
    if (!peer->stdin_terminal) {
      return tl::unexpected(fmt::format(
          "`kestrove approve` (process {}) has no terminal on its standard input", pid));
    }
    kind = ApproverKind::Terminal;
  } else if (std::find(trusted.apps.begin(), trusted.apps.end(), *peer->program) !=
             trusted.apps.end()) {
    // The app lets itself be examined only while it subscribes: a process that attached in
    // that moment would stay attached.
    if (peer->tracer != 0) {
      return tl::unexpected(fmt::format("the app (process {}) is traced by process {}", pid,
                                        peer->tracer));
    }
    kind = ApproverKind::App;
  } else {
    return tl::unexpected(fmt::format(
        "process {} runs {}, which is neither the kestrove program nor the Tessiva Kestrove app",
        pid, shown_program(*peer)));
  }
  if (peer->agent_session) {
    return tl::unexpected(
        fmt::format("process {} runs inside a protected agent session (KESTROVE_SESSION)", pid));
  }
  std::uint32_t next = peer->ppid;
  for (int step = 0; step < kMostAncestors && next > 1; ++step) {
    auto parent = processes(next);
    if (!parent) break;  // it ended: the chain above it is gone
    if (auto why = refused_parent(*parent, next, trusted)) {
      return tl::unexpected(fmt::format("process {}: {}", pid, *why));
    }
    next = parent->ppid;
  }
  return kind;
}

std::vector<FileIdentity> app_programs(const std::string& own_program, const std::string& home,
                                       const std::vector<std::string>& extra) {
  namespace fs = std::filesystem;
  std::vector<FileIdentity> out;
  const fs::path own(own_program);
  const fs::path folder = own.parent_path();
  const std::string app(kAppExecutable);
  add_if_there(out, (folder / app).string());
  // The program inside the bundle: Contents/MacOS or Contents/Resources.
  if (folder.parent_path().filename() == "Contents") {
    add_if_there(out, (folder.parent_path() / "MacOS" / app).string());
  }
  const fs::path in_bundle = fs::path(std::string(kAppBundle)) / "Contents" / "MacOS" / app;
  add_if_there(out, (fs::path("/Applications") / in_bundle).string());
  if (!home.empty()) add_if_there(out, (fs::path(home) / "Applications" / in_bundle).string());
  for (const auto& path : extra) add_if_there(out, path);
  return out;
}

}  // namespace kestrove_ipc::approver
