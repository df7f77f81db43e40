/*
 * These tests pin the wire format of the IPC messages byte for byte: what encode_line writes, what
 * parse_message accepts or refuses, and the text debug_text prints. Most cases build an IpcMessage
 * by hand or from sample_request, push it through one direction and compare with a literal, while
 * the round-trip test runs both directions and relies on message equality. Because the literals
 * fix key order, spacing and error wording, a change to any of these in the protocol code shows up
 * here as a failure.
 */
#include "kestrove_ipc/protocol.hpp"

#include <gtest/gtest.h>

#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::protocol {
namespace {

using kestrove_core::model::decision::Outcome;
using testing::sample_request;

// Encodes a message that is expected to be writable. A failed encode is recorded as a test failure
// and gives an empty string, so the caller's comparison still runs instead of reading an empty
// result.
std::string encoded(const IpcMessage& m) {
  auto line = encode_line(m);
  EXPECT_TRUE(line.has_value());
  return line.value_or("");
}

// Each literal ends in a line feed because encode_line adds the terminator itself; a sender must
// not add a second one.
TEST(Encode, FixedLinesOfEveryKind) {
  EXPECT_EQ(encoded({Subscribe{}}), "{\"type\":\"subscribe\"}\n");
  EXPECT_EQ(encoded({Ping{}}), "{\"type\":\"ping\"}\n");
  // The count appears only when it is set: Ping{} above writes no approvers key, Ping{3} writes
  // the number 3 unquoted.
  EXPECT_EQ(encoded({Ping{3}}), "{\"type\":\"ping\",\"approvers\":3}\n");
  EXPECT_EQ(encoded({Hello{IpcRole::Ui, 1}}), "{\"type\":\"hello\",\"role\":\"ui\",\"version\":1}\n");
  EXPECT_EQ(encoded({ApprovalResponse{"r1", ApprovalVerdict::AlwaysAllow, "cli"}}),
            "{\"type\":\"approval_response\",\"id\":\"r1\",\"verdict\":\"always_allow\",\"by\":\"cli\"}\n");
  // No rule: the key is left out, not written as null.
  EXPECT_EQ(encoded({sample_request("q1", std::nullopt)}),
            "{\"type\":\"approval_request\",\"id\":\"q1\",\"action_summary\":\"rm -rf build\","
            "\"severity\":\"high\",\"risk\":0.7,\"reason_user\":\"Deletes files\",\"agent\":{"
            "\"agent\":\"claude\",\"session_id\":\"s1\",\"cwd\":\"/work\",\"autonomous\":false}}\n");
}

// JSON text has to be UTF-8, and the byte 0xff can't occur in UTF-8. The encoder must report this
// as a missing result rather than throw or write altered text, so callers have to check the result
// before sending.
TEST(Encode, AFolderThatIsNotUtf8CannotBeWritten) {
  auto r = sample_request("q1", "a.b");
  r.agent.cwd = "/tmp/\xff";
  EXPECT_FALSE(encode_line({r}).has_value());
}

TEST(DecisionEvent, FromApprovalWithAndWithoutRule) {
  // The session-wide verdict collapses to the plain outcome Allow. Its scope survives only in the
  // reason_agent wording, and the request's single rule fills both rule_id and matched_rule_ids.
  auto with_rule = DecisionEvent::from_approval(sample_request("q", "fs.rm"),
                                                ApprovalVerdict::AllowSession);
  EXPECT_EQ(with_rule.decision, Outcome::Allow);
  EXPECT_EQ(with_rule.rule_id, "fs.rm");
  EXPECT_EQ(with_rule.matched_rule_ids, std::vector<std::string>{"fs.rm"});
  EXPECT_EQ(with_rule.reason_agent, "Allowed for this session by the user via Tessiva Kestrove.");
  EXPECT_EQ(with_rule.action_summary, "rm -rf build");

  // Without a rule, rule_id and matched_rule_ids are both left out of the line below, not written
  // as null or as an empty list. The request's session_id becomes the key session, and its risk
  // becomes risk_score.
  auto denied = DecisionEvent::from_approval(sample_request("q", std::nullopt), ApprovalVerdict::Deny);
  EXPECT_EQ(denied.decision, Outcome::Deny);
  EXPECT_EQ(encoded({Event{denied}}),
            "{\"type\":\"event\",\"decision\":{\"agent\":\"claude\",\"session\":\"s1\","
            "\"decision\":\"deny\",\"severity\":\"high\",\"risk_score\":0.7,\"reason_user\":"
            "\"Deletes files\",\"reason_agent\":\"Denied by the user via Tessiva Kestrove; do not "
            "retry.\",\"action_summary\":\"rm -rf build\"}}\n");
}

// The request id belongs to the event envelope, where extra keys are tolerated, and not to the
// decision object, where an unknown key is an error. Moving it inside would make strict readers
// reject the whole event.
TEST(DecisionEvent, TheRequestIdGoesBesideTheDecisionSoStrictReadersStillReadIt) {
  auto denied =
      DecisionEvent::from_approval(sample_request("q", std::nullopt), ApprovalVerdict::Deny);
  std::string line = encoded({Event{denied, "q"}});
  // The expected tail is exactly 20 bytes, counting the line feed. Its leading brace closes the
  // decision, which proves that request_id comes after that object and not within it.
  EXPECT_EQ(line.substr(line.size() - 20), "},\"request_id\":\"q\"}\n");
  auto back = parse_message(strip_line_end(line));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, (IpcMessage{Event{denied, "q"}}));
  // Inside the decision the key is still unknown: the decision object keeps its ten keys.
  auto inside = parse_message(
      R"({"type":"event","decision":{"agent":"claude","session":"s","decision":"deny",)"
      R"("severity":"low","risk_score":0.1,"reason_user":"r","reason_agent":"a","request_id":"q"}})");
  // ASSERT is needed before error() is read, since a successful parse holds no error to look at.
  ASSERT_FALSE(inside.has_value());
  EXPECT_NE(inside.error().find("unknown field `request_id`"), std::string::npos);
  // A known key at the top level is still type-checked: the number 7 is refused as a request id,
  // although an unknown key in the same place would be skipped.
  auto wrong = parse_message(
      R"({"type":"event","request_id":7,"decision":{"agent":"claude","session":"s",)"
      R"("decision":"deny","severity":"low","risk_score":0.1,"reason_user":"r","reason_agent":"a"}})");
  EXPECT_FALSE(wrong.has_value());
}

