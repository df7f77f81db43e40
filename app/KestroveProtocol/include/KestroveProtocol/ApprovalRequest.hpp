#pragma once
// The question put to a person: what the agent wants to do, why it was asked, and who asks.

#include <optional>
#include <string>

#include "KestroveProtocol/AgentContext.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/RiskScore.hpp"
#include "KestroveProtocol/Severity.hpp"
#include "kestrove_core/text/byte_span.hpp"

namespace KestroveProtocol {

struct ApprovalRequest {
  std::string id;
  std::string actionSummary;
  std::optional<std::string> rule;
  Severity severity = Severity::info;
  RiskScore risk;
  std::string reasonUser;
  AgentContext agent;
  // The bytes of `actionSummary` the deciding rule matched, kept in sight when a long action is
  // shortened.
  std::optional<kestrove_core::text::ByteSpan> matchedPart{};

  // Always-allow is offered only below the critical severity.
  bool offersAlwaysAllow() const { return severity != Severity::critical; }

  // Reads the seven keys and "matched_part" ({"offset": N, "length": N}, bytes inside the
  // summary) from `value` (which may hold other keys, such as a message's "type").
  static Read<ApprovalRequest> fromJson(const Json& value);
  // Adds the keys to `object`, "rule" and "matched_part" only when present.
  void writeInto(Json& object) const;
  Json toJson() const;
  bool operator==(const ApprovalRequest&) const = default;
};

}  // namespace KestroveProtocol
