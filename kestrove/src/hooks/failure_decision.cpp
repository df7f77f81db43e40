/*
 * Wraps an error text in a critical deny; the text goes into the person's reason only, while the
 * agent gets a set sentence without its details.
 */
#include "hooks/failure_decision.hpp"

namespace kestrove::shim {

kestrove_core::model::decision::Decision failure_decision(const std::string& error_text) {
  using namespace kestrove_core::model::decision;
  Decision d;
  d.outcome = Outcome::Deny;
  d.rule_id = "internal_error";
  d.severity = Severity::Critical;
  d.reason_user = error_text;
  d.reason_agent = "Blocked because Tessiva Kestrove could not evaluate the action safely; do not retry.";
  d.risk_score = RiskScore::clamped(1.0);
  return d;
}

}  // namespace kestrove::shim
