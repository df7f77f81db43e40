/*
 * Feeds YAML policy text to `read_policy_file` and compares the records, or the exact error text,
 * that come back. The two tables of refusals share one path: a case's text goes through
 * `error_of`, and the match cases are first wrapped in a rule by `with_match`. The expected
 * positions therefore depend on the exact layout of the input strings, down to single spaces.
 * Tests of accepted matches go through `read_one_match`, which uses the same wrapper and returns
 * just the match. The last test turns a read match into compact JSON and pins the order of its
 * keys.
 */
#include "kestrove_core/policy/schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrove_core/json/write.hpp"

namespace kestrove_core::policy::schema {
namespace {

// A text that is read without error yields "(read)", which equals none of the expected messages,
// so a case that should be refused but is accepted fails with a visible reason.
std::string error_of(std::string_view text) {
  auto r = read_policy_file(text);
  return r ? std::string("(read)") : r.error().to_string();
}

// A document with one rule whose match is `match` (indented under "match:").
std::string with_match(std::string_view match) {
  return "version: 1\nrules:\n  - id: r\n    severity: high\n    decision: deny\n    match:\n" +
         std::string(match);
}

// The record expected from a document that sets nothing but its version; the other members keep
// their defaults.
PolicyFile version_one() {
  PolicyFile f;
  f.version = 1;
  return f;
}

// Google Test evaluates the streamed text just when the check fails, so `r.error()` is not touched
// on a successful read. After a failure the test goes on with an empty `Match`, and its later
// checks may fail as well. The match is returned by value because `r` ends with this call.
Match read_one_match(std::string_view match) {
  auto r = read_policy_file(with_match(match));
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? r->rules.at(0).match : Match{};
}

TEST(PolicyRead, MinimalAndFullDocuments) {
  auto minimal = read_policy_file("version: 1\n");
  // ASSERT leaves the test on failure, which keeps the dereference on the next line from running
  // on an error.
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, version_one());

