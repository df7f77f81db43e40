#include "kestrove_ipc/approver.hpp"

#include <fmt/format.h>
#include <unistd.h>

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

// Programs that hold a terminal for the person at it: terminal emulators (by their installed
// program's name, or the script an interpreter runs for terminator and guake), and the
// programs of a remote or console login.
constexpr std::string_view kTerminalPrograms[] = {
    "gnome-terminal-server", "konsole", "xterm", "uxterm", "alacritty", "kitty", "wezterm",
    "wezterm-gui", "foot", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "tilix",
    "terminology", "urxvt", "urxvtd", "rxvt", "st", "sakura", "ptyxis", "ptyxis-agent",
    "blackbox", "kgx", "gnome-console", "terminator", "guake", "sshd", "sshd-session",
    "mosh-server", "login"};
// Terminal multiplexers: their server holds the terminals of its panes, and counts as the
// person's only while one of its clients runs at a terminal that passes the same rule.
constexpr std::string_view kMultiplexers[] = {"tmux", "screen", "zellij"};

// Multiplexer servers followed to a client's terminal, at most (tmux inside screen...).
constexpr int kMostTerminalHops = 4;
// Descriptors looked at when searching who holds a terminal, at most.
constexpr std::size_t kMostDescriptors = 200'000;
// Processes looked at when searching a multiplexer's clients, at most.
constexpr std::size_t kMostClientCandidates = 65'536;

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

// Nothing, or why `first` or one of its parents makes what it started unfit to approve.
std::optional<std::string> refused_ancestry(std::uint32_t first, const TrustedPrograms& trusted,
                                            const ProcessLookup& processes) {
  std::uint32_t next = first;
  for (int step = 0; step < kMostAncestors && next > 1; ++step) {
    auto process = processes(next);
    if (!process) break;  // it ended: the chain above it is gone
    if (auto why = refused_parent(*process, next, trusted)) return why;
    next = process->ppid;
  }
  return std::nullopt;
}

