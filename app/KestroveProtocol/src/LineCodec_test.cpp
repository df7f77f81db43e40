// Socket lines: what the app writes, what it accepts, and the feed record of an answer.

#include "KestroveProtocol/LineCodec.hpp"

#include <gtest/gtest.h>

#include "KestroveProtocol/Fixture.hpp"

namespace KestroveProtocol {
namespace {

// A complete request line. The fixture tests reuse it, both as a tagged message and as a plain
// approval request.
const char* kRequest =
    R"({"type":"approval_request","id":"r1","action_summary":"rm -rf /tmp/x","rule":"fs.rm","severity":"high","risk":0.8,"reason_user":"Deletes files","agent":{"agent":"claude","session_id":"s","cwd":"/w","autonomous":false}})";

// Varies only the rule and the severity; the other values are fixed, and later tests expect them
// back. The risk must stay within 0 to 1, or make gives no value to unwrap.
ApprovalRequest request(std::optional<std::string> rule, Severity severity = Severity::high) {
  return ApprovalRequest{"r1",
                         "rm x",
                         std::move(rule),
                         severity,
                         RiskScore::make(0.8).value(),
                         "Deletes files",
                         AgentContext{AgentKind::cursor, "s9", "/w", false}};
}

// Keys come out in alphabetical order with no spaces, which is what allows whole lines to be
// compared as text. Hello gives role, type, version.
TEST(LineCodecTest, EncodesSortedCompactLines) {
  EXPECT_EQ(encodeLine(IpcMessage::hello(IpcRole::ui)).value(),
            "{\"role\":\"ui\",\"type\":\"hello\",\"version\":1}\n");
  EXPECT_EQ(encodeLine({IpcMessage::Subscribe{}}).value(), "{\"type\":\"subscribe\"}\n");
  // Slashes are escaped on the wire: "app/menu" is written as app\/menu, and the doubled backslash
  // here is only C++ spelling.
  EXPECT_EQ(encodeLine({ApprovalResponse{"r1", ApprovalVerdict::alwaysAllow, "app/menu"}}).value(),
            "{\"by\":\"app\\/"
            "menu\",\"id\":\"r1\",\"type\":\"approval_response\",\"verdict\":\"always_allow\"}\n");
  // Without a rule the key is left out altogether; no null is written.
  EXPECT_EQ(
      encodeLine({request(std::nullopt)}).value(),
      R"({"action_summary":"rm x","agent":{"agent":"cursor","autonomous":false,"cwd":"\/w","session_id":"s9"},"id":"r1","reason_user":"Deletes files","risk":0.8,"severity":"high","type":"approval_request"})"
      "\n");
}

TEST(LineCodecTest, EncodingFailuresAreReportedNotWritten) {
  auto bad = request("r");
  // The byte 0xff cannot occur in UTF-8, so this one field must fail the whole message.
  bad.agent.cwd = "/w\xff";
  EXPECT_EQ(encodeLine({bad}).error(), SocketClientError::invalidUTF8());
  auto nan = request("r");
  // Set directly on the field, past RiskScore::make. JSON has no way to write NaN, so the encoder
  // has to refuse. Only the error kind is compared, which leaves the message text free to change.
  nan.risk.value = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(encodeLine({nan}).error().kind(), SocketClientError::Kind::protocolError);
}

// Compares the decoded message with the one that was encoded. The ids and names with slashes take
// the escape both ways, and the request without a rule shows that an absent key comes back as no
// rule.
TEST(LineCodecTest, EveryMessageRoundTrips) {
  DecisionEvent event = DecisionEvent::fromApproval(request("fs.rm"), ApprovalVerdict::deny);
  for (const IpcMessage& m : std::vector<IpcMessage>{
           IpcMessage::hello(IpcRole::client), IpcMessage{request("fs.rm")},
           IpcMessage{request(std::nullopt)},
           IpcMessage{ApprovalResponse{"x/y", ApprovalVerdict::allowSession, "a/b"}},
           IpcMessage{IpcMessage::Event{event}}, IpcMessage{IpcMessage::Subscribe{}},
           IpcMessage{IpcMessage::Ping{}}}) {
    auto line = encodeLine(m).value();
    EXPECT_EQ(decodeLine(line).value(), m) << line;
  }
}

TEST(LineCodecTest, DecodesWhatThePeerSends) {
  struct Case {
    const char* name;
    std::string line;
    const char* type;
  };
  // decodeLine trims only CR and LF, so the leading space is left for the JSON parser to skip.
  // Version 7 passes although the app itself writes 1, and the event shows that its summary and
  // rule fields may be absent.
  const Case cases[] = {
      {"crlf", std::string(kRequest) + "\r\n", "approval_request"},
      {"leading space", std::string(" ") + kRequest, "approval_request"},
      {"unknown keys", R"({"type":"ping","future":{"a":1}})", "ping"},
      {"hello any version", R"({"type":"hello","role":"client","version":7})", "hello"},
      {"event",
       R"({"type":"event","decision":{"agent":"mcp","session":"s","decision":"allow","severity":"info","risk_score":0,"reason_user":"u","reason_agent":"a"}})",
       "event"},
  };
  for (const auto& c : cases) {
    auto m = decodeLine(c.line);
    ASSERT_TRUE(m) << c.name << ": " << describe(m.error());
    EXPECT_EQ(m->type(), c.type) << c.name;
  }
  auto r = decodeLine(kRequest).value().asRequest();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rule, "fs.rm");
  // Asking for another kind of message gives an empty result, so a caller can test each kind in
  // turn.
  EXPECT_FALSE(decodeLine(kRequest).value().asResponse());
}

// Compares the full description, including the place such as "(at type)", so rewording an error
// means changing this table too.
TEST(LineCodecTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string line;
    std::string description;
  };
  // Tags and names must match exactly: "Hello" is unknown because of its capital. The word "allow"
  // is a valid decision in an event but not a verdict, where the choices are finer. A risk of 1.2
  // is refused, not clamped to 1.
  const Case cases[] = {
      {"only line ends", "\r\n", "empty JSON line"},
      {"nothing", "", "empty JSON line"},
      {"not UTF-8", "{\"type\":\"ping\xff\"}", "invalid UTF-8 in JSON line"},
      {"tag case", R"({"type":"Hello","role":"ui","version":1})",
       "unknown IPC type Hello (at type)"},
      {"unknown tag", R"({"type":"approve"})", "unknown IPC type approve (at type)"},
      {"no type", R"({"role":"ui"})", R"(No value associated with key "type")"},
      {"bad role", R"({"type":"hello","role":"admin","version":1})",
       "Cannot initialize IpcRole from invalid String value admin (at role)"},
      {"no version", R"({"type":"hello","role":"ui"})",
       R"(No value associated with key "version")"},
      {"bad verdict", R"({"type":"approval_response","id":"1","verdict":"allow","by":"me"})",
       "Cannot initialize ApprovalVerdict from invalid String value allow (at verdict)"},
      {"risk out of range",
       R"({"type":"event","decision":{"agent":"mcp","session":"s","decision":"allow","severity":"info","risk_score":1.2,"reason_user":"u","reason_agent":"a"}})",
       "risk score must be a finite number in 0.0...1.0, got 1.2"},
      {"event without decision", R"({"type":"event"})",
       R"(No value associated with key "decision")"},
  };
  for (const auto& c : cases) {
    auto m = decodeLine(c.line);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(describe(m.error()), c.description) << c.name;
  }
  // Valid JSON that is not an object is a DecodingError; the SocketClientError alternative covers
  // empty lines and bad UTF-8.
  EXPECT_TRUE(std::holds_alternative<DecodingError>(decodeLine("[1]").error()));
}

