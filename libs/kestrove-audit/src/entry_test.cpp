#include "kestrove_audit/entry.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/signed.hpp"
#include "testing.hpp"

namespace kestrove_audit::entry {
namespace {

namespace json = kestrove_core::json;
using kestrove_core::model::decision::Outcome;
using kestrove_core::time::TimePoint;

TimePoint at_time(std::string_view text) { return *kestrove_core::time::parse(text); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return kestrove_core::signed_::encode_hex(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

AuditEntry small_entry() {
  AuditEntry e;
  e.ts = "2025-03-04T05:06:07Z";
  e.agent = kestrove_core::model::context::AgentKind::Codex;
  e.session = "s";
  e.action = *json::parse_strict(R"({"kind":"file_read","path":"/a\"b","n":[1,1.0]})");
  e.decision = Outcome::Deny;
  e.rule_id = "files.read";
  e.risk = 0.4;
  e.prev_hash = std::string(kZeroHash);
  e.hash = *e.recompute_hash();
  return e;
}

TEST(AuditEntry, CanonicalFormAndHashOfAFirstEntry) {
  AuditEntry e = small_entry();
  const std::string canonical =
      R"({"action":{"kind":"file_read","n":[1,1.0],"path":"/a\"b"},"agent":"codex",)"
      R"("approver":null,"decision":"deny","prev_hash":")" + std::string(kZeroHash) +
      R"(","risk":0.4,"rule_id":"files.read","session":"s","ts":"2025-03-04T05:06:07Z"})";
  EXPECT_EQ(*e.canonical_without_hash(), canonical);
  // The previous hash enters twice: as the prefix and inside the canonical form.
  EXPECT_EQ(e.hash, sha256_hex(std::string(kZeroHash) + canonical));
  EXPECT_EQ(*to_line(e),
            R"({"ts":"2025-03-04T05:06:07Z","agent":"codex","session":"s",)"
            R"("action":{"kind":"file_read","path":"/a\"b","n":[1,1.0]},"decision":"deny",)"
            R"("rule_id":"files.read","risk":0.4,"approver":null,"prev_hash":")" +
                std::string(kZeroHash) + R"(","hash":")" + e.hash + R"("})");
}

TEST(AuditEntry, AtBuildsACompleteEntry) {
  auto action = testing::shell_action("ls -la", "sess-9");
  auto e = AuditEntry::at(at_time("2025-03-04T05:06:07.120Z"), action,
                          testing::decision(Outcome::Ask), std::nullopt, kZeroHash);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ts, "2025-03-04T05:06:07.12Z");
  EXPECT_EQ(e->agent, kestrove_core::model::context::AgentKind::Claude);
  EXPECT_EQ(e->session, "sess-9");
  EXPECT_EQ(e->action, *kestrove_core::model::action::to_json(action));
  EXPECT_EQ(e->decision, Outcome::Ask);
  EXPECT_EQ(e->rule_id, std::nullopt);
  EXPECT_EQ(e->approver, std::nullopt);
  EXPECT_EQ(e->risk, 0.25);
  EXPECT_EQ(e->prev_hash, kZeroHash);
  EXPECT_EQ(e->hash, *e->recompute_hash());
  EXPECT_EQ(e->hash.size(), 64u);
  std::string line = *to_line(*e);
  EXPECT_NE(line.find(R"("rule_id":null,"risk":0.25,"approver":null,)"), std::string::npos);
  EXPECT_NE(e->canonical_without_hash()->find(R"("approver":null,)"), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);

  auto with = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), action,
                             testing::decision(Outcome::Deny, "net.curl"), "policy", e->hash);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->rule_id, "net.curl");
  EXPECT_EQ(with->approver, "policy");
  EXPECT_EQ(with->prev_hash, e->hash);
}

