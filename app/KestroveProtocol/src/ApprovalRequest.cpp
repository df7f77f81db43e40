/*
 * Turns an approval request into JSON and back. Reading goes field by field and returns the first
 * error, and the object is built only once every field has passed. The marked part of the summary
 * is also checked against the summary's length, so code that holds a decoded request can cut that
 * part out without a further range check.
 */
#include "KestroveProtocol/ApprovalRequest.hpp"

namespace KestroveProtocol {

namespace {

Read<std::size_t> readByteCount(const Json& value) {
  // Refuses negative numbers, fractions and numbers in quotes before the conversion, which would
  // otherwise turn them into some size.
  if (!value.is_number_unsigned()) {
    return tl::unexpected(
        DecodingError::typeMismatch("non-negative integer", std::string(jsonTypeName(value))));
  }
  return value.get<std::size_t>();
}

Read<kestrove_core::text::ByteSpan> readPart(const Json& value) {
  if (auto ok = requireObject(value, "matched_part"); !ok) return tl::unexpected(ok.error());
  auto offset = readRequired(value, "offset", readByteCount);
  if (!offset) return tl::unexpected(offset.error());
  auto length = readRequired(value, "length", readByteCount);
  if (!length) return tl::unexpected(length.error());
  return kestrove_core::text::ByteSpan{*offset, *length};
}

}  // namespace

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
  auto part = readOptional(value, "matched_part", readPart);
  if (!part) return tl::unexpected(part.error());
  // Both numbers count bytes. The offset is tested first so that the subtraction cannot wrap, and
  // adding offset and length is avoided because the sum could. With a summary of 10 bytes and
  // offset 8, length 2 passes and length 3 is refused.
  if (*part && ((*part)->offset > summary->size() ||
                (*part)->length > summary->size() - (*part)->offset)) {
    return tl::unexpected(
        DecodingError::dataCorrupted("matched_part lies outside action_summary"));
  }
  return ApprovalRequest{std::move(*id),         std::move(*summary), std::move(*rule),
                         *severity,              *risk,               std::move(*reasonUser),
                         std::move(*agent),      *part};
}

void ApprovalRequest::writeInto(Json& object) const {
  object["id"] = id;
  object["action_summary"] = actionSummary;
  // A missing rule or part leaves its key out instead of writing null.
  if (rule) object["rule"] = *rule;
  object["severity"] = std::string(rawValue(severity));
  object["risk"] = risk.toJson();
  object["reason_user"] = reasonUser;
  object["agent"] = agent.toJson();
  if (matchedPart) {
    object["matched_part"] = Json{{"offset", matchedPart->offset}, {"length", matchedPart->length}};
  }
}

Json ApprovalRequest::toJson() const {
  Json j = Json::object();
  writeInto(j);
  return j;
}

}  // namespace KestroveProtocol
