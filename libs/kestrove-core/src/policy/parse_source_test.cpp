/*
 * Pins down what parse_source, the line finders and PolicyError::to_string give back, comparing
 * whole strings so that a change of kind, line, rule or wording shows up. The first two tests
 * build YAML text from small fragments, pass it in memory through outcome and compare the
 * flattened result with a literal. The line numbers in those literals follow from how the
 * fragments are joined, so a line added to a helper moves them. The other two tests call the
 * finders and the error formatter directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::policy::loader {
namespace {

// "kind|line|rule|message", with "-" for an absent line or rule.
std::string outcome(Layer layer, std::string_view text) {
  auto r = parse_source(Source::make(layer, "f.yaml", text));
  // Success is reduced to `ok`, so the tables below show that a text is accepted, not what was
  // parsed from it.
  if (r) return "ok";
  const PolicyError& e = r.error();
  // The kind is printed as its number, so inserting or reordering PolicyErrorKind values changes
  // the first column of the expected strings. An absent rule prints `-`, while a rule that is
  // present but empty leaves nothing between its bars, as in `2|3||rule id must not be empty`.
  return std::to_string(static_cast<int>(e.kind)) + "|" + (e.line ? std::to_string(*e.line) : "-") +
         "|" + e.rule.value_or("-") + "|" + e.message;
}

std::string rule(std::string_view id, std::string_view match) {
  return "  - id: " + std::string(id) + "\n    severity: high\n    decision: deny\n    match:\n" +
         std::string(match);
}

// One condition is enough to get a rule past the empty-match check.
const std::string kPaths = "      paths: [x]\n";

// In this table kind 1 goes with text that fails as YAML or against the schema, kind 2 with a
// check made on the file once read, and kind 3 with an id defined twice in `rules`.
TEST(ParseSource, DocumentChecks) {
  struct Case {
    const char* name;
    // The layer can decide the result for the same text: `disable: [a]` is refused in Embedded but
    // passes in Remote, and `allow_override_critical: true` passes in User but not in Remote.
    Layer layer;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"valid", Layer::Project, "version: 1\nrules:\n" + rule("a.b", kPaths), "ok"},
      {"third rule without severity", Layer::User,
       "version: 1\nrules:\n" + rule("a", kPaths) + rule("b", kPaths) +
           "  - id: \"third\"\n    decision: deny\n    match: {paths: [x]}\n",
       "1|13|third|rules[2]: missing field `severity`"},
      {"reader error in a rule whose id is no string", Layer::User,
       "version: 1\nrules:\n  - id: 7\n    severity: bad\n",
       "1|4|-|rules[0].severity: unknown variant `bad`, expected one of `info`, `low`, `medium`, "
       "`high`, `critical`"},
      {"tab in indentation", Layer::User, "version: 1\nrules:\n\t- id: a\n",
       "1|3|-|found character that cannot start any token while scanning for the next token"},
      {"unclosed quote", Layer::User, "version: 1\nrules:\n  - id: \"a\n",
       "1|4|-|found unexpected end of stream while scanning a quoted scalar"},
      {"version 2", Layer::User, "# a\n# b\n\n\nversion: 2\n",
       "2|5|-|unsupported policy version 2; this build understands version 1"},
      {"override in remote", Layer::Remote, "version: 1\nallow_override_critical: true\n",
       "2|2|-|`allow_override_critical` is only honoured in the user policy file "
       "(~/.config/tessiva/kestrove/policy.yaml), not in a remote file"},
      {"override false in remote", Layer::Remote, "version: 1\nallow_override_critical: false\n",
       "ok"},
      {"override in user", Layer::User, "version: 1\nallow_override_critical: true\n", "ok"},
      {"disable in embedded", Layer::Embedded, "version: 1\ndisable: [a]\n",
       "2|2|-|`disable` is only valid in user and project files"},
      {"empty disable in embedded", Layer::Embedded, "version: 1\ndisable: []\n", "ok"},
      {"disable in remote passes here", Layer::Remote, "version: 1\ndisable: [a]\n", "ok"},
      {"both fail-open defaults", Layer::User,
       "version: 1\ndefaults:\n  on_no_ui: allow\n  on_timeout: allow\n",
       "2|4|-|defaults.on_timeout must be `deny` or `ask`; `allow` would fail open"},
      {"fail-open on_no_ui", Layer::User, "version: 1\ndefaults:\n  on_no_ui: allow\n",
       "2|3|-|defaults.on_no_ui must be `deny` or `ask`; `allow` would fail open"},
      {"unmatched allow", Layer::User, "version: 1\ndefaults:\n  unmatched: allow\n", "ok"},
      {"duplicate id", Layer::User,
       "version: 1\nrules:\n" + rule("a", kPaths) + std::string(3, '\n') + rule("a", kPaths),
       "3|11|a|duplicate rule id; first defined at line 3"},
      {"empty id", Layer::User, "version: 1\nrules:\n" + rule("''", kPaths),
       "2|3|"
       "|rule id must not be empty"},
      {"space in id", Layer::User, "version: 1\nrules:\n" + rule("'a b'", kPaths),
       "2|3|a b|rule id contains ' '; use ASCII letters, digits, `_`, `-` and `.` (for example "
       "`secrets.ssh_private_key`)"},
      {"accent in id", Layer::User, "version: 1\nrules:\n" + rule("café", kPaths),
       "2|3|café|rule id contains 'é'; use ASCII letters, digits, `_`, `-` and `.` (for example "
       "`secrets.ssh_private_key`)"},
      {"tab in id", Layer::User, "version: 1\nrules:\n" + rule("\"a\\tb\"", kPaths),
       "2|-|a\tb|rule id contains '\\t'; use ASCII letters, digits, `_`, `-` and `.` (for "
       "example `secrets.ssh_private_key`)"},
      {"quote in id", Layer::User, "version: 1\nrules:\n" + rule("\"it's\"", kPaths),
       "2|3|it's|rule id contains '\\''; use ASCII letters, digits, `_`, `-` and `.` (for "
       "example `secrets.ssh_private_key`)"},
      {"no-break space in id", Layer::User, "version: 1\nrules:\n" + rule("\"a\\u00a0b\"", kPaths),
       "2|-|a\u00a0b|rule id contains '\\u{a0}'; use ASCII letters, digits, `_`, `-` and `.` (for "
       "example `secrets.ssh_private_key`)"},
      {"leading dot", Layer::User, "version: 1\nrules:\n" + rule(".a", kPaths),
       "2|3|.a|rule id must not start or end with `.` or contain `..`"},
      {"double dot", Layer::User, "version: 1\nrules:\n" + rule("a..b", kPaths),
       "2|3|a..b|rule id must not start or end with `.` or contain `..`"},
      {"id written with a space before the colon", Layer::User,
       "version: 1\nrules:\n  - id : a\n    severity: high\n    decision: deny\n    match: {}\n",
       "2|-|a|`match` is empty; a rule must specify at least one condition"},
      {"quoted id with a comment", Layer::User,
       "version: 1\nrules:\n  - id: \"x\"  # note\n    severity: high\n    decision: deny\n"
       "    match:\n",
       "2|3|x|`match` is empty; a rule must specify at least one condition"},
      {"disable twice in a flow list", Layer::User,
       "version: 1\nrules:\n" + rule("a", kPaths) + "disable: [b, b]\n",
       "2|8|b|listed twice in `disable`"},
      {"disable of own rule", Layer::Project,
       "version: 1\n# a is listed below\nrules:\n" + rule("a", kPaths) + "disable:\n  - a\n",
       "2|10|a|defined in `rules` and listed in `disable` of the same file"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.layer, c.text), c.expected) << c.name;
}

TEST(ParseSource, MatchStructure) {
  struct Case {
    const char* match;
    const char* message;
  };
  // Blank counts as empty here: two spaces and U+3000 are both refused. The path in a message
  // follows the nesting, so an empty raw_any in the first stage of the second alternative becomes
  // `match.any[1].pipeline[0].raw_any`. A pipeline may stand inside `any`, but not inside another
  // pipeline.
  const Case cases[] = {
      {"      {}\n", "`match` is empty; a rule must specify at least one condition"},
      {"      any: [{}]\n", "`match.any[0]` is empty; a rule must specify at least one condition"},
      {"      any: []\n", "`match.any` must have at least one alternative"},
      {"      except_paths: [x]\n", "`match.except_paths` requires `match.paths`"},
      {"      access: []\n", "`match.access` must not be an empty list"},
      {"      paths: []\n", "`match.paths` must not be an empty list"},
      {"      paths: [x, '  ']\n", "`match.paths` contains an empty entry"},
      {"      paths: [x, \"\\u3000\"]\n", "`match.paths` contains an empty entry"},
      {"      program: ''\n", "`match.program` contains an empty entry"},
      {"      flags: []\n", "`match.flags` must not be an empty list"},
      {"      agent: []\n", "`match.agent` must not be an empty list"},
      {"      mcp: {}\n", "`match.mcp` must set at least one of `server`, `tool`, `arg`"},
      {"      mcp: {arg: path}\n", "`match.mcp.arg` must be a JSON pointer starting with `/`"},
      {"      mcp: {tool: t, arg: ''}\n",
       "`match.mcp.arg` must be a JSON pointer starting with `/`"},
      {"      dataflow: {source: ' ', sink: network}\n",
       "`match.dataflow` needs non-empty `source` and `sink`"},
      {"      pipeline: []\n", "`match.pipeline` must have at least one stage"},
      {"      pipeline: [{pipeline: [{paths: [x]}]}]\n",
       "`match.pipeline[0]` must not nest `pipeline`"},
      {"      pipeline: [{paths: [x]}, {args_all: []}]\n",
       "`match.pipeline[1].args_all` must not be an empty list"},
      {"      any: [{paths: [x]}, {pipeline: [{raw_any: []}]}]\n",
       "`match.any[1].pipeline[0].raw_any` must not be an empty list"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(Layer::User, "version: 1\nrules:\n" + rule("r", c.match)),
              std::string("2|3|r|") + c.message)
        << c.match;
  }
  // Made-up source and sink names pass, so parse_source asks only that they are not blank.
  EXPECT_EQ(outcome(Layer::User,
                    "version: 1\nrules:\n" + rule("r", "      dataflow: {source: x, sink: y}\n")),
            "ok");
}

TEST(LineFinders, FindKeysIdsAndMentions) {
  const std::string text =
      "versions: 2\nversion : 1\r\nrules:\n  - id: 'a'   # first\n    severity: high\n"
      "  - id: a\n# b is disabled below\ndisable:\n  - b\n  - \"c\"\n";
  EXPECT_EQ(find_key_line(text, "version"), 2u);
  EXPECT_EQ(find_key_line(text, "severity"), 5u);
  // A key is also found when it is indented or follows a list dash.
  EXPECT_EQ(find_key_line(text, "id"), 4u);
  EXPECT_EQ(find_key_line(text, "defaults"), std::nullopt);
  EXPECT_EQ(find_rule_line(text, "a", 0), 4u);
  EXPECT_EQ(find_rule_line(text, "a", 1), 6u);
  EXPECT_EQ(find_rule_line(text, "a", 2), std::nullopt);
  EXPECT_EQ(find_id_mention_line(text, "disable", "b"), 9u);
  EXPECT_EQ(find_id_mention_line(text, "disable", "c"), 10u);
  EXPECT_EQ(find_id_mention_line(text, "disable", "is"), 7u);  // wraps to the start
  // With no such section key, the text is searched from the top.
  EXPECT_EQ(find_id_mention_line(text, "nothing", "rules:"), 3u);
  EXPECT_EQ(find_id_mention_line(text, "disable", "zz"), std::nullopt);
  // A last line without a newline still counts.
  EXPECT_EQ(find_key_line("last: 1", "last"), 1u);
}

TEST(PolicyErrorText, FourShapes) {
  PolicyError e =
      PolicyError::make(PolicyErrorKind::Read, "/h/p.yaml", "cannot read policy file: x");
  EXPECT_EQ(e.to_string(), "/h/p.yaml: cannot read policy file: x");
  e.line = 7;
  EXPECT_EQ(e.to_string(), "/h/p.yaml:7: cannot read policy file: x");
  // The later for_rule call replaces the rule name and keeps the line set above.
  e = PolicyError::for_rule(PolicyError::for_rule(e, "first"), "second");
  EXPECT_EQ(e.to_string(), "/h/p.yaml:7: rule `second`: cannot read policy file: x");
  e.line.reset();
  // An empty rule name is still printed, as a pair of backticks; only an absent one drops the
  // `rule` part.
  e.rule = "";
  EXPECT_EQ(e.to_string(), "/h/p.yaml: rule ``: cannot read policy file: x");
}

}  // namespace
}  // namespace kestrove_core::policy::loader
