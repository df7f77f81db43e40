#include "kestrove_ipc/daemon.hpp"

namespace kestrove_ipc::daemon {

RuleWriter default_rule_writer() {
  return [](const std::string&, const std::string&, const ApprovalRequest&)
             -> tl::expected<void, IpcError> {
    return tl::unexpected(IpcError(error::AlwaysAllow{"the policy loader is not built yet"}));
  };
}

}  // namespace kestrove_ipc::daemon