// With 100000 open brackets, a reader that recursed once per level without a limit could run out
// of stack. An ordinary error is expected from both the line reader and the fixture reader.
TEST(LineCodecTest, HostileNestingFailsCleanlyInEveryReader) {
  const std::string deep(100000, '[');
  auto line = decodeLine(deep);
  ASSERT_FALSE(line);
  EXPECT_TRUE(std::holds_alternative<DecodingError>(line.error()));
  EXPECT_FALSE(decodeFixture("action_deep.json", deep));
  // Puts the nesting behind an unknown key. Such keys are ignored in the result, but their values
  // are still parsed, so depth matters there too.
  const std::string deepObject = R"({"type":"ping","x":)" + deep;
  EXPECT_FALSE(decodeLine(deepObject));
}

TEST(LineCodecTest, EventListsAndOptionalsFollowNullAbsentEmpty) {
  // Left open on purpose: each use adds its extra members and then "}}", which closes the decision
  // and the message.
  auto base = std::string(
      R"({"type":"event","decision":{"agent":"claude","session":"s","decision":"deny","severity":"low","risk_score":0.5,"reason_user":"u","reason_agent":"a")");
  // Absent, null and empty list must all decode to the same event.
  for (const std::string extra :
       {"", R"(,"matched_rule_ids":null,"rule_id":null)", R"(,"matched_rule_ids":[])"}) {
    auto m = decodeLine(base + extra + "}}").value();
    const auto& e = std::get<IpcMessage::Event>(m.value).decision;
    EXPECT_TRUE(e.matchedRuleIds.empty());
    EXPECT_FALSE(e.ruleId);
    // An empty list is not written, so the three spellings also encode alike.
    EXPECT_EQ(encodeLine(m).value().find("matched_rule_ids"), std::string::npos);
  }
  auto withList = decodeLine(base + R"(,"matched_rule_ids":["a"]}})").value();
  EXPECT_NE(encodeLine(withList).value().find(R"("matched_rule_ids":["a"])"), std::string::npos);
}

