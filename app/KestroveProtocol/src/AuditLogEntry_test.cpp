// Reading the audit log leniently: a damaged line costs that line only.

#include "KestroveProtocol/AuditLogEntry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {
namespace {

// Builds one complete audit line whose command and hash both carry n, so a test can tell from an
// entry's hash which line it came from: line(3) has the command "echo 3" and the hash "h3". The
// null rule_id and the approver "policy" are relied on by the decision event test.
std::string line(int n) {
  return R"({"ts":"2026-01-01T00:00:00Z","agent":"claude","session":"s","action":{"kind":"shell","raw":"echo )" +
         std::to_string(n) +
         R"("},"decision":"allow","rule_id":null,"risk":0.1,"approver":"policy","prev_hash":"p","hash":"h)" +
         std::to_string(n) + R"("})";
}

// Each row holds just the fields under test, so the rest also shows what a missing field gives:
// shim for the agent, deny for the decision and 0 for the risk. A decision that cannot be
// understood must come out as deny, never as allow.
TEST(AuditLogEntryTest, LenientFieldFallbacks) {
  struct Case {
    const char* name;
    const char* line;
    AgentKind agent;
    Outcome decision;
    double risk;
  };
  // Letter case is ignored here ("DENY", "Claude"), which the typed reader does not do. A risk
  // written as text is dropped to 0, while a number is kept even above 1, as with 2.5.
  for (const auto& c : {
           Case{"capital decision", R"({"decision":"DENY"})", AgentKind::shim, Outcome::deny, 0},
           Case{"mixed allow", R"({"decision":"Allow","agent":"Claude"})", AgentKind::claude,
                Outcome::allow, 0},
           Case{"ask", R"({"decision":"ask","agent":"codex"})", AgentKind::codex, Outcome::ask, 0},
           Case{"other word", R"({"decision":"maybe","agent":"robot"})", AgentKind::shim,
                Outcome::deny, 0},
           Case{"number decision", R"({"decision":1,"agent":7})", AgentKind::shim, Outcome::deny,
                0},
           Case{"integer risk", R"({"decision":"allow","risk":1})", AgentKind::shim, Outcome::allow,
                1.0},
           Case{"text risk", R"({"decision":"allow","risk":"0.5"})", AgentKind::shim,
                Outcome::allow, 0},
           Case{"risk kept unlimited", R"({"decision":"allow","risk":2.5})", AgentKind::shim,
                Outcome::allow, 2.5},
           Case{"only null action", R"({"action":null})", AgentKind::shim, Outcome::deny, 0},
       }) {
    auto e = AuditLogEntry::parse(c.line);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->agent, c.agent) << c.name;
    EXPECT_EQ(e->decision, c.decision) << c.name;
    EXPECT_EQ(e->risk, c.risk) << c.name;
  }
  EXPECT_EQ(AuditLogEntry::parse(R"({"action":null})")->actionSummary, "action");
  // Valid JSON is not enough: an object with only "ts" gives no entry, while one with only a null
  // "action", as above, does.
  for (const char* skipped : {"", "   ", "not json", "[1,2]", R"({"ts":"2026"})", "{"}) {
    EXPECT_FALSE(AuditLogEntry::parse(skipped)) << skipped;
  }
}

TEST(AuditLogEntryTest, ActionSummaries) {
  struct Case {
    const char* action;
    const char* summary;
  };
  // The rows fix which field wins. An empty "raw" falls back to the kind, but an empty "url" is
  // still used before "host" and gives an empty summary. A server without a tool is not enough for
  // an "mcp" summary.
  for (auto [action, summary] : {
           Case{R"({"kind":"shell","raw":"ls -la"})", "ls -la"},
           Case{R"({"kind":"shell","raw":""})", "shell"},
           Case{R"({"kind":"file_write","path":"/a"})", "file_write /a"},
           Case{R"({"path":"/a"})", "file /a"},
           Case{R"({"kind":"network","url":"","host":"h"})", ""},
           Case{R"({"kind":"network","host":"h"})", "h"},
           Case{R"({"kind":"mcp_tool_call","server":"fs","tool":"read"})", "mcp fs.read"},
           Case{R"({"server":"fs"})", "action"},
           Case{R"({"kind":5})", "action"},
           Case{R"({"kind":"network"})", "network"},
           Case{R"("rm -rf")", "action"},
           Case{"null", "action"},
       }) {
    // The action is spliced in as raw JSON, so a row can be an object, a quoted string or null.
    auto e = AuditLogEntry::parse(std::string(R"({"decision":"deny","action":)") + action + "}");
    ASSERT_TRUE(e) << action;
    EXPECT_EQ(e->actionSummary, summary) << action;
  }
}

