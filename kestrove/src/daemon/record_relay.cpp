#include "daemon/record_relay.hpp"

#include <fmt/format.h>

#include "common/hook_settings.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/repair.hpp"
#include "kestrove_audit/writer.hpp"
#include "undo/binding.hpp"

namespace kestrove::daemon {

kestrove_ipc::daemon::AuditAppender record_relay(std::string home) {
  return [home = std::move(home)](const kestrove_ipc::protocol::AuditAppend& record)
             -> tl::expected<std::string, std::string> {
    auto entry = kestrove_audit::entry::from_line(record.entry);
    if (!entry) {
      return tl::unexpected("the record is not an audit entry: " + entry.error().to_string());
    }
    // Only the recorder writes the recorder's lines: a relayed one could vouch for an undo entry
    // planted in the store.
    if (entry->session == undo::kRecorderSession || entry->approver == undo::kRecorderApprover) {
      return tl::unexpected(std::string("the record claims to be the flight recorder's"));
    }
    // The settings the hook judged under must be those on disk: a hook that sees others was
    // started by an agent that is not running under the settings the person has.
    auto on_disk = hook_settings_sha256(home, entry->agent);
    if (!on_disk) return tl::unexpected(on_disk.error());
    if (*on_disk != record.settings_sha256) {
      auto file = hook_settings_file(entry->agent);
      return tl::unexpected(fmt::format(
          "the hook settings file {}/{} that the hook sees differs from the one on disk", home,
          file ? *file : "(none)"));
    }
    auto dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
    if (!dir) return tl::unexpected("cannot initialize audit log: " + dir.error().message());
    kestrove_audit::writer::AuditWriter writer(*dir, kestrove_audit::writer::kMaxBytes);
    auto written = writer.append_relayed(*entry);
    if (!written) {
      return tl::unexpected("cannot write audit log: " +
                            kestrove_audit::repair::stop_message(*dir, written.error()));
    }
    return written->hash;
  };
}

}  // namespace kestrove::daemon
