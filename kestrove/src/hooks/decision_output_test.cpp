/*
 * Compares both output forms byte for byte, line feed included, and checks the exit statuses of
 * the three outcomes.
 */
#include "hooks/decision_output.hpp"

#include <gtest/gtest.h>

#include "hooks/failure_decision.hpp"

namespace kestrove::check {
namespace {

using namespace kestrove_core::model::decision;

TEST(DecisionOutput, TextAndJsonLines) {
  Decision d;
  d.outcome = Outcome::Ask;
  d.severity = Severity::Low;
  d.reason_user = "needs a look";
  d.reason_agent = "ask";
  // 0.25 is exact in binary, so the JSON shows it without rounding digits.
  d.risk_score = *RiskScore::make(0.25);
  EXPECT_EQ(format_decision(d, false), "ASK: needs a look\n");
  // With no rule set, the rule_id key is left out altogether, not written as null.
  EXPECT_EQ(format_decision(d, true),
            "{\"outcome\":\"ask\",\"severity\":\"low\",\"reason_user\":\"needs a look\","
            "\"reason_agent\":\"ask\",\"risk_score\":0.25}\n");
  EXPECT_EQ(exit_status(d.outcome), 10);

  // The quotes in the error stay bare in the text line but must be escaped in the JSON line.
  Decision failure = shim::failure_decision("cannot load policy: bad \"yaml\"");
  EXPECT_EQ(format_decision(failure, false),
            "DENY [internal_error]: cannot load policy: bad \"yaml\"\n");
  EXPECT_EQ(format_decision(failure, true),
            "{\"outcome\":\"deny\",\"rule_id\":\"internal_error\",\"severity\":\"critical\","
            "\"reason_user\":\"cannot load policy: bad \\\"yaml\\\"\",\"reason_agent\":\"Blocked "
            "because Tessiva Kestrove could not evaluate the action safely; do not retry.\","
            "\"risk_score\":1.0}\n");
  EXPECT_EQ(exit_status(failure.outcome), 20);
  EXPECT_EQ(exit_status(Outcome::Allow), 0);
}

}  // namespace
}  // namespace kestrove::check
