/*
 * Gives decisions their JSON form and reads outcomes, severities and risk scores back from text or
 * JSON. A risk score is made in one of two ways: make refuses a number outside 0 to 1, while
 * clamped moves it to a bound. Scores read from JSON go through make, so they meet the same range
 * and the same error text.
 */
#include "kestrove_core/model/decision.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "model/names.hpp"

namespace kestrove_core::model::decision {

namespace {
// Indexed by the enumerator's value, so the order must be that of Outcome.
constexpr std::array<std::string_view, 3> kOutcomeDebug = {"Allow", "Ask", "Deny"};
}

std::string_view name(Outcome o) { return name_of(o, kOutcomeNames); }
std::string_view debug_name(Outcome o) { return name_of(o, kOutcomeDebug); }
std::string_view name(Severity s) { return name_of(s, kSeverityNames); }

tl::expected<Outcome, Error> parse_outcome(std::string_view text) {
  return parse_name<Outcome>(text, kOutcomeNames);
}
tl::expected<Severity, Error> parse_severity(std::string_view text) {
  return parse_name<Severity>(text, kSeverityNames);
}

std::string shortest_plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation can be long: 5e-324 takes 324 decimals and 1.7e308 takes 309 digits, so 512
  // bytes hold either.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

std::string RiskScoreError::message() const {
  return "risk score must be a finite number in 0.0..=1.0, got " + shortest_plain_decimal(value);
}

tl::expected<RiskScore, RiskScoreError> RiskScore::make(double value) {
  // -0.0 passes, since it is not less than 0.0, and keeps its sign.
  if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
    return tl::unexpected(RiskScoreError{value});
  }
  return RiskScore(value);
}

RiskScore RiskScore::clamped(double value) {
  // NaN compares false with both bounds and would fall through unchanged, so it is caught first
  // and gets the highest score.
  if (std::isnan(value)) return RiskScore(1.0);
  if (value < 0.0) return RiskScore(0.0);
  if (value > 1.0) return RiskScore(1.0);
  return RiskScore(value);
}

std::string RiskScore::display() const {
  // printf works on the exact binary value and breaks exact ties to even, as required.
  char buf[32];
  // Values lie within 0 to 1, so the longest text is "-0.00" and the buffer is ample.
  std::snprintf(buf, sizeof buf, "%.2f", value_);
  return buf;
}

json::Json to_json(Outcome o) { return std::string(name(o)); }
json::Json to_json(Severity s) { return std::string(name(s)); }
json::Json to_json(RiskScore r) { return r.value(); }

json::Json to_json(const Decision& d) {
  json::Json out = json::Json::object();
  out["outcome"] = to_json(d.outcome);
  // An absent rule and an empty list leave their keys out; neither is written as null or [].
  if (d.rule_id) out["rule_id"] = *d.rule_id;
  if (!d.matched_rule_ids.empty()) out["matched_rule_ids"] = d.matched_rule_ids;
  out["severity"] = to_json(d.severity);
  out["reason_user"] = d.reason_user;
  out["reason_agent"] = d.reason_agent;
  out["risk_score"] = to_json(d.risk_score);
  return out;
}

tl::expected<Outcome, Error> outcome_from_json(const json::Json& v) {
  return name_from_json<Outcome>(v, kOutcomeNames);
}
tl::expected<Severity, Error> severity_from_json(const json::Json& v) {
  return name_from_json<Severity>(v, kSeverityNames);
}

tl::expected<RiskScore, Error> risk_score_from_json(const json::Json& v) {
  // Integers count as numbers here, so 1 reads as 1.0, but the string "0.5" is refused.
  if (!v.is_number()) return tl::unexpected(Error{json::invalid_type(v, "f64")});
  auto r = RiskScore::make(v.get<double>());
  if (!r) return tl::unexpected(Error{r.error().message()});
  return *r;
}

}  // namespace kestrove_core::model::decision