// The other files of a patch are named on its line, without their shared context, redacted,
// and the line reads back with the hash it was written with.
TEST(AuditEntry, TheSameCallsOtherActionsAreNamedOnTheLine) {
  namespace action = kestrove_core::model::action;
  const std::string aws = "AKIAIOSFODNN7EXAMPLE";
  action::Action write = testing::shell_action("x", "s");
  write.kind = action::FileWrite{"a.txt"};
  std::vector<action::Action> others(2, write);
  others[0].kind = action::FileDelete{"b.txt"};
  others[1].kind = action::FileWrite{"keys/" + aws};
  auto e = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), write,
                          testing::decision(Outcome::Allow), "policy", kZeroHash, others);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(json::to_compact(e->action["same_call"]),
            R"([{"kind":"file_delete","path":"b.txt"},)"
            R"({"kind":"file_write","path":"keys/[REDACTED:aws_access_key_id]"}])");
  auto back = from_line(*to_line(*e));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->recompute_hash(), e->hash);
  // Without other actions the line is as it always was.
  auto alone = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), write,
                              testing::decision(Outcome::Allow), "policy", kZeroHash);
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->action.contains("same_call"));
}

TEST(AuditEntry, StoredTextsAreRedacted) {
  const std::string aws1 = "AKIAIOSFODNN7EXAMPLE";
  const std::string aws2 = "AKIAJ7Q2W3E4R5T6Y7U8";
  const std::string github = "ghp_" + std::string("aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF3hJ6");
  auto value = json::parse_strict(R"({")" + aws1 + R"(":1,"flag":true,")" + aws2 +
                                  R"(":"x","n":2.5,"list":[")" + github + R"( end",3,null]})");
  ASSERT_TRUE(value);
  // The two keys that redact alike keep one member, at the first key's place, with the last
  // member's value; numbers, booleans and null stay.
  EXPECT_EQ(json::to_compact(redact_action(*value)),
            R"({"[REDACTED:aws_access_key_id]":"x","flag":true,"n":2.5,)"
            R"("list":["[REDACTED:github_token] end",3,null]})");

  auto action = testing::shell_action("curl -H 'Authorization: token " + github + "' x", aws1);
  std::get<kestrove_core::model::action::Shell>(action.kind).cwd = "/keys/" + aws2;
  auto e = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), action,
                          testing::decision(Outcome::Deny, "rule." + github), "cli " + aws1,
                          kZeroHash);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->session, "[REDACTED:aws_access_key_id]");
  EXPECT_EQ(e->rule_id, "rule.[REDACTED:github_token]");
  EXPECT_EQ(e->approver, "cli [REDACTED:aws_access_key_id]");
  std::string line = *to_line(*e);
  for (const auto& secret : {aws1, aws2, github}) EXPECT_EQ(line.find(secret), std::string::npos);
  EXPECT_NE(line.find("/keys/[REDACTED:aws_access_key_id]"), std::string::npos);
}

TEST(AuditEntry, TimestampForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.000Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.12Z", "2025-03-04T05:06:07.12Z"},
      {"2025-03-04T05:06:07.123456789Z", "2025-03-04T05:06:07.123456789Z"},
      {"2025-03-04T05:06:07.000000001Z", "2025-03-04T05:06:07.000000001Z"},
      {"2025-03-04T07:06:07.5+02:00", "2025-03-04T05:06:07.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(*format_timestamp(at_time(c.in)), c.out) << c.in;
}

TEST(AuditEntry, ActionThatCannotBeWrittenFailsWithJson) {
  auto bad_path = testing::shell_action("ls");
  bad_path.context.cwd = "/tmp/\xff";
  auto e = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), bad_path, testing::decision(),
                          std::nullopt, kZeroHash);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, EntryError::Kind::Json);
  EXPECT_TRUE(e.error().message().starts_with("cannot serialize canonical audit entry: path is "
                                              "not valid UTF-8"))
      << e.error().message();

  // Deeper than a reader accepts: such a line could never be read back.
  using namespace kestrove_core::model::action;
  ArgvTree tree{UnparsedNode{"x"}};
  for (int i = 0; i < 600; ++i) tree = ArgvTree{GroupNode{tree}};
  auto deep = testing::shell_action("deep");
  std::get<Shell>(deep.kind).argv_tree = tree;
  auto d = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), deep, testing::decision(),
                          std::nullopt, kZeroHash);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, EntryError::Kind::Json);
}

