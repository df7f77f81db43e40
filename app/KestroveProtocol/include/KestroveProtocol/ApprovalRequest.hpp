#pragma once
// The question put to a person: what the agent wants to do, why it was asked, and who asks.

#include <optional>
#include <string>

#include "KestroveProtocol/AgentContext.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/RiskScore.hpp"
#include "KestroveProtocol/Severity.hpp"

namespace KestroveProtocol {

struct ApprovalRequest {
  std::string id;
  std::string actionSummary;
  std::optional<std::string> rule;
  Severity severity = Severity::info;
  RiskScore risk;
  std::string reasonUser;
  AgentContext agent;

  // Always-allow is offered only below the critical severity.
  bool offersAlwaysAllow() const { return severity != Severity::critical; }

  // Reads the seven keys from `value` (which may hold other keys, such as a message's "type").
  static Read<ApprovalRequest> fromJson(const Json& value);
  // Adds the seven keys to `object`, "rule" only when present.
  void writeInto(Json& object) const;
  Json toJson() const;
  bool operator==(const ApprovalRequest&) const = default;
};

}  // namespace KestroveProtocol