TEST(AuditLogEntryTest, DecisionEventForTheFeed) {
  auto e = AuditLogEntry::parse(line(1)).value();
  auto d = e.asDecisionEvent();
  EXPECT_EQ(d.reasonAgent, "Logged (policy)");
  EXPECT_EQ(d.severity, Severity::info);
  EXPECT_EQ(d.reasonUser, "echo 1");
  EXPECT_EQ(d.actionSummary, "echo 1");
  EXPECT_FALSE(d.ruleId);
  EXPECT_TRUE(d.matchedRuleIds.empty());

  // An empty rule_id still counts as a rule, so one empty string is listed as matched, unlike the
  // null in line(1). The event's risk is held to 0 through 1: 2.5 becomes 1.0 and -0.2 becomes
  // 0.0, though the entry itself keeps 2.5.
  auto other =
      AuditLogEntry::parse(R"({"decision":"deny","rule_id":"","risk":2.5})")->asDecisionEvent();
  EXPECT_EQ(other.reasonAgent, "Logged");
  EXPECT_EQ(other.matchedRuleIds, std::vector<std::string>{""});
  EXPECT_EQ(other.riskScore.value, 1.0);
  EXPECT_EQ(
      AuditLogEntry::parse(R"({"decision":"deny","risk":-0.2})")->asDecisionEvent().riskScore.value,
      0.0);
}

TEST(AuditLogEntryTest, IdFallsBackToTimeSessionAndSummary) {
  // With no hash in the line, the id is the time, session and summary joined without a separator:
  // "t", "s" and "x" give "tsx".
  auto a =
      AuditLogEntry::parse(R"({"ts":"t","session":"s","decision":"deny","action":{"raw":"x"}})")
          .value();
  auto b = a;
  EXPECT_EQ(a.id(), "tsx");
  EXPECT_EQ(a.id(), b.id());
  // A hash, when present, is the whole id.
  EXPECT_EQ(AuditLogEntry::parse(line(3))->id(), "h3");
}

TEST(AuditLogEntryTest, TypedReaderIsOptionalButStrictOnTypes) {
  auto e = ProtocolJSON::decode<AuditLogEntry>("{}").value();
  EXPECT_EQ(e.agent, AgentKind::shim);
  EXPECT_EQ(e.decision, Outcome::deny);
  EXPECT_EQ(e.actionSummary, "action");
  // The lenient parser accepts both "Claude" and a risk given as text; this reader refuses the
  // whole entry for either.
  EXPECT_FALSE(ProtocolJSON::decode<AuditLogEntry>(R"({"agent":"Claude"})"));
  EXPECT_FALSE(ProtocolJSON::decode<AuditLogEntry>(R"({"risk":"1"})"));
  // Written back, "action" holds the summary text, which reads back as the plain "action".
  auto full = AuditLogEntry::parse(line(2)).value();
  auto written = ProtocolJSON::encode(full.toJson()).value();
  // The previous hash is not kept in the entry, so it cannot be written back.
  EXPECT_EQ(written.find("prev_hash"), std::string::npos);
  auto again = ProtocolJSON::decode<AuditLogEntry>(written).value();
  EXPECT_EQ(again.actionSummary, "action");
  // The summary is the one field the round trip loses. Once it is restored, the comparison below
  // covers the others.
  again.actionSummary = full.actionSummary;
  EXPECT_EQ(again, full);
}