// A plain list of thousands of commands is a record like any other: its line is written,
// reads back and verifies. Lists short enough to nest keep the nested form.
TEST(AuditEntry, LongCommandListsAreWrittenFlatAndReadBack) {
  using namespace kestrove_core::model::action;
  const auto chain = [](int n) {
    ArgvTree tree{CommandNode{{"true"}, {}, {}, {}, {}}};
    for (int i = 1; i < n; ++i) {
      tree = ArgvTree{
          ListNode{ListOp::And, ArgvTree{CommandNode{{"true"}, {}, {}, {}, {}}}, std::move(tree)}};
    }
    return tree;
  };
  for (int n : {5, 500, 5000}) {
    SCOPED_TRACE(n);
    auto action = testing::shell_action("true && true");
    std::get<Shell>(action.kind).argv_tree = chain(n);
    auto e = AuditEntry::at(at_time("2025-03-04T05:06:07Z"), action, testing::decision(),
                            std::nullopt, kZeroHash);
    ASSERT_TRUE(e) << e.error().message();
    auto line = to_line(*e);
    ASSERT_TRUE(line);
    auto back = from_line(*line);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back->recompute_hash(), e->hash);
    EXPECT_EQ(line->find(R"("node":"chain")") != std::string::npos, n == 5000);
  }
}

// A line stays far below the log's rotation size whatever an action carries: past 1 MiB of
// texts each long text is kept as its length and the hash of its redacted form, and when many
// short texts still pass the bound the tree or the arguments go as a whole. Such a line reads
// back and verifies; an action within the bound is stored whole.
TEST(AuditEntry, OversizedActionsAreStoredBoundedAndVerify) {
  using namespace kestrove_core::model::action;
  const std::string text = [] {
    std::string t;
    while (t.size() < 12 * 1024 * 1024) t += "plain words of a large file. ";
    return t;
  }();
  const auto marker = [](std::string_view cut) {
    return "[CUT: " + std::to_string(cut.size()) + " bytes, sha256 " + sha256_hex(cut) + "]";
  };
  const auto mcp = [](std::string content) {
    auto action = testing::shell_action("unused");
    json::Json args = json::Json::object();
    args["path"] = "/w/big.txt";
    args["content"] = std::move(content);
    action.kind = McpToolCall{"fs", "write_file", std::move(args)};
    return action;
  };
  auto many_words = testing::shell_action(std::string(2 * 1024 * 1024, 'a'));
  CommandNode words;
  words.argv.assign(400'000, "word");
  std::get<Shell>(many_words.kind).argv_tree = ArgvTree{std::move(words)};
  const std::string within(512 * 1024, 'w');
  const auto ls = testing::shell_action("ls");
  const struct {
    std::string_view name;
    Action action;
    std::string pointer, expected;
    std::optional<std::string> rule_id = std::nullopt, approver = std::nullopt;
  } rows[] = {
      {"one long argument", mcp(text), "/action/args_json/content", marker(text)},
      {"its neighbour kept", mcp(text), "/action/args_json/path", "/w/big.txt"},
      {"many short words", many_words, "/action/argv_tree/node", "unparsed"},
      {"its command text", many_words, "/action/raw", marker(std::string(2 * 1024 * 1024, 'a'))},
      {"within the bound", mcp(within), "/action/args_json/content", within},
      {"a long session", testing::shell_action("ls", text), "/session", marker(text)},
      {"a long rule id", ls, "/rule_id", marker(text), text},
      {"a long approver", ls, "/approver", marker(text), std::nullopt, text},
      {"a short approver kept", ls, "/approver", "policy", std::nullopt, "policy"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto e =
        AuditEntry::at(at_time("2025-03-04T05:06:07Z"), row.action,
                       testing::decision(Outcome::Allow, row.rule_id), row.approver, kZeroHash);
    ASSERT_TRUE(e) << e.error().message();
    auto line = to_line(*e);
    ASSERT_TRUE(line);
    EXPECT_LT(line->size(), 1024u * 1024 + 4096);
    auto back = from_line(*line);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back->recompute_hash(), e->hash);
    auto fields = json::parse_strict(*line);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at(json::Json::json_pointer(row.pointer)), row.expected);
  }
}

