#include "KestroveProtocol/ApprovalRequest.hpp"

namespace KestroveProtocol {

Read<ApprovalRequest> ApprovalRequest::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "ApprovalRequest"); !ok) return tl::unexpected(ok.error());
  auto id = readRequired(value, "id", readString);
  if (!id) return tl::unexpected(id.error());
  auto summary = readRequired(value, "action_summary", readString);
  if (!summary) return tl::unexpected(summary.error());
  auto rule = readOptional(value, "rule", readString);
  if (!rule) return tl::unexpected(rule.error());
  auto severity = readRequired(value, "severity", readRawText<Severity>);
  if (!severity) return tl::unexpected(severity.error());
  auto risk = readRequired(value, "risk", RiskScore::fromJson);
  if (!risk) return tl::unexpected(risk.error());
  auto reasonUser = readRequired(value, "reason_user", readString);
  if (!reasonUser) return tl::unexpected(reasonUser.error());
  auto agent = readRequired(value, "agent", AgentContext::fromJson);
  if (!agent) return tl::unexpected(agent.error());
  return ApprovalRequest{std::move(*id), std::move(*summary),    std::move(*rule), *severity,
                         *risk,          std::move(*reasonUser), std::move(*agent)};
}

void ApprovalRequest::writeInto(Json& object) const {
  object["id"] = id;
  object["action_summary"] = actionSummary;
  if (rule) object["rule"] = *rule;
  object["severity"] = std::string(rawValue(severity));
  object["risk"] = risk.toJson();
  object["reason_user"] = reasonUser;
  object["agent"] = agent.toJson();
}

Json ApprovalRequest::toJson() const {
  Json j = Json::object();
  writeInto(j);
  return j;
}

}  // namespace KestroveProtocol
