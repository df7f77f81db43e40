#pragma once
// The question put to a person when a decision is an ask, and the answer.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/model/error.hpp"
#include "kestrove_core/text/byte_span.hpp"

namespace kestrove_core::model::approval {

enum class ApprovalVerdict { AllowOnce, AllowSession, AlwaysAllow, Deny };
inline constexpr std::array<std::string_view, 4> kVerdictNames = {"allow_once", "allow_session",
                                                                  "always_allow", "deny"};

std::string_view name(ApprovalVerdict v);
std::string_view debug_name(ApprovalVerdict v);  // "AllowOnce", ...

struct ApprovalRequest {
  std::string id;
  std::string action_summary;
  std::optional<std::string> rule;
  decision::Severity severity = decision::Severity::Info;
  decision::RiskScore risk;
  std::string reason_user;
  context::AgentContext agent;
  // The part of `action_summary` the deciding rule matched; a peer that does not know it
  // leaves it out, and a display that cannot show the whole summary keeps it in view.
  std::optional<text::ByteSpan> matched_part{};

  bool operator==(const ApprovalRequest&) const = default;
};

struct ApprovalResponse {
  std::string id;
  ApprovalVerdict verdict = ApprovalVerdict::Deny;
  std::string by;

  bool operator==(const ApprovalResponse&) const = default;
};

json::Json to_json(ApprovalVerdict v);
// Appends the request's keys, in field order, to `out` (an object that may already hold a
// message's "type"); "matched_part" ({"offset": N, "length": N}) only when present. Fails when
// the agent's folder is not valid UTF-8.
tl::expected<void, Error> append_json(const ApprovalRequest& r, json::Json& out);
void append_json(const ApprovalResponse& r, json::Json& out);
tl::expected<json::Json, Error> to_json(const ApprovalRequest& r);
json::Json to_json(const ApprovalResponse& r);

tl::expected<ApprovalVerdict, Error> verdict_from_json(const json::Json& v);
// Read from an object; keys the record does not define are ignored (the socket message
// carries its "type" beside them). A matched part that does not lie inside the action summary
// is refused.
tl::expected<ApprovalRequest, Error> request_from_json(const json::Json& v);
tl::expected<ApprovalResponse, Error> response_from_json(const json::Json& v);

}  // namespace kestrove_core::model::approval
