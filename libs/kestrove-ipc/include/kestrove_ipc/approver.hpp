#pragma once
// Who may answer asks. A person's consent is the protection on the approval path, so the
// approver role goes only to Kestrove's own interfaces run by the person: the `kestrove`
// program itself (the daemon's phone bridge, or `kestrove approve` with a terminal on its
// standard input) or the Tessiva Kestrove app, and never to one that an AI app or a judged
// agent session started, nor to one inside a sandbox. A process of the same user that merely
// says it is an interface (a script an agent wrote and ran) is refused.
//
// A terminal approver is also judged by who drives its terminal, since that one can type its
// answers: an agent that starts `kestrove approve` detached (setsid, nohup, a user service)
// leaves no AI app among its parents, but it holds the master side of the pseudo-terminal it
// made. The terminal must be a virtual console, or a pseudo-terminal held by a terminal
// program the person runs (an installed terminal emulator, sshd, mosh-server, or a tmux,
// screen or zellij server with a client attached at such a terminal), itself not started from
// an AI app. Where no holder can be seen (sshd's session process hides its descriptors), the
// terminal's session must descend from a root process other than init (sshd, login, a display
// manager), which an agent of the user cannot start.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/protect/catalog.hpp"
#include "kestrove_platform/process_table.hpp"

namespace kestrove_ipc::approver {

using kestrove_platform::FileIdentity;

// What the checks read of one process.
struct ProcessFacts {
  std::uint32_t ppid = 0;
  std::optional<FileIdentity> program;  // the program file it runs
  std::string exe;                      // that file's path, for messages
  std::vector<std::string> argv;
  bool stdin_terminal = false;
  bool agent_session = false;  // started inside a protected agent session
  // In other process-ID or mount namespaces than the daemon (a sandbox), or unknown: what
  // runs there is the sandboxed agent's, whatever program it is.
  bool sandboxed = false;
  std::optional<std::uint32_t> uid = std::nullopt;  // its real user; none when unknown
  std::uint32_t session = 0;         // its session's id (the leader's process id)
  std::uint32_t terminal = 0;        // its controlling terminal's device number; 0 when none
};

// The facts of a process, none when it has ended or cannot be examined: the system's, or a
// test's stand-in.
using ProcessLookup = std::function<std::optional<ProcessFacts>(std::uint32_t pid)>;
ProcessLookup system_processes();

// What the terminal rule reads besides single processes: the system's, or a test's stand-in.
struct TerminalLookup {
  // The pseudo-terminal masters that processes of the daemon's user hold open (where their
  // descriptors can be read).
  std::function<std::vector<kestrove_platform::PtyMaster>()> masters;
  // Every process id, to find the clients of a terminal multiplexer.
  std::function<std::vector<std::uint32_t>()> processes;
  // The real path of an installed program file (`kestrove_platform::installed_file`).
  std::function<std::optional<std::string>(const std::string& path)> installed;
};
TerminalLookup system_terminals();

// What the daemon trusts.
struct TrustedPrograms {
  std::uint32_t daemon_pid = 0;             // the daemon's own process (its phone bridge)
  std::optional<FileIdentity> kestrove;     // the daemon's own program file
  std::vector<FileIdentity> apps;           // the Tessiva Kestrove app's program files
  kestrove_core::protect::Catalog ai_apps;  // the AI apps, whose descendants never approve
  // Program files accepted as a terminal the person runs besides the known terminal programs
  // (a test program that holds the terminal of the approver it starts; test builds only).
  std::vector<FileIdentity> terminals;
};

enum class ApproverKind { Daemon, Terminal, App };

// The kind of approver the process `pid` is, or the reason it may not approve (a sentence
// that completes "refused as an approver: ").
tl::expected<ApproverKind, std::string> check(std::uint32_t pid, const TrustedPrograms& trusted,
                                              const ProcessLookup& processes,
                                              const TerminalLookup& terminals);

// The app's program files a real daemon trusts: the app inside the bundle that holds the
// `kestrove` program at `own_program`, the app beside that program, the app in /Applications
// and in the home folder's Applications, and `extra` (paths given to the daemon when it
// starts, for an app run from a build folder). Only those that exist count.
std::vector<FileIdentity> app_programs(const std::string& own_program, const std::string& home,
                                       const std::vector<std::string>& extra);

}  // namespace kestrove_ipc::approver