TEST(AuditEntry, LineIsNeverWrittenWithANonFiniteRisk) {
  AuditEntry e = small_entry();
  e.risk = std::numeric_limits<double>::quiet_NaN();
  auto line = to_line(e);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, EntryError::Kind::Json);
}

TEST(AuditEntry, LinesReadBackAndWriteAgainByteForByte) {
  AuditEntry e = small_entry();
  e.approver = "cli \x01 caf\xc3\xa9";
  e.risk = 1e-7;
  e.hash = *e.recompute_hash();
  std::string line = *to_line(e);
  auto back = from_line(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(*to_line(*back), line);
}

TEST(AuditEntry, HashCoversTheValuesNotTheirSpelling) {
  AuditEntry e = small_entry();
  // Other key order, spacing and number notation, same values.
  std::string respelled = R"({ "hash": ")" + e.hash + R"(", "prev_hash": ")" +
                          std::string(kZeroHash) +
                          R"(", "risk": 4e-1, "rule_id": "files.read", "decision": "deny",)"
                          R"( "action": {"n": [1, 10e-1], "path": "/a\u0022b", "kind": "file_read"},)"
                          R"( "session": "s", "agent": "codex", "ts": "2025-03-04T05:06:07Z" })";
  auto back = from_line(respelled);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back->recompute_hash(), e.hash);

  // 1 and 1.0 are different values.
  AuditEntry changed = e;
  changed.action["n"][1] = 1;
  EXPECT_NE(*changed.recompute_hash(), e.hash);
}

// The part of a command the deciding rule matched is kept for an ask, a stop or an answer a
// person gave, redacted, and read back; the rules' own allows and older lines leave it out,
// so their lines and hashes are as they were.
TEST(AuditEntry, MatchedPartIsKeptForAsksStopsAndAnswers) {
  const std::string raw = "echo word000; git push --force origin main";
  auto action = testing::shell_action(raw);
  auto decided = [&](Outcome outcome, std::size_t offset, std::size_t length) {
    auto d = testing::decision(outcome, "git.force-push");
    d.matched_part = kestrove_core::text::ByteSpan{offset, length};
    return d;
  };
  const TimePoint when = at_time("2025-03-04T05:06:07Z");
  struct Case {
    const char* name;
    Outcome outcome;
    std::optional<std::string_view> approver;
    std::size_t offset, length;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a stop", Outcome::Deny, "policy", 14, 28, "git push --force origin main"},
      {"an ask", Outcome::Ask, std::nullopt, 14, 28, "git push --force origin main"},
      {"a person's yes", Outcome::Allow, "gui", 14, 28, "git push --force origin main"},
      {"the rules' own allow", Outcome::Allow, "policy", 14, 28, std::nullopt},
      {"a span past the end", Outcome::Deny, "policy", 14, 29, std::nullopt},
      {"an empty span", Outcome::Deny, "policy", 14, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e =
        AuditEntry::at(when, action, decided(c.outcome, c.offset, c.length), c.approver, kZeroHash);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->matched_part, c.want) << c.name;
    const std::string line = *to_line(*e);
    EXPECT_EQ(line.find("matched_part") != std::string::npos, c.want.has_value()) << c.name;
    auto back = from_line(line);
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(*back, *e) << c.name;
    EXPECT_EQ(*back->recompute_hash(), e->hash) << c.name;
  }

  // Written after the approver; in the hash's form between decision and prev_hash; covered by
  // the hash.
  auto e = *AuditEntry::at(when, action, decided(Outcome::Deny, 14, 28), "policy", kZeroHash);
  EXPECT_NE(
      to_line(e)->find(
          R"("approver":"policy","matched_part":"git push --force origin main","prev_hash":)"),
      std::string::npos);
  EXPECT_NE(e.canonical_without_hash()->find(
                R"("decision":"deny","matched_part":"git push --force origin main","prev_hash":)"),
            std::string::npos);
  AuditEntry changed = e;
  changed.matched_part = "echo word000";
  EXPECT_NE(*changed.recompute_hash(), e.hash);

  // A secret in the part is hidden like every other text of the line.
  const std::string secret = "ghp_" + std::string(36, 'a');
  const std::string with_secret = "git push https://" + secret + "@github.com/x/y";
  auto hidden = AuditEntry::at(when, testing::shell_action(with_secret),
                               decided(Outcome::Deny, 0, with_secret.size()), "policy", kZeroHash);
  ASSERT_TRUE(hidden && hidden->matched_part);
  EXPECT_EQ(hidden->matched_part->find(secret), std::string::npos) << *hidden->matched_part;
}

