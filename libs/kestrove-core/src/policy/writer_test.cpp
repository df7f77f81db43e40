/*
 * Checks that written policies have the expected layout and read back as the same record. Most
 * tests go through `written`, which turns a record into text, and then parse that text again and
 * compare. Fixed documents pin key order, quoting and number format, one test runs the written
 * text through the loader, and `RandomPolicy` builds many records from awkward strings for the
 * round trip.
 */
#include "kestrove_core/policy/writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::policy::writer {
namespace {

using namespace schema;

// A writer error is recorded as a failure and gives an empty text, so the calling test carries on
// to its own checks.
std::string written(const PolicyFile& f) {
  auto text = to_yaml(f);
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : "";
}

PolicyFile reread(std::string_view text) {
  auto f = read_policy_file(text);
  // Adds the YAML itself to the failure message, since the error's line and column mean little
  // without it.
  EXPECT_TRUE(f) << f.error().to_string() << "\n" << text;
  return f ? *f : PolicyFile{};
}

TEST(PolicyWriter, Layout) {
  // Each key but `version` holds its default or an empty value, and all of them drop out of the
  // output.
  EXPECT_EQ(written(*read_policy_file(
                "version: 1\nallow_override_critical: false\ndefaults: {}\nrules: []\ndisable: "
                "[]\n")),
            "version: 1\n");

  // The keys are shuffled on purpose; the expected text below has them in the writer's own order.
  PolicyFile f = *read_policy_file(R"(
# a comment that does not survive
disable: [old.rule]
version: 1
allow_override_critical: true
defaults:
  ask_threshold: 1
  on_timeout: ask
rules:
  - match:
      outside_workspace: false
      program: git
      any:
        - pipeline: [{raw_any: ["true", "123", "a: b", "#x", "~"]}]
      mcp: {arg: /p}
      access: []
    id: a.b
    severity: high
    decision: allow
    description: "two\nlines"
  - {id: c, severity: low, decision: deny, match: {}, agent_message: "Blocked. Ask ünïcode.\n"}
)");
  // Texts that YAML would take for a boolean, a number, a map, a comment or null are quoted. A
  // text with line breaks becomes a block: `|-` when it has no final line feed, `|` when it ends
  // with one. The threshold given as 1 returns as 1.0, and the empty `access` list and the false
  // flag survive.
  EXPECT_EQ(written(f), R"(version: 1
allow_override_critical: true
defaults:
  on_timeout: ask
  ask_threshold: 1.0
rules:
- id: a.b
  description: |-
    two
    lines
  severity: high
  decision: allow
  match:
    any:
    - pipeline:
      - raw_any:
        - 'true'
        - '123'
        - 'a: b'
        - '#x'
        - '~'
    access: []
    program:
    - git
    outside_workspace: false
    mcp:
      arg: /p
- id: c
  severity: low
  decision: deny
  match: {}
  agent_message: |
    Blocked. Ask ünïcode.
disable:
- old.rule
)");
  EXPECT_EQ(reread(written(f)), f);
}

TEST(PolicyWriter, ThresholdsAndLongLines) {
  PolicyFile f;
  f.version = 1;
  f.defaults.ask_threshold = RiskScore::make(0.7).value();
  // The largest 64-bit unsigned value, which a detour through a signed integer or a double would
  // change.
  f.defaults.ask_timeout_seconds = 18446744073709551615u;
  Rule r;
  r.id = "long";
  // A line of 601 characters with a single space must stay on one line; the search below includes
  // the line feed and would fail if the text were folded at that space.
  r.description = std::string(300, 'x') + " " + std::string(300, 'y');
  r.match.raw_any = std::vector<std::string>{"*"};
  f.rules.push_back(r);
  std::string text = written(f);
  EXPECT_NE(text.find("  ask_threshold: 0.7\n"), std::string::npos);
  EXPECT_NE(text.find("  ask_timeout_seconds: 18446744073709551615\n"), std::string::npos);
  EXPECT_NE(text.find("  description: " + *r.description + "\n"), std::string::npos);
  EXPECT_EQ(reread(text), f);
}

TEST(PolicyWriter, WrittenAlwaysAllowRuleValidates) {
  auto base = read_policy_file(
      "version: 1\nrules:\n  - {id: user.allow_curl, severity: info, "
      "decision: allow, match: {program: curl, args_all: [-s]}}\n");
  ASSERT_TRUE(base);
  std::string text = written(*base);
  // `parse_source` takes the text the way a user policy is loaded, so this covers more than the
  // plain reader does, and the parsed document must still equal the record that was written.
  auto parsed =
      loader::parse_source(loader::Source::make(loader::Layer::User, "policy.yaml", text));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->document, *base);
}

// Random records, with texts that YAML would otherwise read as something else or mangle.
class RandomPolicy {
 public:
  // All choices are drawn from one generator, so the same seed repeats the same run, and an added
  // or moved draw changes every record after it.
  explicit RandomPolicy(std::uint32_t seed) : rng_(seed) {}

