/*
 * Builds the event that records a decision, either from a person's answer to an approval request
 * or from JSON, and writes it back as JSON. The approval route copies the request's facts and
 * turns the verdict into an outcome plus a fixed sentence for the agent. The JSON route checks
 * field by field and gives up at the first error.
 */
#include "KestroveProtocol/DecisionEvent.hpp"

namespace KestroveProtocol {

// Deny leaves the switch and shares the final return, so a value outside the listed verdicts also
// gets the denial text. The views point at string literals and stay valid for the whole run.
std::string_view reasonAgentText(ApprovalVerdict verdict) {
  switch (verdict) {
    case ApprovalVerdict::allowOnce:
      return "Allowed once by the user via Tessiva Kestrove.";
    case ApprovalVerdict::allowSession:
      return "Allowed for this session by the user via Tessiva Kestrove.";
    case ApprovalVerdict::alwaysAllow:
      return "Always allowed by the user via Tessiva Kestrove.";
    case ApprovalVerdict::deny:
      break;
  }
  return "Denied by the user via Tessiva Kestrove; do not retry.";
}

// The decision field holds just allow or deny. Which kind of allow was chosen survives only in
// reasonAgent: allowOnce and allowSession differ there and nowhere else in the event.
DecisionEvent DecisionEvent::fromApproval(const ApprovalRequest& request, ApprovalVerdict verdict) {
  DecisionEvent e;
  e.agent = request.agent.agent;
  e.session = request.agent.sessionId;
  e.ruleId = request.rule;
  e.decision = isAllowed(verdict) ? Outcome::allow : Outcome::deny;
  e.severity = request.severity;
  e.riskScore = request.risk;
  e.reasonUser = request.reasonUser;
  e.reasonAgent = std::string(reasonAgentText(verdict));
  // The request names at most one rule, so the same id serves as ruleId and as the single matched
  // entry.
  if (request.rule) e.matchedRuleIds = {*request.rule};
  e.actionSummary = request.actionSummary;
  return e;
}

// With several bad fields, the earliest in this reading order is reported: a missing agent hides a
// bad risk_score.
Read<DecisionEvent> DecisionEvent::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "DecisionEvent"); !ok) return tl::unexpected(ok.error());
  auto agent = readRequired(value, "agent", readRawText<AgentKind>);
  if (!agent) return tl::unexpected(agent.error());
  auto session = readRequired(value, "session", readString);
  if (!session) return tl::unexpected(session.error());
  auto ruleId = readOptional(value, "rule_id", readString);
  if (!ruleId) return tl::unexpected(ruleId.error());
  auto decision = readRequired(value, "decision", readRawText<Outcome>);
  if (!decision) return tl::unexpected(decision.error());
  auto severity = readRequired(value, "severity", readRawText<Severity>);
  if (!severity) return tl::unexpected(severity.error());
  auto risk = readRequired(value, "risk_score", RiskScore::fromJson);
  if (!risk) return tl::unexpected(risk.error());
  auto reasonUser = readRequired(value, "reason_user", readString);
  if (!reasonUser) return tl::unexpected(reasonUser.error());
  auto reasonAgent = readRequired(value, "reason_agent", readString);
  if (!reasonAgent) return tl::unexpected(reasonAgent.error());
  auto matched = readListOrEmpty(value, "matched_rule_ids", readString);
  if (!matched) return tl::unexpected(matched.error());
  auto summary = readOptional(value, "action_summary", readString);
  if (!summary) return tl::unexpected(summary.error());
  return DecisionEvent{*agent,
                       std::move(*session),
                       std::move(*ruleId),
                       *decision,
                       *severity,
                       *risk,
                       std::move(*reasonUser),
                       std::move(*reasonAgent),
                       std::move(*matched),
                       std::move(*summary)};
}

Json DecisionEvent::toJson() const {
  Json j = Json::object();
  j["agent"] = std::string(rawValue(agent));
  j["session"] = session;
  // Absent optionals are left out instead of being written as null.
  if (ruleId) j["rule_id"] = *ruleId;
  j["decision"] = std::string(rawValue(decision));
  j["severity"] = std::string(rawValue(severity));
  j["risk_score"] = riskScore.toJson();
  j["reason_user"] = reasonUser;
  j["reason_agent"] = reasonAgent;
  if (!matchedRuleIds.empty()) j["matched_rule_ids"] = matchedRuleIds;
  if (actionSummary) j["action_summary"] = *actionSummary;
  return j;
}

}  // namespace KestroveProtocol
