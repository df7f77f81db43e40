/*
 * Supplies a rule writer that has append_user_rule store the always-allow rule, drops the value
 * returned on success and passes on only an error.
 */
#include "kestrove_ipc/always_allow.hpp"
#include "kestrove_ipc/daemon.hpp"

namespace kestrove_ipc::daemon {

RuleWriter default_rule_writer() {
  return [](const std::string& home, const std::string& user_policy,
            const ApprovalRequest& request) -> tl::expected<void, IpcError> {
    auto rule = always_allow::append_user_rule(home, user_policy, request);
    if (!rule) return tl::unexpected(rule.error());
    return {};
  };
}

}  // namespace kestrove_ipc::daemon