  PolicyFile file() {
    PolicyFile f;
    f.version = static_cast<std::uint32_t>(rng_());
    f.allow_override_critical = coin();
    if (coin()) f.defaults.unmatched = outcome();
    // A set timeout is 0 about one time in four; the others stay within 32 bits, as that is all
    // the generator yields per draw. Larger values are left to the test above.
    if (coin()) f.defaults.ask_timeout_seconds = rng_() % 4 == 0 ? 0 : rng_();
    if (coin()) f.defaults.on_timeout = outcome();
    if (coin()) f.defaults.on_no_ui = outcome();
    if (coin()) f.defaults.ask_threshold = threshold();
    // `pick` runs once, in the loop's initializer, so this adds 0 to 3 rules.
    for (int i = pick(4); i > 0; --i) f.rules.push_back(rule());
    for (int i = pick(3); i > 0; --i) f.disable.push_back(text());
    return f;
  }

 private:
  bool coin() { return rng_() % 2 == 0; }
  // Returns 0 to n - 1, so n must be above zero. Calls that cast the result to an enum pass the
  // number of its values and have to change along with the enum.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  Outcome outcome() { return static_cast<Outcome>(pick(3)); }
  RiskScore threshold() {
    // The fixed scores include both ends of the range, a tiny value and one that needs 17 digits
    // to read back exactly.
    const double fixed[] = {0.0, 1.0, 0.7, 0.1, 1e-300, 0.30000000000000004};
    if (coin()) return RiskScore::make(fixed[pick(6)]).value();
    return RiskScore::make(std::uniform_real_distribution<double>(0, 1)(rng_)).value();
  }

  std::string text() {
    static const char* const pieces[] = {
        "true", "123",  "~",     ": ",   "#",    "'",    "\"",     "\n",     "é",      "日本",
        " ",    "-",    "- ",    "[a]",  "{",    "*x",   "&a",     "!t",     "%",      "@",
        "`",    "null", "1.5e3", "0x1F", ".inf", "---",  "...",    "\t",     "\r",     "\\",
        "a",    "b c",  "  ",    "?",    "|",    ">",    "\u2028", "\u0085", "\u00a0", "NO",
        "yes",  "0o7",  "+1",    ".5",   ",",    "\x7f", "\x01"};
    std::string out;
    // Joins up to four pieces, so meanings also arise across the joins: "-" and "123" make "-123",
    // which would read as a number if left unquoted. The count comes from the array, so a new
    // piece needs no other change.
    for (int i = pick(5); i > 0; --i) out += pieces[pick(sizeof pieces / sizeof *pieces)];
    return out;
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int i = pick(4); i > 0; --i) out.push_back(text());
    return out;
  }

  // Nesting stops at depth 2: a rule's match is depth 0, its children 1 and their children 2,
  // where `any` and `pipeline` stay unset. The lists are set before the loop, so that a set but
  // empty list also occurs.
  Match match(int depth) {
    Match m;
    if (depth < 2 && pick(4) == 0) {
      m.any.emplace();
      for (int i = pick(3); i > 0; --i) m.any->push_back(match(depth + 1));
    }
    if (pick(3) == 0) {
      m.access.emplace();
      for (int i = pick(4); i > 0; --i) m.access->push_back(static_cast<Access>(pick(6)));
    }
    for (auto* list :
         {&m.paths, &m.except_paths, &m.program, &m.args_any, &m.args_all, &m.raw_any, &m.flags}) {
      if (pick(3) == 0) *list = texts();
    }
    if (depth < 2 && pick(4) == 0) {
      m.pipeline.emplace();
      for (int i = pick(3); i > 0; --i) m.pipeline->push_back(match(depth + 1));
    }
    // Braces evaluate their items from left to right, so the two draws have a fixed order.
    if (pick(4) == 0) m.dataflow = Dataflow{text(), text()};
    for (auto* flag : {&m.network_sink, &m.secret_content, &m.outside_workspace, &m.recursive,
                       &m.dynamic_code, &m.unknown_target, &m.block_device, &m.system_program}) {
      // Covers all three states: unset, true and false.
      if (pick(3) == 0) *flag = coin();
    }
    // When all three coins fail, `mcp` is set but has no members, which must not read back as
    // unset.
    if (pick(4) == 0) {
      m.mcp.emplace();
      if (coin()) m.mcp->server = text();
      if (coin()) m.mcp->tool = text();
      if (coin()) m.mcp->arg = text();
    }
    if (pick(4) == 0) {
      m.agent.emplace();
      for (int i = pick(3); i > 0; --i) m.agent->push_back(static_cast<AgentKind>(pick(5)));
    }
    return m;
  }

  Rule rule() {
    Rule r;
    r.id = text();
    if (coin()) r.description = text();
    r.severity = static_cast<Severity>(pick(5));
    r.decision = outcome();
    r.match = match(0);
    if (coin()) r.agent_message = text();
    return r;
  }

  std::mt19937 rng_;
};

TEST(PolicyWriter, RandomRecordsReadBackEqual) {
  RandomPolicy random(20261216);
  for (int i = 0; i < 400; ++i) {
    PolicyFile f = random.file();
    // If writing fails, the text is empty and the read below fails as well, which ends the test.
    // ASSERT stops at the first bad record and prints its YAML, so 400 rounds do not bury it.
    std::string text = written(f);
    auto back = read_policy_file(text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
    ASSERT_EQ(*back, f) << text;
  }
}

}  // namespace
}  // namespace kestrove_core::policy::writer
