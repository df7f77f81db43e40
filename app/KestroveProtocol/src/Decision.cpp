/*
 * Converts a Decision to and from its JSON object. Reading stops at the first field that fails and
 * returns that field's error, so a caller gets a complete value or none at all. Writing leaves out
 * the rule id and the matched list when they hold nothing, and puts the other fields in each time.
 */
#include "KestroveProtocol/Decision.hpp"

namespace KestroveProtocol {

Read<Decision> Decision::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "Decision"); !ok) return tl::unexpected(ok.error());
  Decision d;
  auto outcome = readRequired(value, "outcome", readRawText<Outcome>);
  if (!outcome) return tl::unexpected(outcome.error());
  auto ruleId = readOptional(value, "rule_id", readString);
  if (!ruleId) return tl::unexpected(ruleId.error());
  auto matched = readListOrEmpty(value, "matched_rule_ids", readString);
  if (!matched) return tl::unexpected(matched.error());
  auto severity = readRequired(value, "severity", readRawText<Severity>);
  if (!severity) return tl::unexpected(severity.error());
  auto reasonUser = readRequired(value, "reason_user", readString);
  if (!reasonUser) return tl::unexpected(reasonUser.error());
  auto reasonAgent = readRequired(value, "reason_agent", readString);
  if (!reasonAgent) return tl::unexpected(reasonAgent.error());
  auto risk = readRequired(value, "risk_score", RiskScore::fromJson);
  if (!risk) return tl::unexpected(risk.error());
  // Values are matched to members by position. The two reason strings have the same type, so
  // swapping them would still compile.
  return Decision{*outcome,  std::move(*ruleId),     std::move(*matched),
                  *severity, std::move(*reasonUser), std::move(*reasonAgent),
                  *risk};
}

Json Decision::toJson() const {
  Json j = Json::object();
  j["outcome"] = std::string(rawValue(outcome));
  if (ruleId) j["rule_id"] = *ruleId;
  // An empty list is written as no key, so the output cannot tell "matched nothing" from "never
  // set".
  if (!matchedRuleIds.empty()) j["matched_rule_ids"] = matchedRuleIds;
  j["severity"] = std::string(rawValue(severity));
  j["reason_user"] = reasonUser;
  j["reason_agent"] = reasonAgent;
  j["risk_score"] = riskScore.toJson();
  return j;
}

}  // namespace KestroveProtocol