  // Each unusual value pins one conversion: `True` is a boolean, the unquoted id 42 becomes the
  // text "42", `~` leaves the description unset while "" sets it to an empty text, a single
  // program becomes a list of one, and `true` inside `disable` stays text. A timeout of 0 is kept
  // as a set value and does not count as missing.
  auto full = read_policy_file(R"(
version: 1
allow_override_critical: True
defaults:
  unmatched: ask
  ask_timeout_seconds: 0
  on_timeout: deny
  on_no_ui: "ask"
  ask_threshold: 1
rules:
  - id: 42
    description: ~
    severity: critical
    decision: deny
    agent_message: ""
    match:
      program: curl
      access: [read, send]
disable: [secrets.dotenv, true]
)");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_TRUE(full->allow_override_critical);
  EXPECT_EQ(full->defaults.unmatched, Outcome::Ask);
  EXPECT_EQ(full->defaults.ask_timeout_seconds, 0u);
  EXPECT_EQ(full->defaults.on_no_ui, Outcome::Ask);
  // The integer 1 in the YAML is accepted where a score is expected and arrives as 1.0.
  EXPECT_EQ(full->defaults.ask_threshold->value(), 1.0);
  const Rule& rule = full->rules.at(0);
  EXPECT_EQ(rule.id, "42");
  EXPECT_FALSE(rule.description);
  EXPECT_EQ(rule.agent_message, "");
  EXPECT_EQ(rule.match.program, (std::vector<std::string>{"curl"}));
  EXPECT_EQ(rule.match.access, (std::vector<Access>{Access::Read, Access::Send}));
  EXPECT_EQ(full->disable, (std::vector<std::string>{"secrets.dotenv", "true"}));
}

TEST(PolicyRead, EmptyValuesAndNullFollowTheirKeys) {
  // A key with nothing after it counts as empty for these three keys, so the result equals a
  // document without them. An explicit null is different: `rules: ~` and `defaults: null` are
  // refused in the table of refusals below.
  auto empty = read_policy_file("version: 1\ndefaults:\nrules:\ndisable:\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, version_one());
  EXPECT_EQ(*read_policy_file("version: 1\nrules: []\n"), version_one());

  // With no text after `match:` the key has no value, and that reads the same as an explicit `{}`.
  EXPECT_TRUE(read_one_match("").is_empty());
  EXPECT_TRUE(read_one_match("      {}\n").is_empty());
  // Unset and empty must stay apart inside a match. `~`, `null` and a bare `mcp:` leave their
  // fields unset, while `secret_content: false` and `paths: []` set theirs. Scalars inside the
  // `program` list become text, so 42 gives "42", although a bare `program: 42` is refused in
  // `MatchRefusals`.
  Match m = read_one_match(
      "      network_sink: ~\n      secret_content: false\n      mcp:\n      dataflow: null\n"
      "      paths: []\n      agent: [claude, cursor]\n      program: [42, true]\n");
  EXPECT_FALSE(m.network_sink);
  EXPECT_EQ(m.secret_content, false);
  EXPECT_FALSE(m.mcp);
  EXPECT_FALSE(m.dataflow);
  EXPECT_EQ(m.paths, std::vector<std::string>{});
  EXPECT_EQ(m.agent, (std::vector<AgentKind>{AgentKind::Claude, AgentKind::Cursor}));
  EXPECT_EQ(m.program, (std::vector<std::string>{"42", "true"}));
  // An empty map sets `mcp` to a record without members, unlike the bare `mcp:` above, which
  // leaves it unset.
  EXPECT_EQ(read_one_match("      mcp: {}\n").mcp, McpMatch{});
  EXPECT_FALSE(read_one_match("      program: ~\n").program);
}

TEST(PolicyRead, RefusalsNameThePathLineAndProblem) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Errors read as path, problem, position. An unknown or repeated key is reported where the key
  // stands, a bad value where the value starts, and a missing field at the start of the mapping
  // that lacks it; `severity` is named before `decision` when both are absent. A bare `version:`
  // points just past the colon, at column 9. 4294967296 is one more than a u32 can hold. In the
  // "too deep" case the top mapping is level 1, so the 128th bracket opens level 129; the first
  // bracket is at column 4, which puts that one at column 131.
  const Case cases[] = {
      {"no document", "# nothing\n",
       "unexpected end of input: the text holds no YAML document at line 2 column 1"},
      {"empty document", "---\n", "missing field `version` at line 2 column 1"},
      {"two documents", "version: 1\n---\nversion: 1\n",
       "the text holds more than one YAML document; only one document is read at line 2 column 1"},
      {"top-level list", "- 1\n",
       "invalid type: sequence, expected struct PolicyFile at line 1 column 1"},
      {"unknown top key", "version: 1\nrule: []\n",
       "unknown field `rule`, expected one of `version`, `allow_override_critical`, `defaults`, "
       "`rules`, `disable` at line 2 column 1"},
      {"unknown defaults key", "version: 1\ndefaults:\n  timeout: 3\n",
       "defaults: unknown field `timeout`, expected one of `unmatched`, `ask_timeout_seconds`, "
       "`on_timeout`, `on_no_ui`, `ask_threshold` at line 3 column 3"},
      {"unknown rule key", "version: 1\nrules:\n  - id: a\n    name: b\n",
       "rules[0]: unknown field `name`, expected one of `id`, `description`, `severity`, "
       "`decision`, `match`, `agent_message` at line 4 column 5"},
      {"repeated key", "version: 1\nversion: 1\n", "duplicate field `version` at line 2 column 1"},
      {"rule without decision", "version: 1\nrules:\n  - id: a\n    severity: low\n    match: {}\n",
       "rules[0]: missing field `decision` at line 3 column 5"},
      {"rule without severity and decision", "version: 1\nrules:\n  - id: a\n    match: {}\n",
       "rules[0]: missing field `severity` at line 3 column 5"},
      {"empty rule entry", "version: 1\nrules:\n  -\n",
       "rules[0]: missing field `id` at line 3 column 4"},
      {"rules null", "version: 1\nrules: ~\n",
       "rules: invalid type: null, expected a sequence at line 2 column 8"},
      {"defaults null", "version: 1\ndefaults: null\n",
       "defaults: invalid type: null, expected struct DefaultsPatch at line 2 column 11"},
      {"quoted version", "version: \"1\"\n",
       "version: invalid type: string \"1\", expected u32 at line 1 column 10"},
      {"fraction version", "version: 1.0\n",
       "version: invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
      {"empty version", "version:\n",
       "version: invalid type: null, expected u32 at line 1 column 9"},
      {"version out of range", "version: 4294967296\n",
       "version: invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"yes is no boolean", "version: 1\nallow_override_critical: yes\n",
       "allow_override_critical: invalid type: string \"yes\", expected a boolean at line 2 "
       "column 26"},
      {"negative timeout", "version: 1\ndefaults:\n  ask_timeout_seconds: -1\n",
       "defaults.ask_timeout_seconds: invalid type: integer `-1`, expected u64 at line 3 column "
       "24"},
      {"threshold out of range", "version: 1\ndefaults: {ask_threshold: 1.5}\n",
       "defaults.ask_threshold: risk score must be a finite number in 0.0..=1.0, got 1.5 at line "
       "2 column 27"},
      {"threshold nan", "version: 1\ndefaults: {ask_threshold: .nan}\n",
       "defaults.ask_threshold: risk score must be a finite number in 0.0..=1.0, got NaN at line "
       "2 column 27"},
      {"outcome word", "version: 1\ndefaults: {unmatched: Deny}\n",
       "defaults.unmatched: unknown variant `Deny`, expected one of `allow`, `ask`, `deny` at "
       "line 2 column 23"},
      {"bare disable", "version: 1\ndisable: secrets.dotenv\n",
       "disable: invalid type: string \"secrets.dotenv\", expected a sequence at line 2 column 10"},
      {"id list", "version: 1\nrules:\n  - id: [a]\n",
       "rules[0].id: invalid type: sequence, expected a string at line 3 column 9"},
      {"too deep", "version: 1\nx: " + std::string(128, '[') + std::string(128, ']') + "\n",
       "recursion limit exceeded: nesting deeper than 128 levels at line 2 column 131"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all the cases that differ, each
  // with its name.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

TEST(PolicyRead, MatchRefusals) {
  struct Case {
    const char* match;
    std::string error;
  };
  const std::string at = "rules[0].match";
  // Names of enum values are matched by case and in full: `Read` and `execute` are refused
  // although `read` and `exec` exist. `program` takes a lone string, but `paths`, `access` and
  // `agent` need a list even for one value. Nested positions appear in the path with their index,
  // as in `.any[0].pipeline[0].paths`. For an unknown key the path stops at the enclosing map, and
  // the message lists the accepted keys in a fixed order, so a new match key has to be added to
  // the last case too.
  const Case cases[] = {
      {"      paths: ~/.ssh\n",
       at + ".paths: invalid type: string \"~/.ssh\", expected a sequence at line 7 column 14"},
      {"      program: 42\n",
       at + ".program: invalid type: integer `42`, expected a string or a list of strings at line "
            "7 column 16"},
      {"      program: false\n",
       at + ".program: invalid type: boolean `false`, expected a string or a list of strings at "
            "line 7 column 16"},
      {"      program: {a: b}\n",
       at + ".program: invalid type: map, expected a string or a list of strings at line 7 "
            "column 16"},
      {"      program: [[curl]]\n",
       at + ".program[0]: invalid type: sequence, expected a string at line 7 column 17"},
      {"      access: read\n",
       at + ".access: invalid type: string \"read\", expected a sequence at line 7 column 15"},
      {"      access: [Read]\n",
       at + ".access[0]: unknown variant `Read`, expected one of `read`, `write`, `delete`, "
            "`copy`, `send`, `exec` at line 7 column 16"},
      {"      access: [execute]\n",
       at + ".access[0]: unknown variant `execute`, expected one of `read`, `write`, `delete`, "
            "`copy`, `send`, `exec` at line 7 column 16"},
      {"      agent: claude\n",
       at + ".agent: invalid type: string \"claude\", expected a sequence at line 7 column 14"},
      {"      agent: [Claude]\n",
       at + ".agent[0]: unknown variant `Claude`, expected one of `claude`, `cursor`, `codex`, "
            "`mcp`, `shim` at line 7 column 15"},
      {"      network_sink: \"true\"\n",
       at + ".network_sink: invalid type: string \"true\", expected a boolean at line 7 column 21"},
      {"      dataflow: {source: secret_file}\n",
       at + ".dataflow: missing field `sink` at line 7 column 17"},
      {"      dataflow: {}\n", at + ".dataflow: missing field `source` at line 7 column 17"},
      {"      dataflow: {source: a, sink: b, via: c}\n",
       at + ".dataflow: unknown field `via`, expected `source` or `sink` at line 7 column 38"},
      {"      mcp: {name: x}\n",
       at + ".mcp: unknown field `name`, expected one of `server`, `tool`, `arg` at line 7 "
            "column 13"},
      {"      any:\n        - pipeline:\n            - paths: x\n",
       at + ".any[0].pipeline[0].paths: invalid type: string \"x\", expected a sequence at line 9 "
            "column 22"},
      {"      prog: curl\n",
       at + ": unknown field `prog`, expected one of `any`, `access`, `paths`, `except_paths`, "
            "`program`, `args_any`, `args_all`, `raw_any`, `flags`, `pipeline`, `dataflow`, "
            "`network_sink`, `secret_content`, `outside_workspace`, `recursive`, `dynamic_code`, "
            "`unknown_target`, `mcp`, `agent`, `block_device`, `system_program` "
            "at line 7 "
            "column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(with_match(c.match)), c.error) << c.match;
}

TEST(PolicyRead, MatchesNestAndCompareStructurally) {
  Match m = read_one_match(
      "      any:\n        - pipeline:\n            - program: curl\n            - program: [sh]\n"
      "        - raw_any: ['*x*']\n");
  // Stops the test before the `at(0)` calls below when the list has the wrong size.
  ASSERT_EQ(m.any->size(), 2u);
  EXPECT_EQ(m.any->at(0).pipeline->size(), 2u);
  EXPECT_EQ(m.any->at(0).pipeline->at(0).program, std::vector<std::string>{"curl"});

  // Equality works on the record that was read, not on its spelling: a lone program equals a list
  // of one. The order of list items counts, and so does whether a field is set at all, so `paths:
  // []` and `network_sink: false` each differ from leaving the key out.
  EXPECT_EQ(read_one_match("      program: curl\n"), read_one_match("      program: [curl]\n"));
  EXPECT_NE(read_one_match("      paths: [a, b]\n"), read_one_match("      paths: [b, a]\n"));
  EXPECT_NE(read_one_match("      raw_any: [a]\n"),
            read_one_match("      raw_any: [a]\n      paths: []\n"));
  EXPECT_NE(read_one_match("      raw_any: [a]\n      network_sink: false\n"),
            read_one_match("      raw_any: [a]\n"));
}

TEST(PolicyRead, FollowsAnchorsAndAliases) {
  // `*m` refers to an anchor set earlier in the document, but the alias in `decision` has no
  // anchor, and that refuses the whole file. The check reads `message` alone, which holds the
  // problem without path or position.
  auto r = read_policy_file(R"(
version: 1
rules:
  - id: a
    severity: high
    decision: deny
    match: &m
      paths: [x]
  - id: b
    severity: high
    decision: *undefined_is_refused
    match: *m
)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown anchor `undefined_is_refused`");
  // Aliases stand in for a scalar (`*s`) as well as for a whole map (`*m`). The second rule ends
  // up with the same values as the first, as if they had been written out twice.
  auto ok = read_policy_file(
      "version: 1\nrules:\n  - {id: a, severity: &s high, decision: deny, match: &m {paths: [x]}}\n"
      "  - {id: b, severity: *s, decision: deny, match: *m}\n");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->rules[1].severity, Severity::High);
  EXPECT_EQ(ok->rules[0].match, ok->rules[1].match);
}

TEST(PolicyJson, MatchWritesOnlyTheKeysItSets) {
  EXPECT_EQ(json::to_compact(to_json(Match{})), "{}");
  // The input lists its keys in another order than the expected output, which shows that the JSON
  // order comes from `to_json` and not from the file. An empty list and a false flag are set
  // values and are written; unset keys are left out, inside `mcp` as well. The lone `program: git`
  // comes out as a list.
  Match m = read_one_match(
      "      agent: [codex]\n      outside_workspace: false\n      program: git\n      paths: []\n"
      "      mcp: {tool: t}\n      dataflow: {source: a, sink: b}\n      any: [{raw_any: [r]}]\n");
  EXPECT_EQ(json::to_compact(to_json(m)),
            R"({"any":[{"raw_any":["r"]}],"paths":[],"program":["git"],)"
            R"("dataflow":{"source":"a","sink":"b"},"outside_workspace":false,"mcp":{"tool":"t"},)"
            R"("agent":["codex"]})");
}

}  // namespace
}  // namespace kestrove_core::policy::schema