TEST(ReadRecentTest, NewestFirstUpToTheLimit) {
  std::string text;
  for (int i = 1; i <= 80; ++i) text += line(i) + "\n";
  auto entries = AuditLogEntry::readRecentText(text, 50);
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().hash, "h80");
  EXPECT_EQ(entries.back().hash, "h31");
  // A limit of 0 acts as 1 here, so it cannot be used to ask for no entries.
  EXPECT_EQ(AuditLogEntry::readRecentText(text, 0).size(), 1u);  // the newest alone
}

TEST(ReadRecentTest, EveryLineBreakSplitsAndBadLinesAreSkipped) {
  // The last three are the UTF-8 forms of U+0085, U+2028 and U+2029, which take two or three bytes
  // each, so a split on single bytes would not find them.
  const std::string breaks[] = {"\n", "\r\n",     "\r",           "\v",
                                "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const auto& br : breaks) {
    // Three good lines stand among a blank line, plain text and a JSON array. The spaces around
    // line(3) must not cost that entry.
    std::string text = line(1) + br + "   " + br + "garbage" + br + "[1]" + br + line(2) + br +
                       "  " + line(3) + "  ";
    auto entries = AuditLogEntry::readRecentText(text, 50);
    // The break's first byte is printed as a number, since the break itself would not show in the
    // message.
    ASSERT_EQ(entries.size(), 3u) << static_cast<int>(static_cast<unsigned char>(br[0]));
    EXPECT_EQ(entries[0].hash, "h3");
    EXPECT_EQ(entries[2].hash, "h1");
  }
}

TEST(ReadRecentTest, OneDamagedLineCostsOnlyThatLine) {
  const std::string good = line(1) + "\n" + line(2) + "\n" + line(3) + "\n";
  const auto want = AuditLogEntry::readRecentText(good, 50);
  ASSERT_EQ(want.size(), 3u);
  struct Damage {
    const char* name;
    std::string text;
  };
  // The cut at 25 characters and the byte inserted at 10 both fall inside the timestamp's string.
  // The last case is sound JSON that still makes no entry.
  const Damage damages[] = {
      {"garbage", "garbage"},
      {"torn JSON", line(9).substr(0, 25)},
      {"a byte that is not UTF-8", line(9).insert(10, "\xff")},
      {"a lone continuation byte", "\x80"},
      {"an entry of the wrong shape", R"({"ts":"2025-01-01T00:00:00Z"})"},
  };
  // Damage is tried between good lines and as a last line with no line break after it, as a write
  // cut short would leave it. Whole entries are compared, so a changed field in a neighbour fails
  // too.
  for (const auto& d : damages) {
    const std::string middle = line(1) + "\n" + line(2) + "\n" + d.text + "\n" + line(3) + "\n";
    const std::string end = good + d.text;
    EXPECT_EQ(AuditLogEntry::readRecentText(middle, 50), want) << d.name << " in the middle";
    EXPECT_EQ(AuditLogEntry::readRecentText(end, 50), want) << d.name << " at the end";
  }
}

TEST(ReadRecentTest, UnreadableFilesGiveNothingAndABadByteCostsItsLine) {
  // The process id in the name keeps test runs going on at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("kp-audit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(AuditLogEntry::readRecent((dir / "missing.jsonl").string(), 50).empty());
  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // line reads it.
  std::ofstream(dir / "bad.jsonl") << line(1) << "\n\xff\xfe\n";
  EXPECT_EQ(AuditLogEntry::readRecent((dir / "bad.jsonl").string(), 50).size(), 1u);
  std::ofstream(dir / "good.jsonl") << line(1) << "\n" << line(2) << "\n";
  EXPECT_EQ(AuditLogEntry::readRecent((dir / "good.jsonl").string(), 50).size(), 2u);
  EXPECT_TRUE(AuditLogEntry::readRecent(dir.string(), 50).empty());  // a folder
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace KestroveProtocol
