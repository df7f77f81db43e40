/*
 * Checks the JSON forms of agent contexts, approval requests and approval responses, both ways.
 * Values are written and compared as exact compact text, then read back and compared with the
 * original. Failures are compared by their message, mostly after starting from a good record and
 * spoiling one value, so that the error can come from nowhere else.
 */
#include "kestrove_core/model/approval.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove_core::model::approval {
namespace {

using context::AgentContext;
using context::AgentKind;
using decision::RiskScore;
using decision::Severity;

// value() throws when the text is not valid JSON, so a slip in a test document does not pass for a
// refusal by the reader under test.
json::Json parse(const std::string& s) { return json::parse_strict(s).value(); }

TEST(AgentContextJson, WritesAllFourKeysInOrder) {
  AgentContext c{AgentKind::Cursor, "abc", "/home/u/p", true};
  EXPECT_EQ(json::to_compact(context::to_json(c).value()),
            R"({"agent":"cursor","session_id":"abc","cwd":"/home/u/p","autonomous":true})");
}

TEST(AgentContextJson, ReadsStrictly) {
  // The object form takes its keys in any order, and the array form goes by position. Both are
  // closed: a fifth key is refused even when it is null, and so is a fifth element.
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {"object", R"({"agent":"claude","session_id":"s","cwd":"/w","autonomous":false})", ""},
      {"keys in any order", R"({"cwd":"/w","autonomous":false,"agent":"mcp","session_id":"s"})", ""},
      {"four-element array", R"(["codex","s","/w",true])", ""},
      {"five-element array", R"(["codex","s","/w",true,1])",
       "invalid length 5, expected struct AgentContext with 4 elements"},
      {"fifth key, even null",
       R"({"agent":"claude","session_id":"s","cwd":"/w","autonomous":false,"x":null})",
       "unknown field `x`, expected one of `agent`, `session_id`, `cwd`, `autonomous`"},
      {"missing autonomous", R"({"agent":"claude","session_id":"s","cwd":"/w"})",
       "missing field `autonomous`"},
      {"capitalised agent", R"({"agent":"Claude","session_id":"s","cwd":"/w","autonomous":false})",
       "unknown variant `Claude`, expected one of `claude`, `cursor`, `codex`, `mcp`, `shim`"},
      {"autonomous as text", R"({"agent":"claude","session_id":"s","cwd":"/w","autonomous":"no"})",
       "invalid type: string \"no\", expected a boolean"},
      {"not an object", R"("claude")", "invalid type: string \"claude\", expected struct AgentContext"},
  };
  for (const auto& c : cases) {
    auto r = context::agent_context_from_json(parse(c.json));
    if (c.error.empty()) {
      // r.error() is evaluated only if the expectation fails, when there is an error to show.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}

// The base record of the tests below: no rule, no matched part, and a summary 12 bytes long, which
// the offsets in the tests rely on.
ApprovalRequest request() {
  return {"42-s-1", "rm -rf build", std::nullopt, Severity::High, *RiskScore::make(0.75),
          "deletes files", AgentContext{AgentKind::Claude, "s", "/w", false}};
}

TEST(ApprovalJson, RequestAndResponseForms) {
  ApprovalRequest r = request();
  EXPECT_EQ(json::to_compact(to_json(r).value()),
            R"({"id":"42-s-1","action_summary":"rm -rf build","severity":"high","risk":0.75,"reason_user":"deletes files","agent":{"agent":"claude","session_id":"s","cwd":"/w","autonomous":false}})");
  r.rule = "fs.rm_rf";
  // A nested list of one pair whose first entry is a string makes an object with that key, not an
  // array.
  json::Json msg = {{"type", "approval_request"}};
  ASSERT_TRUE(append_json(r, msg));
  // The key set beforehand has to stay in front, so the request's keys are added after it.
  EXPECT_EQ(msg.begin().key(), "type");
  EXPECT_EQ(msg["rule"], "fs.rm_rf");
  // The message still carries type, which the request reader does not know; reading it has to
  // succeed all the same.
  EXPECT_EQ(request_from_json(msg).value(), r);
  // The part the rule matched travels beside the summary; a record without it is read as
  // before (the form above).
  r.matched_part = text::ByteSpan{7, 5};
  auto with_part = to_json(r).value();
  EXPECT_EQ(json::to_compact(with_part["matched_part"]), R"({"offset":7,"length":5})");
  EXPECT_EQ(request_from_json(with_part).value(), r);

  ApprovalResponse resp{"42-s-1", ApprovalVerdict::AllowSession, "terminal"};
  EXPECT_EQ(json::to_compact(to_json(resp)),
            R"({"id":"42-s-1","verdict":"allow_session","by":"terminal"})");
  // Equality after writing and reading shows that no field of the response is lost on the way.
  EXPECT_EQ(response_from_json(to_json(resp)).value(), resp);
  // The debug name differs from the JSON name, which would be always_allow.
  EXPECT_EQ(debug_name(ApprovalVerdict::AlwaysAllow), "AlwaysAllow");
}

TEST(ApprovalJson, ReadFailuresNameTheOffendingValue) {
  const std::string verdicts = "expected one of `allow_once`, `allow_session`, `always_allow`, `deny`";
  // Verdict names are matched exactly: a capital letter or a hyphen for the underscore is enough
  // to be refused, and the message lists the accepted names.
  EXPECT_EQ(response_from_json(parse(R"({"id":"1","verdict":"Allow_once","by":"x"})")).error().message,
            "unknown variant `Allow_once`, " + verdicts);
  EXPECT_EQ(response_from_json(parse(R"({"id":"1","verdict":"allow-once","by":"x"})")).error().message,
            "unknown variant `allow-once`, " + verdicts);
  EXPECT_EQ(response_from_json(parse(R"({"id":"1","verdict":"deny"})")).error().message,
            "missing field `by`");

  json::Json bad_risk = to_json(request()).value();
  // 1.2 has the right type but lies above 1.0, so the message has to come from the check on the
  // range.
  bad_risk["risk"] = 1.2;
  EXPECT_EQ(request_from_json(bad_risk).error().message,
            "risk score must be a finite number in 0.0..=1.0, got 1.2");
  json::Json no_autonomous = to_json(request()).value();
  // The key is missing one level down, and the message of the agent reader is expected unchanged,
  // with nothing added about where it was nested.
  no_autonomous["agent"].erase("autonomous");
  EXPECT_EQ(request_from_json(no_autonomous).error().message, "missing field `autonomous`");

  // The summary has 12 bytes. Offset 8 with length 5 would end at 13, and offset 13 starts past
  // the end, so it is refused although the span is empty. The pair in an array is refused too,
  // unlike the array form of an agent context.
  const std::pair<const char*, const char*> bad_parts[] = {
      {R"({"offset":8,"length":5})", "matched_part lies outside action_summary"},
      {R"({"offset":13,"length":0})", "matched_part lies outside action_summary"},
      {R"({"offset":-1,"length":2})",
       "invalid type: integer `-1`, expected a non-negative integer"},
      {R"({"offset":"7","length":2})",
       "invalid type: string \"7\", expected a non-negative integer"},
      {R"({"offset":7})", "missing field `length`"},
      {R"([7,5])", "invalid type: sequence, expected an object"},
  };
  for (const auto& [part, error] : bad_parts) {
    // Each case starts from a fresh good record, so nothing is carried over from the case before.
    json::Json bad = to_json(request()).value();
    bad["matched_part"] = parse(part);
    auto read = request_from_json(bad);
    ASSERT_FALSE(read) << part;
    EXPECT_EQ(read.error().message, error) << part;
  }
}

}  // namespace
}  // namespace kestrove_core::model::approval