template <typename List>
bool listed(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Device numbers as /proc/<pid>/stat gives them.
unsigned device_major(std::uint32_t device) { return (device >> 8) & 0xfffu; }
unsigned device_minor(std::uint32_t device) { return (device & 0xffu) | ((device >> 12) & 0xfff00u); }

bool is_virtual_console(std::uint32_t device) {
  return device_major(device) == 4 && device_minor(device) >= 1 && device_minor(device) <= 63;
}

// N of /dev/pts/N, when the device is a pseudo-terminal.
std::optional<std::uint32_t> pts_index(std::uint32_t device) {
  const unsigned major_number = device_major(device);
  if (major_number < 136 || major_number > 143) return std::nullopt;
  return (major_number - 136) * 256 + device_minor(device);
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Judges who drives a terminal approver's terminal; the masters are read once, when needed.
class TerminalJudge {
 public:
  TerminalJudge(const TrustedPrograms& trusted, const ProcessLookup& processes,
                const TerminalLookup& lookup)
      : trusted_(trusted), processes_(processes), lookup_(lookup) {}

  // Nothing when the terminal of `process` is one the person sits at, else why not.
  std::optional<std::string> refused(const ProcessFacts& process, int hop) {
    if (process.terminal == 0) return std::string("it has no controlling terminal");
    if (is_virtual_console(process.terminal)) return std::nullopt;
    const auto index = pts_index(process.terminal);
    const std::string shown =
        index ? fmt::format("/dev/pts/{}", *index)
              : fmt::format("(device {}:{})", device_major(process.terminal),
                            device_minor(process.terminal));
    if (index) {
      bool seen = false;
      for (const auto& master : masters()) {
        if (master.index != *index) continue;
        auto holder = processes_(master.pid);
        // Gone, or inside a sandbox whose own /dev/pts numbers its terminals apart from ours.
        if (!holder || holder->sandboxed) continue;
        seen = true;
        if (auto why = refused_holder(master.pid, *holder, hop)) {
          return fmt::format("its terminal {} is held by process {} ({}), {}", shown, master.pid,
                             shown_program(*holder), *why);
        }
      }
      if (seen) return std::nullopt;
    }
    if (started_by_system_login(process)) return std::nullopt;
    return fmt::format(
        "no process of yours that can be examined holds its terminal {}, and its session "
        "(process {}) was not started by a system login (sshd, login, a display manager)",
        shown, process.session);
  }

 private:
  const std::vector<kestrove_platform::PtyMaster>& masters() {
    if (!masters_) {
      masters_ = lookup_.masters ? lookup_.masters() : std::vector<kestrove_platform::PtyMaster>{};
    }
    return *masters_;
  }

  // The name a holder is known by: its installed program's, or for an interpreter the
  // installed script's it runs (an absolute path, the first argument that is no option).
  std::optional<std::string> installed_name(const ProcessFacts& process) const {
    if (!lookup_.installed || process.exe.empty()) return std::nullopt;
    auto exe = lookup_.installed(process.exe);
    if (!exe) return std::nullopt;
    std::string name = file_name(*exe);
    if (!kestrove_core::protect::is_interpreter(name) || process.argv.empty()) return name;
    auto script = std::find_if(process.argv.begin() + 1, process.argv.end(),
                               [](const std::string& a) { return a.empty() || a.front() != '-'; });
    if (script == process.argv.end() || !script->starts_with('/')) return std::nullopt;
    auto file = lookup_.installed(*script);
    if (!file) return std::nullopt;
    return file_name(*file);
  }

  // Nothing when the process holding a terminal is a terminal program the person runs, else
  // the end of a sentence that says why not.
  std::optional<std::string> refused_holder(std::uint32_t pid, const ProcessFacts& holder,
                                            int hop) {
    const bool named = holder.program &&
                       std::find(trusted_.terminals.begin(), trusted_.terminals.end(),
                                 *holder.program) != trusted_.terminals.end();
    if (!named) {
      auto name = installed_name(holder);
      if (name && listed(kMultiplexers, *name)) {
        if (!has_attached_client(pid, holder, hop)) {
          return std::string(
              "a terminal multiplexer with no client attached at a terminal the person runs");
        }
      } else if (!name || !listed(kTerminalPrograms, *name)) {
        return std::string("which is not a terminal the person runs");
      }
    }
    if (auto why = refused_ancestry(pid, trusted_, processes_)) return "and " + *why;
    return std::nullopt;
  }

  // A client of the multiplexer server `pid` (the same program, at a terminal that is not one
  // of the server's own panes) whose terminal passes the rule in turn.
  bool has_attached_client(std::uint32_t pid, const ProcessFacts& server, int hop) {
    if (hop + 1 >= kMostTerminalHops || !server.program || !lookup_.processes) return false;
    std::vector<std::uint32_t> panes;
    for (const auto& master : masters()) {
      if (master.pid == pid) panes.push_back(master.index);
    }
    auto candidates = lookup_.processes();
    if (candidates.size() > kMostClientCandidates) candidates.resize(kMostClientCandidates);
    for (std::uint32_t candidate : candidates) {
      if (candidate == pid) continue;
      auto client = processes_(candidate);
      if (!client || client->sandboxed || client->program != server.program ||
          client->terminal == 0) {
        continue;
      }
      auto index = pts_index(client->terminal);
      if (index && std::find(panes.begin(), panes.end(), *index) != panes.end()) continue;
      if (!refused(*client, hop + 1)) return true;
    }
    return false;
  }

  // True when the session of `process` descends from a process of root other than init: a
  // login an agent of the user cannot start. Root's own sessions prove nothing by it.
  bool started_by_system_login(const ProcessFacts& process) const {
    if (!process.uid || *process.uid == 0) return false;
    std::uint32_t next = process.session;
    for (int step = 0; step < kMostAncestors && next > 1; ++step) {
      auto ancestor = processes_(next);
      if (!ancestor) return false;
      if (ancestor->uid == 0u) return true;
      next = ancestor->ppid;
    }
    return false;
  }

  const TrustedPrograms& trusted_;
  const ProcessLookup& processes_;
  const TerminalLookup& lookup_;
  std::optional<std::vector<kestrove_platform::PtyMaster>> masters_;
};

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
    if (auto uid = kestrove_platform::process_uid(pid); uid && *uid) facts.uid = **uid;
    facts.session = row->session;
    facts.terminal = row->terminal;
    return facts;
  };
}

TerminalLookup system_terminals() {
  TerminalLookup lookup;
  lookup.masters = [] { return kestrove_platform::pty_masters(::getuid(), kMostDescriptors); };
  lookup.processes = [] {
    std::vector<std::uint32_t> pids;
    if (auto table = kestrove_platform::process_table()) {
      for (const auto& row : *table) pids.push_back(row.pid);
    }
    return pids;
  };
  lookup.installed = [](const std::string& path) {
    return kestrove_platform::installed_file(path);
  };
  return lookup;
}

tl::expected<ApproverKind, std::string> check(std::uint32_t pid, const TrustedPrograms& trusted,
                                              const ProcessLookup& processes,
                                              const TerminalLookup& terminals) {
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
  if (auto why = refused_ancestry(peer->ppid, trusted, processes)) {
    return tl::unexpected(fmt::format("process {}: {}", pid, *why));
  }
  if (kind == ApproverKind::Terminal) {
    // Whoever holds the terminal can type the answers: it must be the person's.
    if (auto why = TerminalJudge(trusted, processes, terminals).refused(*peer, 0)) {
      return tl::unexpected(fmt::format("process {}: {}", pid, *why));
    }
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
