// The shared decision vocabulary: agent contexts, enumerations, risk scores, decisions and
// the approval request.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KestroveProtocol/AgentContext.hpp"
#include "KestroveProtocol/ApprovalRequest.hpp"
#include "KestroveProtocol/Decision.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {
namespace {

// value() throws when encoding failed, so a test that uses this helper fails there and does not
// compare against an empty text.
std::string encoded(const Json& j) { return ProtocolJSON::encode(j).value(); }

// Looking up a word directly and reading it from JSON must agree, so each text goes through both.
// Case, a trailing blank and extra letters all count as a mismatch.
TEST(RawTextTest, EnumerationTextsMatchExactlyIncludingCase) {
  struct Case {
    const char* text;
    bool reads;
  };
  for (auto [text, reads] : {Case{"claude", true}, Case{"Claude", false}, Case{"CLAUDE", false},
                             Case{"claude ", false}, Case{"claudex", false}, Case{"", false}}) {
    EXPECT_EQ(fromRawValue<AgentKind>(text).has_value(), reads) << text;
    EXPECT_EQ(readRawText<AgentKind>(Json(text)).has_value(), reads) << text;
  }
  auto bad = readRawText<Outcome>(Json("Allow"));
  ASSERT_FALSE(bad);
  // A string outside the vocabulary is reported as corrupt data, not as a type mismatch, because
  // its JSON type is right. The message names both the enumeration and the refused word.
  EXPECT_EQ(bad.error().kind, DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(bad.error().debugDescription,
            "Cannot initialize Outcome from invalid String value Allow");
}

// Joining the raw texts pins the order as well as the set, so inserting or reordering a case shows
// up here.
TEST(RawTextTest, AllCasesInDeclarationOrder) {
  auto text = [](auto cases) {
    std::string out;
    for (auto c : cases) out += std::string(rawValue(c)) + ",";
    return out;
  };
  EXPECT_EQ(text(allCases<Outcome>()), "allow,ask,deny,");
  EXPECT_EQ(text(allCases<Severity>()), "info,low,medium,high,critical,");
  EXPECT_EQ(text(allCases<AgentKind>()), "claude,cursor,codex,mcp,shim,");
  EXPECT_EQ(displayName(AgentKind::claude), "Claude Code");
  EXPECT_EQ(symbolName(AgentKind::codex), "chevron.left.forwardslash.chevron.right");
}

TEST(RiskScoreTest, AcceptsTheClosedUnitRangeOnly) {
  // Negative zero passes because it compares equal to 0.0, so the lower bound does not exclude it.
  for (double ok : {0.0, 1.0, -0.0, 0.5}) EXPECT_TRUE(RiskScore::make(ok)) << ok;
  // Equality cannot tell the two zeros apart, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit(RiskScore::make(-0.0)->value));  // kept, not normalised
  EXPECT_EQ(RiskScore::make(-0.0).value(), RiskScore::make(0.0).value());
  struct Case {
    double value;
    const char* text;
  };
  const std::string prefix = "risk score must be a finite number in 0.0...1.0, got ";
  // The message must carry the shortest decimal form of the refused number: 2.0 keeps its ".0",
  // and 1.0000001 is not rounded to 1.0, which would make the message contradict itself.
  for (auto [value, text] :
       {Case{2.0, "2.0"}, Case{1.5, "1.5"}, Case{1.0000001, "1.0000001"}, Case{-0.1, "-0.1"},
        Case{std::nan(""), "nan"}, Case{std::numeric_limits<double>::infinity(), "inf"}}) {
    auto r = RiskScore::make(value);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().debugDescription, prefix + text);
    EXPECT_EQ(r.error().kind, DecodingError::Kind::dataCorrupted);
  }
}

TEST(RiskScoreTest, RangeErrorNamesNoKeyEvenInsideARecord) {
  auto d = ProtocolJSON::decode<Decision>(
      R"({"outcome":"ask","severity":"low","reason_user":"u","reason_agent":"a","risk_score":1.2})");
  ASSERT_FALSE(d);
  // Other errors inside a record carry the key they occurred at, but the range error leaves the
  // path empty, so its description is the bare message.
  EXPECT_TRUE(d.error().codingPath.empty());
  EXPECT_EQ(d.error().description(), "risk score must be a finite number in 0.0...1.0, got 1.2");
}

// The range is checked when a score is made, and `value` can still be assigned afterwards. JSON
// has no form for NaN, so the encoder is the place where such a score is stopped.
TEST(RiskScoreTest, WritingRefusesAValueMadeNonFiniteLater) {
  RiskScore r = RiskScore::make(0.5).value();
  r.value = std::numeric_limits<double>::quiet_NaN();
  auto out = ProtocolJSON::encode(r.toJson());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, EncodingError::Kind::nonFiniteNumber);
}