// The three allowing verdicts all become Outcome::allow, and only the reason text still tells them
// apart. The agent, session, summary and risk are taken from the request.
TEST(DecisionEventTest, FromApprovalFollowsTheVerdict) {
  struct Case {
    ApprovalVerdict verdict;
    Outcome decision;
    const char* reason;
  };
  for (auto [verdict, decision, reason] : {
           Case{ApprovalVerdict::allowOnce, Outcome::allow,
                "Allowed once by the user via Tessiva Kestrove."},
           Case{ApprovalVerdict::allowSession, Outcome::allow,
                "Allowed for this session by the user via Tessiva Kestrove."},
           Case{ApprovalVerdict::alwaysAllow, Outcome::allow,
                "Always allowed by the user via Tessiva Kestrove."},
           Case{ApprovalVerdict::deny, Outcome::deny,
                "Denied by the user via Tessiva Kestrove; do not retry."},
       }) {
    auto e = DecisionEvent::fromApproval(request("fs.rm"), verdict);
    EXPECT_EQ(e.decision, decision);
    EXPECT_EQ(e.reasonAgent, reason);
    // The request's single rule becomes a list of one. With no rule, as checked after the loop,
    // the list is empty and does not hold a blank entry.
    EXPECT_EQ(e.matchedRuleIds, std::vector<std::string>{"fs.rm"});
    EXPECT_EQ(e.agent, AgentKind::cursor);
    EXPECT_EQ(e.session, "s9");
    EXPECT_EQ(e.actionSummary, "rm x");
    EXPECT_EQ(e.riskScore.value, 0.8);
  }
  auto none = DecisionEvent::fromApproval(request(std::nullopt), ApprovalVerdict::allowSession);
  EXPECT_FALSE(none.ruleId);
  EXPECT_TRUE(none.matchedRuleIds.empty());
  // A critical request does not offer "always allow"; a high one still does.
  EXPECT_FALSE(request("r", Severity::critical).offersAlwaysAllow());
  EXPECT_TRUE(request("r", Severity::high).offersAlwaysAllow());
  EXPECT_FALSE(isAllowed(ApprovalVerdict::deny));
  EXPECT_TRUE(isAllowed(ApprovalVerdict::allowOnce));
}

TEST(SocketClientErrorTest, Descriptions) {
  EXPECT_EQ(SocketClientError::unknownFixture("x.json").description(),
            "unknown fixture prefix: x.json");
  EXPECT_EQ(SocketClientError::connectFailed("c").description(), "connect failed: c");
  EXPECT_EQ(SocketClientError::sendFailed("c").description(), "send failed: c");
  EXPECT_EQ(SocketClientError::receiveFailed("c").description(), "receive failed: c");
  EXPECT_EQ(SocketClientError::protocolError("c").description(), "protocol error: c");
  EXPECT_EQ(SocketClientError::closed().description(), "socket closed");
  EXPECT_EQ(SocketClientError::timeout().description(), "socket timed out");
  // Equality covers the detail text as well as the kind, so two send failures with different
  // details are unequal.
  EXPECT_NE(SocketClientError::sendFailed("a"), SocketClientError::sendFailed("b"));
}

TEST(FixtureTest, KindComesFromTheNamePrefix) {
  struct Case {
    const char* name;
    std::optional<FixtureKind> kind;
  };
  // The prefix includes its last underscore and must start the name. "approval_response_.json"
  // therefore counts with nothing after it, while "approval_request.json" does not, and a folder
  // in front or a capital A also spoils the match.
  for (auto [name, kind] : {
           Case{"action_shell.json", FixtureKind::action},
           Case{"decision_deny.json", FixtureKind::decision},
           Case{"approval_request_basic.json", FixtureKind::approvalRequest},
           Case{"approval_response_.json", FixtureKind::approvalResponse},
           Case{"ipc_hello.json", FixtureKind::ipc},
           Case{"approval_requestX.json", std::nullopt},
           Case{"approval_request.json", std::nullopt},
           Case{"fixtures/action_shell.json", std::nullopt},
           Case{"Action_shell.json", std::nullopt},
       }) {
    EXPECT_EQ(fixtureKind(name), kind) << name;
  }
}

TEST(FixtureTest, DecodesByKindAndPassesFailuresOn) {
  EXPECT_TRUE(decodeFixture("ipc_request.json", kRequest));
  // Read here as a bare request, so the extra type key does no harm; the response below has no
  // type key at all.
  EXPECT_TRUE(decodeFixture("approval_request_x.json", kRequest));
  EXPECT_TRUE(
      decodeFixture("approval_response_x.json", R"({"id":"1","verdict":"deny","by":"me"})"));
  EXPECT_TRUE(decodeFixture(
      "decision_x.json",
      R"({"outcome":"ask","severity":"low","reason_user":"u","reason_agent":"a","risk_score":0.3})"));
  // The same text that passed twice above fails here: the name chooses the reader, not the
  // content.
  EXPECT_FALSE(decodeFixture("decision_x.json", kRequest));
  EXPECT_FALSE(decodeFixture("action_x.json", "{}"));
  auto unknown = decodeFixture("notes.json", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(describe(unknown.error()), "unknown fixture prefix: notes.json");
}

}  // namespace
}  // namespace KestroveProtocol