// Writing and reading must be inverses for each message listed, including the forms with optional
// values left empty. A new message kind or optional field needs an entry here, because nothing in
// the test notices its absence.
TEST(Parse, EveryMessageReadsBackWhatWasWritten) {
  std::vector<IpcMessage> messages = {
      {Hello{IpcRole::Client, 1}},
      {sample_request("q1", "net.curl")},
      {sample_request("q2", std::nullopt)},
      {ApprovalResponse{"q1", ApprovalVerdict::Deny, "no_ui"}},
      {Subscribe{}},
      {Event{DecisionEvent::from_approval(sample_request("q", "x.y"), ApprovalVerdict::AllowOnce)}},
      {Event{DecisionEvent::from_approval(sample_request("q", "x.y"), ApprovalVerdict::Deny), "q"}},
      {Ping{}},
      {AuditAppend{R"({"ts":"x"})", "ab01"}},
      {AuditAppend{"{}", std::nullopt}},
      {AuditAppended{}},
      {AuditAppended{"the record is not an audit entry"}},
      {AuditAppended{std::nullopt, "9f86d081884c7d65"}},
  };
  for (const auto& m : messages) {
    // The line end is removed first, as a reader would do after splitting the stream into lines.
    auto back = parse_message(strip_line_end(encoded(m)));
    ASSERT_TRUE(back.has_value()) << back.error();
    // Equality covers the whole message, so a field that is written but not read back fails here;
    // debug_text then shows which entry it was.
    EXPECT_EQ(*back, m) << debug_text(m);
  }
}

