#include "hooks/audit_relay.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "common/hook_settings.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/transport.hpp"

namespace kestrove::hook {

namespace {

// The daemon appends with one wait for the disk; a loaded machine may take a while.
constexpr std::chrono::seconds kRelayTimeout{10};

constexpr std::string_view kNoDaemon =
    "Kestrove's records are read-only here (the agent runs inside Kestrove's sandbox), so the "
    "approval daemon outside records every decision, and it does not answer ({}). Start it "
    "outside the sandbox with `kestrove daemon`; until then every action is refused";

}  // namespace

bool on_read_only_mount(const std::filesystem::path& dir) {
  for (std::filesystem::path at = dir;; at = at.parent_path()) {
    struct statvfs fs {};
    if (::statvfs(at.c_str(), &fs) == 0) return (fs.f_flag & ST_RDONLY) != 0;
    if (errno != ENOENT || at == at.parent_path() || at.empty()) return false;
  }
}

tl::expected<std::optional<std::string>, std::string> relay_audit(
    const kestrove_core::model::action::Action& action,
    const kestrove_core::model::decision::Decision& decision,
    std::optional<std::string_view> approver,
    std::span<const kestrove_core::model::action::Action> same_call) {
  // The daemon sets the time, the place in the chain and the hash.
  auto entry = kestrove_audit::entry::AuditEntry::now(
      action, decision, approver, kestrove_audit::entry::kZeroHash, same_call);
  if (!entry) return tl::unexpected("cannot write audit log: " + entry.error().message());
  auto line = kestrove_audit::entry::to_line(*entry);
  if (!line) return tl::unexpected("cannot write audit log: " + line.error().message());
  const char* home = std::getenv("HOME");
  auto settings = hook_settings_sha256(home ? home : "", action.context.agent);
  if (!settings) return tl::unexpected(settings.error());

  auto socket = kestrove_ipc::transport::socket_path_from_env();
  if (!socket) {
    return tl::unexpected("cannot write audit log: " +
                          fmt::format(kNoDaemon, socket.error().to_string()));
  }
  auto answer = kestrove_ipc::client::append_audit_at(
      *socket, kestrove_ipc::protocol::AuditAppend{std::move(*line), std::move(*settings)},
      kRelayTimeout);
  if (!answer) {
    return tl::unexpected("cannot write audit log: " +
                          fmt::format(kNoDaemon, answer.error().to_string()));
  }
  if (answer->error) {
    return tl::unexpected("the approval daemon did not record this decision: " + *answer->error +
                          "; Kestrove does not judge for an agent whose decisions go unrecorded");
  }
  return std::move(answer->hash);
}

}  // namespace kestrove::hook
