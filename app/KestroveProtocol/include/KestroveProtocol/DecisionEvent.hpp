#pragma once
// One decision as the approval interfaces see it; the app's feed holds these, built from
// socket events, from the person's own answers and from audit lines.

#include <optional>
#include <string>
#include <vector>

#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/ApprovalVerdict.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/Outcome.hpp"
#include "KestroveProtocol/RiskScore.hpp"
#include "KestroveProtocol/Severity.hpp"

namespace KestroveProtocol {

struct DecisionEvent {
  AgentKind agent = AgentKind::claude;
  std::string session;
  std::optional<std::string> ruleId;
  Outcome decision = Outcome::deny;
  Severity severity = Severity::info;
  RiskScore riskScore;
  std::string reasonUser;
  std::string reasonAgent;
  std::vector<std::string> matchedRuleIds;  // left out of the JSON when empty
  std::optional<std::string> actionSummary;

  // The feed record of a person's answer, the same one the daemon broadcasts for it.
  static DecisionEvent fromApproval(const ApprovalRequest& request, ApprovalVerdict verdict);

  static Read<DecisionEvent> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const DecisionEvent&) const = default;
};

// The reason given back to the agent for each verdict of a person.
std::string_view reasonAgentText(ApprovalVerdict verdict);

}  // namespace KestroveProtocol