// Inputs that differ from what the encoder writes but must still be read. They let peers of
// different ages talk to each other: unknown top-level keys are skipped, and null for an optional
// value means the same as leaving the key out.
TEST(Parse, LenientWhereTheFormatAllows) {
  struct Case {
    const char* name;
    std::string line;
    IpcMessage expected;
  };
  // Version 2 is accepted here on purpose: parsing checks only that the version fits its type, and
  // judging whether it is supported is left to a later step.
  std::vector<Case> cases = {
      {"keys in another order", R"({"version":1,"role":"ui","type":"hello"})", {Hello{IpcRole::Ui, 1}}},
      {"extra keys at the top", R"({"type":"ping","extra":[1,2]})", {Ping{}}},
      {"extra keys in a subscribe", R"({"type":"subscribe","x":null})", {Subscribe{}}},
      {"the daemon's ping answer counts approvers", R"({"type":"ping","approvers":2})",
       {Ping{2}}},
      {"null approvers is no count", R"({"type":"ping","approvers":null})", {Ping{}}},
      {"an older daemon's record answer names no hash", R"({"type":"audit_appended","error":null})",
       {AuditAppended{}}},
      {"version 2 reads (the daemon refuses it)", R"({"type":"hello","role":"client","version":2})",
       {Hello{IpcRole::Client, 2}}},
      {"null rule is no rule",
       R"({"type":"approval_request","id":"q2","action_summary":"rm -rf build","rule":null,"severity":"high","risk":0.7,"reason_user":"Deletes files","agent":{"agent":"claude","session_id":"s1","cwd":"/work","autonomous":false}})",
       {sample_request("q2", std::nullopt)}},
  };
  // The case name is streamed into both checks, since all cases share the same source lines and a
  // failure would otherwise not say which input broke.
  for (const auto& c : cases) {
    auto got = parse_message(c.line);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
  // A carriage return before the line feed is part of the line end.
  EXPECT_EQ(strip_line_end("{\"type\":\"ping\"}\r\n"), "{\"type\":\"ping\"}");
}

// Malformed input has to produce an error whose opening words identify the key or value at fault.
// The wording is part of the contract, down to the order in which the allowed variants are listed.
TEST(Parse, RefusalsNameTheProblem) {
  struct Case {
    const char* name;
    std::string line;
    std::string error_start;
  };
  // Some cases sit right at a limit: 4294967296 is 2^32, one more than a u32 can hold, so it must
  // be refused and not wrap to 0. The settings_sha256 key must be present even though null is a
  // valid value for it, unlike optional keys that may simply be missing.
  std::vector<Case> cases = {
      {"no type", R"({"role":"ui"})", "missing field `type` at line 1"},
      {"type twice", R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {"unknown type", R"({"type":"pong"})",
       "unknown variant `pong`, expected one of `hello`, `approval_request`, "
       "`approval_response`, `subscribe`, `event`, `ping`, `audit_append`, `audit_appended` at "
       "line 1"},
      {"an audit record without the settings it was made under",
       R"({"type":"audit_append","entry":"{}"})", "missing field `settings_sha256`"},
      {"an audit record that is not text", R"({"type":"audit_append","entry":{},"settings_sha256":null})",
       "invalid type: map, expected a string"},
      {"a line hash that is not text", R"({"type":"audit_appended","error":null,"hash":7})",
       "invalid type: integer `7`, expected a string"},
      {"approvers not a count", R"({"type":"ping","approvers":"two"})",
       "invalid type: string \"two\", expected u32"},
      {"negative approvers", R"({"type":"ping","approvers":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"unknown role", R"({"type":"hello","role":"admin","version":1})",
       "unknown variant `admin`, expected `client` or `ui`"},
      {"negative version", R"({"type":"hello","role":"ui","version":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"version past 32 bits", R"({"type":"hello","role":"ui","version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"missing version", R"({"type":"hello","role":"ui"})", "missing field `version`"},
      {"a defined key twice", R"({"type":"hello","role":"ui","role":"ui","version":1})",
       "duplicate field `role`"},
      {"verdict outside the four", R"({"type":"approval_response","id":"a","verdict":"maybe","by":"x"})",
       "unknown variant `maybe`, expected one of `allow_once`, `allow_session`, "
       "`always_allow`, `deny`"},
      {"risk out of range",
       R"({"type":"approval_request","id":"q","action_summary":"a","severity":"low","risk":1.5,"reason_user":"r","agent":{"agent":"claude","session_id":"s","cwd":"/","autonomous":false}})",
       "risk score must be a finite number"},
      {"extra key in an event's decision",
       R"({"type":"event","decision":{"agent":"claude","session":"s","decision":"allow","severity":"low","risk_score":0.1,"reason_user":"r","reason_agent":"a","colour":"red"}})",
       "unknown field `colour`, expected one of `agent`, `session`, `rule_id`, `decision`, "
       "`severity`, `risk_score`, `reason_user`, `reason_agent`, `matched_rule_ids`, "
       "`action_summary`"},
      {"trailing text", R"({"type":"ping"} x)", ""},
      {"not an object", R"(["ping"])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto got = parse_message(c.line);
    ASSERT_FALSE(got.has_value()) << c.name;
    // Calling rfind with position 0 only tests for a prefix, so the position that follows the
    // wording need not be spelled out. The empty error_start of the trailing text case matches any
    // message, leaving that case to the check below.
    EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << c.name << ": " << got.error();
    // Every refusal must also say where it happened, whether it came from the JSON syntax or from
    // a field's value.
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << c.name << ": " << got.error();
  }
}

// Covers two ways of having no value: rule_id is present as null, while matched_rule_ids and
// action_summary are missing altogether. The list becomes empty rather than an error.
TEST(Parse, EventWithoutMatchedIdsReadsAsEmpty) {
  auto got = parse_message(
      R"({"type":"event","decision":{"agent":"codex","session":"s","rule_id":null,"decision":"allow","severity":"low","risk_score":0.1,"reason_user":"r","reason_agent":"a"}})");
  ASSERT_TRUE(got.has_value()) << got.error();
  // std::get throws if the message is of another kind, which also fails the test. The reference
  // points into got and is valid only while got lives.
  const auto& e = std::get<Event>(got->value).decision;
  EXPECT_TRUE(e.matched_rule_ids.empty());
  EXPECT_FALSE(e.rule_id.has_value());
  EXPECT_FALSE(e.action_summary.has_value());
}

// The debug form differs from the wire form: it uses type and variant names, prints None and
// Some(...) for optional values, and escapes quotes and line feeds inside strings so that a
// message stays on one line.
TEST(DebugText, ShowsVariantsAndValuesInTheirDebugForms) {
  EXPECT_EQ(debug_text(IpcMessage{Ping{}}), "Ping");
  EXPECT_EQ(debug_text(IpcMessage{Hello{IpcRole::Client, 1}}), "Hello { role: Client, version: 1 }");
  auto r = sample_request("q\"1", std::nullopt);
  // A whole number must keep its decimal part in this form, 1.0 and not 1.
  r.risk = kestrove_core::model::decision::RiskScore::clamped(1.0);
  EXPECT_EQ(debug_text(IpcMessage{r}),
            "ApprovalRequest { id: \"q\\\"1\", action_summary: \"rm -rf build\", rule: None, "
            "severity: High, risk: RiskScore(1.0), reason_user: \"Deletes files\", agent: "
            "AgentContext { agent: Claude, session_id: \"s1\", cwd: \"/work\", autonomous: false } }");
  EXPECT_EQ(debug_text(IpcMessage{ApprovalResponse{"a", ApprovalVerdict::AllowSession, "x\n"}}),
            "ApprovalResponse { id: \"a\", verdict: AllowSession, by: \"x\\n\" }");
  auto e = DecisionEvent::from_approval(sample_request("q", "a.b"), ApprovalVerdict::AllowOnce);
  EXPECT_EQ(debug_text(IpcMessage{Event{e}}),
            "Event { decision: DecisionEvent { agent: Claude, session: \"s1\", rule_id: "
            "Some(\"a.b\"), decision: Allow, severity: High, risk_score: RiskScore(0.7), "
            "reason_user: \"Deletes files\", reason_agent: \"Allowed once by the user via Tessiva "
            "Kestrove.\", matched_rule_ids: [\"a.b\"], action_summary: Some(\"rm -rf build\") } }");
}

}  // namespace
}  // namespace kestrove_ipc::protocol
