#pragma once
// Turning an "always_allow" answer into an allow rule for that exact action in the user
// policy file, so later evaluations allow it without asking.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/policy/schema.hpp"
#include "kestrove_ipc/error.hpp"
#include "kestrove_ipc/protocol.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ipc::always_allow {

using error::IpcError;

// The summary's words joined by single spaces (split at Unicode white space).
std::string normalised_action(std::string_view summary);

// The rule for a request: id "user.always_allow.{slug}.{hash}", an allow of the literal
// summary for the request's agent kind.
kestrove_core::policy::schema::Rule rule_for(const protocol::ApprovalRequest& request);

// Adds (or moves to the end) the rule for `request` in `user_policy`, after checking that it
// weakens no critical rule without the file's consent and that the new file validates as the
// user layer. The edit holds an exclusive lock on the sibling "{user_policy}.lock", so
// writers that share it never lose each other's edits; the file is replaced atomically and
// left as it was on any failure, and a file that exists but cannot be read is never replaced.
// Takes the exclusive lock on "{user_policy}.lock" (created 0600 when missing; its folder must
// exist), waiting as long as another edit holds it. Every writer of the user policy file holds
// it from its read to its write, so none loses another's edit. Released when the result closes.
tl::expected<kestrove_platform::UniqueFd, IpcError> lock_for_edit(const std::string& user_policy);

tl::expected<kestrove_core::policy::schema::Rule, IpcError> append_user_rule(
    const std::string& home, const std::string& user_policy,
    const protocol::ApprovalRequest& request);

}  // namespace kestrove_ipc::always_allow
