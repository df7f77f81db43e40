#pragma once
// The per-user approval daemon behind the socket: clients put requests, subscribed
// interfaces answer them; the first answer wins, "allow_session" answers are remembered for
// the daemon's life and "always_allow" answers become a rule in the user policy file.
//
// Threads and blocking I/O: the accept loop runs on the caller's thread, each connection on
// a thread of its own with one writer thread that alone writes to its socket.

#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>
#include <vector>

#include "kestrove_ipc/error.hpp"
#include "kestrove_ipc/protocol.hpp"
#include "kestrove_ipc/transport.hpp"

namespace kestrove_ipc::daemon {

using error::IpcError;
using protocol::ApprovalRequest;

struct DaemonConfig {
  std::string socket_path;
  std::string home;
  std::string user_policy;  // the user policy file, where always-allow rules go
  std::uint64_t ask_timeout_seconds = 30;
  // When set, asked for every request instead of `ask_timeout_seconds`, so a waiting time the
  // person saves applies without a restart.
  std::function<std::uint64_t()> ask_timeout;
  std::uint32_t uid = 0;  // peers of any other user are refused
  // Program files trusted as the Tessiva Kestrove app besides its installed places and the app
  // beside the program (KESTROVE_APP_PROGRAMS, separated by colons, read when a test build's
  // daemon starts; a release daemon ignores it).
  std::vector<std::string> app_programs;
  // Program files accepted as a terminal the person runs, holding a terminal approver's
  // terminal (KESTROVE_TERMINAL_PROGRAMS, read the same way: a test program that starts
  // `kestrove approve` on a pseudo-terminal of its own).
  std::vector<std::string> terminal_programs;

  // HOME (MissingHome when unset or empty), the socket path, the user policy file, and the
  // ask time-out: KESTROVE_ASK_TIMEOUT when it is a whole number of seconds (0 counts as 1),
  // else the merged policy's ask_timeout_seconds, read again whenever a policy file changed
  // (`policy_ask_timeout`), else 30.
  static tl::expected<DaemonConfig, IpcError> from_env();
};

// The merged policy's ask time-out under `home`, loaded again only when the remote or user
// policy file changed (its identity, size or time stamp); a policy that does not load keeps
// the last good value (30 at first). Safe to call from any thread.
std::function<std::uint64_t()> policy_ask_timeout(const std::string& home);

// The session cache's key: an "allow_session" answer covers later requests of the same
// session and rule whose action differs at most in white space.
struct CacheKey {
  std::string session;
  std::string rule;    // empty when the request names none
  std::string action;  // normalised action summary

  bool operator==(const CacheKey&) const = default;
  static CacheKey from_request(const ApprovalRequest& request);
};

// Writes the always-allow rule for a request; the daemon turns its failure into a deny.
using RuleWriter = std::function<tl::expected<void, IpcError>(
    const std::string& home, const std::string& user_policy, const ApprovalRequest& request)>;

// The rule writer of a real daemon (the user policy file).
RuleWriter default_rule_writer();

// Chains a client's decision record into the audit log (the hook inside the launcher's sandbox
// cannot write it): the hash of the line written, or why the record was refused.
using AuditAppender =
    std::function<tl::expected<std::string, std::string>(const protocol::AuditAppend&)>;

// Turns the process into a background daemon: fork (the parent exits 0), new session, fork
// again, working folder "/", standard streams on /dev/null. Io "fork" "<process>" on failure.
tl::expected<void, IpcError> detach();

struct ServeOptions {
  const transport::IpcTransport* transport = nullptr;
  int stop_fd = -1;  // the server returns with success once this is readable
  std::function<void()> on_listening;  // called once the socket is bound
  RuleWriter rule_writer;
  // Decides whether the process that connected as an approval interface may be one: nothing,
  // or the reason it is refused. Unset: every peer of the user is accepted (tests of the
  // daemon's own logic).
  std::function<tl::expected<void, std::string>(std::uint32_t pid)> approver_check;
  // Unset: audit records are refused ("this daemon keeps no audit log").
  AuditAppender audit_append;
  // Where the daemon's log lines go (refused peers); standard error when unset.
  std::function<void(const std::string&)> log;
};

// Binds the socket and serves until `stop_fd` becomes readable. Fails with the bind error,
// or with Io "accept" when accepting fails for a reason that waiting does not cure.
tl::expected<void, IpcError> run_until(const DaemonConfig& config, const ServeOptions& options);

// The check a real daemon runs on approval interfaces: only the `kestrove` program (the
// daemon itself, or `kestrove approve` at a terminal) and the Tessiva Kestrove app, neither
// started from an AI app nor under a command that runs for an agent.
std::function<tl::expected<void, std::string>(std::uint32_t pid)> installed_approver_check(
    const DaemonConfig& config);

// Detaches unless `foreground`, prints "kestrove daemon listening on {path}" on standard
// error, then serves until SIGINT or SIGTERM (success). `on_listening` runs once the socket is bound.
tl::expected<void, IpcError> run(DaemonConfig config, bool foreground,
                                 std::function<void()> on_listening = {},
                                 AuditAppender audit_append = {});

}  // namespace kestrove_ipc::daemon
