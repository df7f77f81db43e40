/*
 * Records the risk score on a decision and turns an allow into a question to the user when the
 * score reaches the threshold, with new reasons for the user and the agent.
 */
#include "kestrove_core/score/apply.hpp"

#include <string>

namespace kestrove_core::score {

using model::decision::Decision;
using model::decision::Outcome;
using model::decision::RiskScore;
using model::decision::Severity;

// The score can make a decision stricter but not looser: an outcome other than allow keeps its
// outcome, rule and reasons.
Decision apply_score(Decision decision, const std::optional<features::FeatureHits>& hits,
                     double score, double threshold) {
  decision.risk_score = RiskScore::clamped(score);
  // A score equal to the threshold escalates. The score was stored before this return, so
  // unchanged decisions carry it too.
  if (score < threshold || decision.outcome != Outcome::Allow) return decision;

  decision.outcome = Outcome::Ask;
  // The question comes from the score, so no rule or matched part may be named as its cause.
  decision.rule_id.reset();
  decision.matched_part.reset();
  // Lifts a lower severity to medium and leaves a higher one alone.
  if (decision.severity < Severity::Medium) decision.severity = Severity::Medium;

  const std::vector<std::string> fired = hits ? hits->fired_names() : std::vector<std::string>{};
  // This pair has its own sentence and must be tested before the general list of names, which
  // would also apply.
  if (hits && hits->large_file_body && hits->unknown_host) {
    decision.reason_user =
        "No rule matched, but the risk scorer flagged a POST of a large file to an unknown host.";
  } else if (!fired.empty()) {
    std::string joined;
    for (const std::string& name : fired) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    decision.reason_user =
        "No rule matched, but the risk scorer flagged this action (" + joined + ").";
  } else {
    decision.reason_user = "No rule matched, but the risk scorer flagged this action.";
  }
  decision.reason_agent =
      "Tessiva Kestrove is asking the user because this action looks risky. Wait for the answer; "
      "do not retry with a different host or tool.";
  return decision;
}

}  // namespace kestrove_core::score