TEST(AuditEntry, ReaderCases) {
  const std::string zero(kZeroHash);
  auto line = [&](std::string middle) {
    return R"({"ts":"t","agent":"claude","session":"s","action":null,"decision":"allow",)" + middle +
           R"("prev_hash":")" + zero + R"(","hash":"h"})";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"optional keys missing", line(R"("risk":0.0,)"), nullptr},
      {"optional keys null", line(R"("rule_id":null,"risk":7.5,"approver":null,)"), nullptr},
      {"matched part", line(R"("risk":0.0,"matched_part":"rm -rf /x",)"), nullptr},
      {"matched part null", line(R"("risk":0.0,"matched_part":null,)"), nullptr},
      {"matched part as a number", line(R"("risk":0.0,"matched_part":3,)"), "invalid type"},
      {"integer risk", line(R"("risk":3,)"), nullptr},
      {"extra key", line(R"("risk":0.0,"extra":1,)"), "unknown field `extra`"},
      {"repeated key", line(R"("risk":0.0,"risk":0.1,)"), "duplicate field `risk`"},
      {"agent outside its list",
       R"({"ts":"t","agent":"bot","session":"s","action":1,"decision":"allow","risk":0,"prev_hash":"p","hash":"h"})",
       "unknown variant `bot`"},
      {"decision outside its list",
       line(R"("risk":0.0,)").replace(line("").find("allow"), 5, "maybe"),
       "unknown variant `maybe`"},
      {"risk as text", line(R"("risk":"0.1",)"), "invalid type"},
      {"risk missing", line(""), "missing field `risk`"},
      {"not an object", "[1]", "invalid type"},
      {"trailing text", line(R"("risk":0.0,)") + "x", "expected end of input"},
  };
  for (const auto& c : cases) {
    auto r = from_line(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos)
        << c.name << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(" at line 1 column "), std::string::npos) << c.name;
  }
  auto no_optionals = from_line(line(R"("risk":7.5,)"));
  ASSERT_TRUE(no_optionals);
  EXPECT_EQ(no_optionals->rule_id, std::nullopt);
  EXPECT_EQ(no_optionals->approver, std::nullopt);
  EXPECT_EQ(no_optionals->risk, 7.5);
  EXPECT_EQ(no_optionals->ts, "t");
}

}  // namespace
}  // namespace kestrove_audit::entry