TEST(AgentContextTest, AllFourKeysRequiredAndUnknownKeysDropped) {
  auto ok = ProtocolJSON::decode<AgentContext>(
      R"({"agent":"codex","session_id":"s","cwd":"/w","autonomous":false,"extra":1})");
  ASSERT_TRUE(ok);
  // Pins the encoded form exactly: keys in alphabetical order, no blanks, slashes escaped, and the
  // unknown key gone.
  EXPECT_EQ(encoded(ok->toJson()),
            R"({"agent":"codex","autonomous":false,"cwd":"\/w","session_id":"s"})");
  struct Case {
    const char* json;
    DecodingError::Kind kind;
    const char* key;
  };
  // One case for each way a member can fail: missing, wrong type, null, and a word outside the
  // vocabulary. The error kind tells them apart.
  for (auto [json, kind, key] : {
           Case{R"({"agent":"codex","session_id":"s","cwd":"/w"})",
                DecodingError::Kind::keyNotFound, ""},
           Case{R"({"agent":"codex","session_id":"s","cwd":"/w","autonomous":"false"})",
                DecodingError::Kind::typeMismatch, "autonomous"},
           Case{R"({"agent":"codex","session_id":null,"cwd":"/w","autonomous":true})",
                DecodingError::Kind::valueNotFound, "session_id"},
           Case{R"({"agent":"Codex","session_id":"s","cwd":"/w","autonomous":true})",
                DecodingError::Kind::dataCorrupted, "agent"},
       }) {
    auto r = ProtocolJSON::decode<AgentContext>(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().kind, kind) << json;
    // An empty key means the path is not compared, which applies to the missing member; the other
    // errors must name exactly the key they came from.
    if (*key) {
      EXPECT_EQ(r.error().codingPath, std::vector<std::string>{key}) << json;
    }
  }
}

// A null, a missing key and an empty list all lead to the same decision, and the writer then
// leaves out both the rule id and the list. The reader therefore cannot tell afterwards which form
// was sent.
TEST(DecisionTest, NullAbsentAndEmptyListsReadAndWriteTheSame) {
  const std::string base =
      R"("outcome":"deny","severity":"high","reason_user":"u","reason_agent":"a","risk_score":0.75)";
  for (const std::string extra :
       {"", R"(,"rule_id":null,"matched_rule_ids":null)", R"(,"matched_rule_ids":[])"}) {
    auto d = ProtocolJSON::decode<Decision>("{" + base + extra + "}");
    ASSERT_TRUE(d) << extra;
    EXPECT_FALSE(d->ruleId);
    EXPECT_TRUE(d->matchedRuleIds.empty());
    EXPECT_EQ(
        encoded(d->toJson()),
        R"({"outcome":"deny","reason_agent":"a","reason_user":"u","risk_score":0.75,"severity":"high"})");
  }
  auto full = ProtocolJSON::decode<Decision>("{" + base +
                                             R"(,"rule_id":"r1","matched_rule_ids":["r1","r2"]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ruleId, "r1");
  // Swapping two ids leaves the same set of rules but must make the decisions unequal, so the
  // order of matched rules is part of the value.
  auto swapped = *full;
  std::swap(swapped.matchedRuleIds[0], swapped.matchedRuleIds[1]);
  EXPECT_NE(swapped, *full);
  EXPECT_EQ(ProtocolJSON::decode<Decision>(encoded(full->toJson())).value(), *full);
}

TEST(DecisionTest, RefusesWordsOutsideTheVocabulary) {
  // Each text has a single fault: a capital letter in the outcome, an unknown severity, and a
  // score given as a string, which is not converted even though "0" would be in range.
  for (
      const char* json : {
          R"({"outcome":"Deny","severity":"high","reason_user":"u","reason_agent":"a","risk_score":0})",
          R"({"outcome":"deny","severity":"severe","reason_user":"u","reason_agent":"a","risk_score":0})",
          R"({"outcome":"deny","severity":"high","reason_user":"u","reason_agent":"a","risk_score":"0"})",
      }) {
    EXPECT_FALSE(ProtocolJSON::decode<Decision>(json)) << json;
  }
}

}  // namespace
// The span counts bytes of the summary. "echo a; rm -rf /x" has 17 of them, so offset 8 with
// length 9 ends exactly at 17 and is accepted.
TEST(ApprovalRequestTest, TheMatchedPartLiesInsideTheSummary) {
  const std::string base =
      R"({"id":"r","action_summary":"echo a; rm -rf /x","severity":"high","risk":0.5,)"
      R"("reason_user":"u","agent":{"agent":"claude","session_id":"s","cwd":"/w",)"
      R"("autonomous":false})";
  auto plain = ProtocolJSON::decode<ApprovalRequest>(base + "}");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->matchedPart);
  auto part = ProtocolJSON::decode<ApprovalRequest>(
      base + R"(,"matched_part":{"offset":8,"length":9}})");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->matchedPart, (kestrove_core::text::ByteSpan{8, 9}));
  EXPECT_EQ(ProtocolJSON::decode<ApprovalRequest>(encoded(part->toJson())).value(), *part);
  // Length 10 would end at 18, one past the summary, and offset 18 lies outside it even with
  // length 0. A negative offset, a missing length and a list in place of the object fail as well,
  // and each fails the whole request.
  for (const char* bad : {R"({"offset":8,"length":10})", R"({"offset":18,"length":0})",
                          R"({"offset":-1,"length":2})", R"({"offset":1})", R"([1,2])"}) {
    EXPECT_FALSE(
        ProtocolJSON::decode<ApprovalRequest>(base + R"(,"matched_part":)" + bad + "}"))
        << bad;
  }
}

}  // namespace KestroveProtocol
