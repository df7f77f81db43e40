/*
 * Checks the merge rules from the outside: YAML texts are stacked on a small embedded policy, run
 * through load_sources, and the outcome is flattened to a string that a table of cases compares.
 * Because real text goes in, the expected strings also pin line numbers, error kinds and full
 * messages. Two further tests look at merged defaults, source counts and the merge of nothing, and
 * the last one calls is_downgrade directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::policy::loader {
namespace {

// Two critical rules, one already at deny and one at ask, so that a critical rule can be both
// weakened and raised; `high` and `low` are the non-critical ones that cases disable or redefine.
const char* kBase = R"(version: 1
rules:
  - id: crit
    severity: critical
    decision: deny
    match: {paths: [a]}
  - id: crit.ask
    severity: critical
    decision: ask
    match: {raw_any: [x]}
  - id: high
    severity: high
    decision: ask
    match: {paths: [b]}
  - id: low
    severity: low
    decision: ask
    match: {paths: [c]}
)";

// One document to put on top of kBase, in the order given.
struct Layered {
  Layer layer;
  std::string text;
};

// The merged rules as "id@layer" joined by spaces, then " | disabled:" and "id@layer" of
// each disabled record; or "kind|line|rule|message" of the error.
std::string merged(std::vector<Layered> layers) {
  // The embedded base comes first in every case, since later layers need rules to disable or
  // redefine.
  std::vector<Source> sources{Source::make(Layer::Embedded, "base", kBase)};
  for (const Layered& l : layers) {
    // The source name is made from the layer, which is why a user's record reads
    // `high@user(user.yaml)`.
    sources.push_back(Source::make(l.layer, std::string(name(l.layer)) + ".yaml", l.text));
  }
  auto policy = load_sources(sources);
  if (!policy) {
    const PolicyError& e = policy.error();
    // The kind is printed as its number, so reordering PolicyErrorKind breaks the expected
    // strings: 2 is Validation, 4 UnknownDisable and 5 CriticalRule. A dash stands for a missing
    // line or rule.
    return std::to_string(static_cast<int>(e.kind)) + "|" +
           (e.line ? std::to_string(*e.line) : "-") + "|" + e.rule.value_or("-") + "|" + e.message;
  }
  std::string out;
  for (const PolicyRule& r : policy->rules) {
    out += (out.empty() ? "" : " ") + r.rule.id + "@" + std::string(name(r.layer));
  }
  out += " | disabled:";
  for (const DisabledRule& d : policy->disabled) {
    out += " " + d.id + "@" + std::string(name(d.layer)) + "(" + d.source + ")";
  }
  return out;
}

// Writes one list item for a `rules:` key. `match` must be a YAML flow mapping, as it stays on one
// line; `extra` must bring its own four-space indent and final newline, or it will not belong to
// the rule.
std::string rule(std::string_view id, std::string_view severity, std::string_view decision,
                 std::string_view match, std::string_view extra = "") {
  return "  - id: " + std::string(id) + "\n    severity: " + std::string(severity) +
         "\n    decision: " + std::string(decision) + "\n    match: " + std::string(match) + "\n" +
         std::string(extra);
}

// The base rules in the order they are defined. The order matters to the comparison: a redefined
// rule keeps its place, while a new or returning one goes to the end.
const std::string kAll = "crit@embedded crit.ask@embedded high@embedded low@embedded";

TEST(Merge, DisableAndRedefine) {
  struct Case {
    const char* name;
    std::vector<Layered> layers;
    std::string expected;
  };
  const std::string v = "version: 1\n";
  const Case cases[] = {
      {"embedded alone", {}, kAll + " | disabled:"},
      {"user disables a non-critical rule",
       {{Layer::User, v + "disable: [high]\n"}},
       "crit@embedded crit.ask@embedded low@embedded | disabled: high@user(user.yaml)"},
      {"project disables what the user disabled",
       {{Layer::User, v + "disable: [high]\n"}, {Layer::Project, v + "disable: [high]\n"}},
       "crit@embedded crit.ask@embedded low@embedded | disabled: high@user(user.yaml)"},
      {"project brings a disabled rule back at the end",
       {{Layer::User, v + "disable: [high, low]\n"},
        {Layer::Project, v + "rules:\n" + rule("high", "low", "allow", "{paths: [z]}")}},
       "crit@embedded crit.ask@embedded high@project | disabled: low@user(user.yaml)"},
      {"disable of an unknown id",
       {{Layer::User, v + "# nope\ndisable:\n  - low\n  - nope\n"}},
       "4|5|nope|`disable` names a rule no earlier policy layer defines"},
      {"user disables a critical rule",
       {{Layer::User, v + "disable: [crit]\n"}},
       "5|2|crit|disabling a critical rule is not allowed here; set `allow_override_critical: "
       "true` in this file to permit it"},
      {"user with permission disables a critical rule",
       {{Layer::User, v + "allow_override_critical: true\ndisable: [crit]\n"}},
       "crit.ask@embedded high@embedded low@embedded | disabled: crit@user(user.yaml)"},
      {"project disables a critical rule despite the user's permission",
       {{Layer::User, v + "allow_override_critical: true\n"},
        {Layer::Project, v + "disable: [crit]\n"}},
       "5|2|crit|disabling a critical rule is not allowed here; project files can never do this; "
       "the user can edit ~/.config/tessiva/kestrove/policy.yaml"},
      {"user raises a critical rule's decision with the same match",
       {{Layer::User, v + "rules:\n" + rule("crit.ask", "critical", "deny", "{raw_any: [x]}")}},
       "crit@embedded crit.ask@user high@embedded low@embedded | disabled:"},
      {"user changes only the texts of a critical rule",
       {{Layer::User, v + "rules:\n" +
                          rule("crit", "critical", "deny", "{paths: [a]}",
                               "    description: new\n    agent_message: new\n")}},
       "crit@user crit.ask@embedded high@embedded low@embedded | disabled:"},
      {"user widens a critical rule's match",
       {{Layer::User, v + "\nrules:\n" + rule("crit", "critical", "deny", "{paths: [a, b]}")}},
       "5|4|crit|weakening a critical rule is not allowed here; set `allow_override_critical: "
       "true` in this file to permit it"},
      {"user lowers a critical rule's severity",
       {{Layer::User, v + "rules:\n" + rule("crit", "high", "deny", "{paths: [a]}")}},
       "5|3|crit|weakening a critical rule is not allowed here; set `allow_override_critical: "
       "true` in this file to permit it"},
      {"once made non-critical by the user, the project may change it",
       {{Layer::User, v + "allow_override_critical: true\nrules:\n" +
                          rule("crit", "high", "deny", "{paths: [a]}")},
        {Layer::Project, v + "rules:\n" + rule("crit", "low", "allow", "{paths: [q]}")}},
       "crit@project crit.ask@embedded high@embedded low@embedded | disabled:"},
      {"user allows a non-critical rule",
       {{Layer::User, v + "rules:\n" + rule("high", "info", "allow", "{paths: [other]}")}},
       "crit@embedded crit.ask@embedded high@user low@embedded | disabled:"},
      {"remote adds a deny rule",
       {{Layer::Remote, v + "rules:\n" + rule("new", "high", "deny", "{paths: [n]}")}},
       kAll + " new@remote | disabled:"},
      {"remote allow under a new id",
       {{Layer::Remote, v + "rules:\n" + rule("new", "high", "allow", "{paths: [n]}")}},
       "2|-|new|remote rules may only add protection; `decision: allow` is not allowed"},
      {"remote raises a rule with the identical match",
       {{Layer::Remote, v + "rules:\n" + rule("high", "critical", "deny", "{paths: [b]}")}},
       "crit@embedded crit.ask@embedded high@remote low@embedded | disabled:"},
      {"remote changes a match",
       {{Layer::Remote, v + "rules:\n" + rule("low", "low", "ask", "{paths: [c, d]}")}},
       "2|-|low|remote rules may only add protection; a redefinition cannot weaken a rule"},
      {"remote lowers a severity",
       {{Layer::Remote, v + "rules:\n" + rule("high", "medium", "deny", "{paths: [b]}")}},
       "2|-|high|remote rules may only add protection; a redefinition cannot weaken a rule"},
      {"remote with an empty defaults mapping",
       {{Layer::Remote, v + "defaults: {}\n"}},
       kAll + " | disabled:"},
      {"remote changing a default",
       {{Layer::Remote, v + "defaults: {ask_timeout_seconds: 5}\n"}},
       "2|-|-|remote rules may only add protection; `defaults` cannot be changed"},
      {"remote with disable entries and defaults",
       {{Layer::Remote, v + "defaults: {unmatched: deny}\ndisable: [low, high]\n"}},
       "2|-|low|remote rules may only add protection; `disable` is not allowed"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the name tells
  // which case it was.
  for (const Case& c : cases) EXPECT_EQ(merged(c.layers), c.expected) << c.name;
}

// Three layers touch different keys, showing that defaults are merged key by key and not replaced
// as a block.
TEST(Merge, DefaultsLayerByLayerAndSourceCounts) {
  std::vector<Source> sources{
      Source::make(Layer::Embedded, "base", kBase),
      Source::make(Layer::User, "u",
                   "version: 1\ndefaults: {ask_timeout_seconds: 5, unmatched: ask}\n"
                   "rules:\n" +
                       rule("low", "low", "deny", "{paths: [c]}") +
                       rule("extra", "low", "deny", "{paths: [e]}") + "disable: [high]\n"),
      Source::make(Layer::Project, "p", "version: 1\ndefaults: {unmatched: deny}\n")};
  auto policy = load_sources(sources);
  // Stops here on an error, since the lines below dereference the policy.
  ASSERT_TRUE(policy) << policy.error().to_string();
  // The user set ask and the project, coming later, deny.
  EXPECT_EQ(policy->defaults.unmatched, schema::Outcome::Deny);
  // The project says nothing about the timeout, so the user's 5 stays.
  EXPECT_EQ(policy->defaults.ask_timeout_seconds, 5u);
  // No layer sets this key or the threshold; both show the built-in values.
  EXPECT_EQ(policy->defaults.on_timeout, schema::Outcome::Deny);
  EXPECT_EQ(policy->defaults.ask_threshold.value(), 0.7);
  ASSERT_EQ(policy->sources.size(), 3u);
  EXPECT_EQ(policy->sources[0], (LoadedSource{Layer::Embedded, "base", 4}));
  // Two counts the rules written in the user's document, the redefinition of `low` included,
  // although only `extra` made the merged list longer.
  EXPECT_EQ(policy->sources[1], (LoadedSource{Layer::User, "u", 2}));
  EXPECT_EQ(policy->sources[2], (LoadedSource{Layer::Project, "p", 0}));
  ASSERT_NE(policy->rule("low"), nullptr);
  EXPECT_EQ(policy->rule("low")->layer, Layer::User);
  EXPECT_EQ(policy->rule("low")->rule.decision, schema::Outcome::Deny);
  // A disabled rule is gone from the lookup, not merely marked.
  EXPECT_EQ(policy->rule("high"), nullptr);
}

// With an empty span the loop never runs, so the result equals a default-built Policy, with its 30
// second timeout.
TEST(Merge, NoSourcesGiveTheEmptyPolicy) {
  auto policy = merge({});
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, Policy{});
  EXPECT_EQ(policy->defaults.ask_timeout_seconds, 30u);
}

// Each variant starts from a copy of `old` and changes one aspect, so a failure points to the
// comparison at fault; `raised` moves both decision and severity up.
TEST(Merge, DowngradeTest) {
  schema::Rule old;
  old.severity = schema::Severity::High;
  old.decision = schema::Outcome::Ask;
  old.match.paths = std::vector<std::string>{"a"};
  schema::Rule same = old;
  // Texts are not part of the comparison.
  same.description = "new words";
  EXPECT_FALSE(is_downgrade(old, same));
  schema::Rule raised = old;
  raised.decision = schema::Outcome::Deny;
  raised.severity = schema::Severity::Critical;
  EXPECT_FALSE(is_downgrade(old, raised));
  schema::Rule lower = old;
  lower.decision = schema::Outcome::Allow;
  EXPECT_TRUE(is_downgrade(old, lower));
  // Back to the original first, or the lowered decision from above would decide the result.
  lower = old;
  lower.severity = schema::Severity::Medium;
  EXPECT_TRUE(is_downgrade(old, lower));
  // An added exception shrinks what the rule covers while severity and decision stay equal.
  schema::Rule narrowed = old;
  narrowed.match.except_paths = std::vector<std::string>{"a/b"};
  EXPECT_TRUE(is_downgrade(old, narrowed));
  // A condition set to false is not the same match as one left unset.
  schema::Rule flagged = old;
  flagged.match.network_sink = false;
  EXPECT_TRUE(is_downgrade(old, flagged));
}

}  // namespace
}  // namespace kestrove_core::policy::loader
