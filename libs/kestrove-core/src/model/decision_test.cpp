/*
 * Pins down the risk score's range, its texts and the JSON form of decisions and their
 * enumerations. Expected messages and JSON are compared as whole strings, so a changed word, key
 * order or number format fails a test. Most edge cases concern doubles: negative zero, NaN, the
 * infinities and the nearest neighbours of the two bounds.
 */
#include "kestrove_core/model/decision.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove_core::model::decision {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RiskScore, CheckingConstructorAcceptsOnlyTheClosedUnitRange) {
  for (double ok : {0.0, 1.0, -0.0, 0.35}) EXPECT_TRUE(RiskScore::make(ok)) << ok;
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(RiskScore::make(-0.0)->value()));
  // The first two values are the doubles closest to the range from outside: the next one above 1.0
  // and the smallest negative one. A check with any tolerance would let them in.
  for (double bad : {std::nextafter(1.0, 2.0), -std::numeric_limits<double>::denorm_min(), kNaN,
                     kInf, -kInf}) {
    EXPECT_FALSE(RiskScore::make(bad)) << bad;
  }
}

TEST(RiskScore, ClampedMapsEverythingIntoRange) {
  struct Case {
    double in, out;
  } cases[] = {{kNaN, 1.0}, {-kInf, 0.0}, {kInf, 1.0}, {7.5, 1.0}, {-3, 0.0}, {0.35, 0.35}};
  // Exact equality is right here, because clamped returns either a bound or its argument with no
  // arithmetic.
  for (auto c : cases) EXPECT_EQ(RiskScore::clamped(c.in).value(), c.out) << c.in;
  EXPECT_TRUE(std::signbit(RiskScore::clamped(-0.0).value()));
}

TEST(RiskScore, DisplayAndErrorTexts) {
  EXPECT_EQ(RiskScore::make(0.7)->display(), "0.70");
  // 0.125 is exact in binary and so a true tie between 0.12 and 0.13; the even last digit wins.
  EXPECT_EQ(RiskScore::make(0.125)->display(), "0.12");
  EXPECT_EQ(RiskScore::make(1.0)->display(), "1.00");
  EXPECT_EQ(RiskScore::make(-0.0)->display(), "-0.00");
  const std::string prefix = "risk score must be a finite number in 0.0..=1.0, got ";
  EXPECT_EQ(RiskScore::make(2.0).error().message(), prefix + "2");
  EXPECT_EQ(RiskScore::make(1.5).error().message(), prefix + "1.5");
  EXPECT_EQ(RiskScore::make(kNaN).error().message(), prefix + "NaN");
  EXPECT_EQ(RiskScore::make(-kInf).error().message(), prefix + "-inf");
  // These two would take an exponent in general notation; the message must spell out their digits.
  EXPECT_EQ(RiskScore::make(1e21).error().message(), prefix + "1000000000000000000000");
  EXPECT_EQ(RiskScore::make(-1e-7).error().message(), prefix + "-0.0000001");
}

TEST(RiskScore, JsonWritesAFloatAndReadsAnyNumberInRange) {
  // A whole score keeps its fraction part, so that it still reads as a float and not as the
  // integer 1.
  EXPECT_EQ(json::to_compact(to_json(*RiskScore::make(1.0))), "1.0");
  EXPECT_EQ(json::to_compact(to_json(*RiskScore::make(0.0))), "0.0");
  EXPECT_EQ(json::to_compact(to_json(*RiskScore::make(-0.0))), "-0.0");
  EXPECT_EQ(json::to_compact(to_json(*RiskScore::make(0.35))), "0.35");
  EXPECT_EQ(risk_score_from_json(json::Json(1))->value(), 1.0);
  EXPECT_EQ(risk_score_from_json(json::Json(1.5)).error().message,
            "risk score must be a finite number in 0.0..=1.0, got 1.5");
  // The type is checked before the range, so 0.5 as a string fails although the number would fit.
  EXPECT_EQ(risk_score_from_json(json::Json("0.5")).error().message,
            "invalid type: string \"0.5\", expected f64");
}

TEST(Outcome, ExactNamesOnlyAndOrdered) {
  EXPECT_EQ(parse_outcome("deny").value(), Outcome::Deny);
  EXPECT_EQ(parse_outcome("Deny").error().message,
            "unknown variant `Deny`, expected one of `allow`, `ask`, `deny`");
  // Names are matched without trimming or case folding.
  EXPECT_FALSE(parse_outcome(" deny"));
  EXPECT_EQ(parse_severity("CRITICAL").error().message,
            "unknown variant `CRITICAL`, expected one of `info`, `low`, `medium`, `high`, "
            "`critical`");
  EXPECT_EQ(outcome_from_json(json::Json(2)).error().message,
            "invalid type: integer `2`, expected a string");
  // The enumerators rise with strictness and with severity, so callers may compare them with < and
  // >.
  EXPECT_GT(Outcome::Deny, Outcome::Ask);
  EXPECT_GT(Outcome::Ask, Outcome::Allow);
  EXPECT_GT(Severity::Critical, Severity::High);
  EXPECT_LT(Severity::Info, Severity::Low);
  EXPECT_EQ(debug_name(Outcome::Deny), "Deny");
}

TEST(DecisionJson, KeysInFieldOrderWithAbsentAndEmptyLeftOut) {
  Decision d{Outcome::Ask, std::nullopt, {}, Severity::Medium, "for you", "for the agent",
             *RiskScore::make(0.5)};
  // No rule_id and no matched_rule_ids here: the optional is empty and so is the list. Once both
  // are set below, they appear between outcome and severity.
  EXPECT_EQ(json::to_compact(to_json(d)),
            R"({"outcome":"ask","severity":"medium","reason_user":"for you","reason_agent":"for the agent","risk_score":0.5})");
  d.rule_id = "r1";
  d.matched_rule_ids = {"r1", "r2"};
  EXPECT_EQ(json::to_compact(to_json(d)),
            R"({"outcome":"ask","rule_id":"r1","matched_rule_ids":["r1","r2"],"severity":"medium","reason_user":"for you","reason_agent":"for the agent","risk_score":0.5})");
}

}  // namespace
}  // namespace kestrove_core::model::decision
