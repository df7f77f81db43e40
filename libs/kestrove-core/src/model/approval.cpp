/*
 * Writes approval requests and responses as JSON and reads them back. The append_json functions
 * add their keys to an object the caller has already begun, and the to_json functions start an
 * empty one and call them. The readers fetch one key after another and return the first error they
 * meet; keys they do not look up are ignored. In a request the summary has to be read before the
 * matched part, whose range is checked against it.
 */
#include "kestrove_core/model/approval.hpp"

#include "model/names.hpp"

namespace kestrove_core::model::approval {

namespace {
// Spellings returned by debug_name only; the JSON text of a verdict comes from name and
// kVerdictNames.
constexpr std::array<std::string_view, 4> kVerdictDebug = {"AllowOnce", "AllowSession",
                                                           "AlwaysAllow", "Deny"};

// The pointer leads into obj and is good only as long as obj is unchanged. A key holding null
// gives a pointer to that null, not a null pointer, so callers that accept null test for it
// themselves. Callers make sure that obj is an object first.
const json::Json* member(const json::Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

tl::expected<std::string, Error> required_string(const json::Json& obj, std::string_view key) {
  const json::Json* v = member(obj, key);
  if (!v) return tl::unexpected(Error{json::missing_field(key)});
  // A key that is present but null ends up here as a wrong type, not as a missing field.
  if (!v->is_string()) return tl::unexpected(Error{json::invalid_type(*v, "a string")});
  return v->get<std::string>();
}

// Reports a missing key itself and leaves the value to read, whose error is passed on unchanged. T
// has to be named by the caller, as it cannot be deduced from F.
template <typename T, typename F>
tl::expected<T, Error> required(const json::Json& obj, std::string_view key, F read) {
  const json::Json* v = member(obj, key);
  if (!v) return tl::unexpected(Error{json::missing_field(key)});
  return read(*v);
}

tl::expected<std::size_t, Error> required_count(const json::Json& obj, std::string_view key) {
  const json::Json* v = member(obj, key);
  if (!v) return tl::unexpected(Error{json::missing_field(key)});
  // Looks at the stored number type: a parsed 7 passes, while -1, 7.0 and "7" are refused.
  if (!v->is_number_unsigned()) {
    return tl::unexpected(Error{json::invalid_type(*v, "a non-negative integer")});
  }
  return v->get<std::size_t>();
}

tl::expected<std::optional<text::ByteSpan>, Error> matched_part_from_json(
    const json::Json& obj, std::string_view summary) {
  const json::Json* v = member(obj, "matched_part");
  // An absent key and an explicit null both mean that there is no matched part.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) return tl::unexpected(Error{json::invalid_type(*v, "an object")});
  auto offset = required_count(*v, "offset");
  if (!offset) return tl::unexpected(offset.error());
  auto length = required_count(*v, "length");
  if (!length) return tl::unexpected(length.error());
  // Comparing length with what is left after offset avoids the sum offset + length, which could
  // wrap around. The first test keeps the subtraction from going below zero. For the 12 bytes of
  // "rm -rf build", offset 7 with length 5 fits exactly, 8 with 5 does not, and 12 with 0 is an
  // accepted empty span.
  if (*offset > summary.size() || *length > summary.size() - *offset) {
    return tl::unexpected(Error{"matched_part lies outside action_summary"});
  }
  return text::ByteSpan{*offset, *length};
}

}  // namespace

std::string_view name(ApprovalVerdict v) { return name_of(v, kVerdictNames); }
std::string_view debug_name(ApprovalVerdict v) { return name_of(v, kVerdictDebug); }

json::Json to_json(ApprovalVerdict v) { return std::string(name(v)); }

tl::expected<void, Error> append_json(const ApprovalRequest& r, json::Json& out) {
  // The agent is the one part that can fail, so it is converted before out is touched; on an error
  // the caller's object is unchanged.
  auto agent = context::to_json(r.agent);
  if (!agent) return tl::unexpected(agent.error());
  out["id"] = r.id;
  out["action_summary"] = r.action_summary;
  // Without a rule the key is left out, and the reader takes its absence as no rule. matched_part
  // works the same way.
  if (r.rule) out["rule"] = *r.rule;
  out["severity"] = decision::to_json(r.severity);
  out["risk"] = decision::to_json(r.risk);
  out["reason_user"] = r.reason_user;
  out["agent"] = std::move(*agent);
  if (r.matched_part) {
    json::Json part = json::Json::object();
    part["offset"] = r.matched_part->offset;
    part["length"] = r.matched_part->length;
    out["matched_part"] = std::move(part);
  }
  return {};
}

void append_json(const ApprovalResponse& r, json::Json& out) {
  out["id"] = r.id;
  out["verdict"] = to_json(r.verdict);
  out["by"] = r.by;
}

tl::expected<json::Json, Error> to_json(const ApprovalRequest& r) {
  json::Json out = json::Json::object();
  if (auto ok = append_json(r, out); !ok) return tl::unexpected(ok.error());
  return out;
}

json::Json to_json(const ApprovalResponse& r) {
  json::Json out = json::Json::object();
  append_json(r, out);
  return out;
}

tl::expected<ApprovalVerdict, Error> verdict_from_json(const json::Json& v) {
  return name_from_json<ApprovalVerdict>(v, kVerdictNames);
}

tl::expected<ApprovalRequest, Error> request_from_json(const json::Json& v) {
  // Checked first because the lookups that follow expect an object.
  if (!v.is_object()) {
    return tl::unexpected(Error{json::invalid_type(v, "struct ApprovalRequest")});
  }
  ApprovalRequest r;
  auto id = required_string(v, "id");
  if (!id) return tl::unexpected(id.error());
  r.id = std::move(*id);
  auto summary = required_string(v, "action_summary");
  if (!summary) return tl::unexpected(summary.error());
  r.action_summary = std::move(*summary);
  // rule is optional: absent or null leaves it unset, but any other value that is not a string is
  // an error.
  if (const json::Json* rule = member(v, "rule"); rule && !rule->is_null()) {
    if (!rule->is_string()) return tl::unexpected(Error{json::invalid_type(*rule, "a string")});
    r.rule = rule->get<std::string>();
  }
  // A wrong value is described by the severity reader, a missing one by required; risk and agent
  // below follow the same split.
  auto severity = required<decision::Severity>(v, "severity", decision::severity_from_json);
  if (!severity) return tl::unexpected(severity.error());
  r.severity = *severity;
  auto risk = required<decision::RiskScore>(v, "risk", decision::risk_score_from_json);
  if (!risk) return tl::unexpected(risk.error());
  r.risk = *risk;
  auto reason = required_string(v, "reason_user");
  if (!reason) return tl::unexpected(reason.error());
  r.reason_user = std::move(*reason);
  auto agent = required<context::AgentContext>(v, "agent", context::agent_context_from_json);
  if (!agent) return tl::unexpected(agent.error());
  r.agent = std::move(*agent);
  // Uses r.action_summary because the local summary has been moved from by now; an offset checked
  // against that would be measured on the wrong text.
  auto part = matched_part_from_json(v, r.action_summary);
  if (!part) return tl::unexpected(part.error());
  r.matched_part = *part;
  return r;
}

// All three keys are required, and they are checked in the order id, verdict, by, which decides
// the error reported when several are wrong.
tl::expected<ApprovalResponse, Error> response_from_json(const json::Json& v) {
  if (!v.is_object()) {
    return tl::unexpected(Error{json::invalid_type(v, "struct ApprovalResponse")});
  }
  ApprovalResponse r;
  auto id = required_string(v, "id");
  if (!id) return tl::unexpected(id.error());
  r.id = std::move(*id);
  auto verdict = required<ApprovalVerdict>(v, "verdict", verdict_from_json);
  if (!verdict) return tl::unexpected(verdict.error());
  r.verdict = *verdict;
  auto by = required_string(v, "by");
  if (!by) return tl::unexpected(by.error());
  r.by = std::move(*by);
  return r;
}

}  // namespace kestrove_core::model::approval
