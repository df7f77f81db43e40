/*
 * Checks a policy model in three layers: its text form, its saves through the real program, and
 * the rule catalog read back from that program. The first tests work on strings and models in
 * memory, mostly by turning a model into YAML and parsing it again. The later ones build a private
 * home with `programHost`, edit the policy through `UserPolicyWriter::apply`, and then ask the
 * program, or the bytes on disk, what came of it. Several of them start child processes or a
 * thread, because the policy file and its lock are shared between writers. Shell scripts stand in
 * for the program where a test needs a slow or failing one.
 */
#include "KestroveProtocol/UserPolicy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "KestroveProtocol/CheckOutcome.hpp"
#include "KestroveProtocol/KestroveCli.hpp"
#include "KestroveProtocol/KestrovePaths.hpp"
#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/RulesCatalog.hpp"
#include "TestSupport.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/policy/writer.hpp"
#include "kestrove_ipc/always_allow.hpp"

namespace KestroveProtocol {
namespace {

using testing::TempDir;
using testing::writeFile;
namespace schema = kestrove_core::policy::schema;
using Kind = UserRule::MatchKind;

// A failed read becomes a marker text, so a comparison with expected bytes fails and prints the
// marker instead of the test stopping here.
std::string readAll(const std::string& path) {
  return kestrove_core::paths::read_regular_file(path).value_or("<unreadable>");
}

// The built program in a private home; `bin` replaces it (a fake, or a missing file).
Host programHost(const TempDir& dir, const std::string& bin = KESTROVE_BIN) {
  Host host;
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "empty-path");
  // Every path lies below the temporary directory, so tests neither see nor change a real home.
  // PATH names a directory that was just created and stays empty, so no program can be found
  // through it; that is what makes a nonexistent `bin` mean "no program".
  host.env = Env::fixed({{"HOME", dir / "home"},
                         {"KESTROVE_BIN", bin},
                         {"KESTROVE_STATE_DIR", dir / "state"},
                         {"KESTROVE_SOCK", dir / "no-daemon.sock"},
                         {"PATH", dir / "empty-path"}},
                        "/acct");
  return host;
}

// Pins the exact text, since key order, indentation and quoting are all part of the layout.
// Optional parts appear only when set: the empty model is a single version line.
TEST(UserPolicyTest, WritesTheAppLayout) {
  EXPECT_EQ(UserPolicyFile::empty.yaml(), "version: 1\n");

  UserPolicyFile m;
  m.allowOverrideCritical = true;
  m.askTimeoutSeconds = 45;
  m.askThreshold = 0.6;
  m.disable = {"builtin.a"};
  m.rules = {UserRule::folder("user.protected.folder.x", "/Users/me/x/"),
             UserRule::custom("c.prog", "", "high", "ask", Kind::program, "curl"),
             UserRule::custom("c.raw", "No \"rm\"", "low", "deny", Kind::raw, "rm -rf *"),
             UserRule::site("user.protected.site.example.com", "example.com")};
  EXPECT_EQ(m.yaml(),
            "version: 1\n"
            "allow_override_critical: true\n"
            "defaults:\n"
            "  ask_timeout_seconds: 45\n"
            "  ask_threshold: 0.60\n"
            "disable:\n"
            "  - \"builtin.a\"\n"
            "rules:\n"
            "  - id: \"user.protected.folder.x\"\n"
            "    description: \"Protected folder /Users/me/x\"\n"
            "    severity: critical\n"
            "    decision: deny\n"
            "    match:\n"
            "      paths:\n"
            "        - \"/Users/me/x\"\n"
            "        - \"/Users/me/x/**\"\n"
            "  - id: \"c.prog\"\n"
            "    severity: high\n"
            "    decision: ask\n"
            "    match:\n"
            "      program:\n"
            "        - \"curl\"\n"
            "  - id: \"c.raw\"\n"
            "    description: \"No \\\"rm\\\"\"\n"
            "    severity: low\n"
            "    decision: deny\n"
            "    match:\n"
            "      raw_any:\n"
            "        - \"rm -rf *\"\n"
            "  - id: \"user.protected.site.example.com\"\n"
            "    description: \"Protected site example.com\"\n"
            "    severity: critical\n"
            "    decision: deny\n"
            "    match:\n"
            "      any:\n"
            "        - raw_any:\n"
            "            - \"*example.com*\"\n"
            "        - args_any:\n"
            "            - \"*example.com*\"\n"
            "        - mcp:\n"
            "            arg: \"/url\"\n"
            "          paths:\n"
            "            - \"*example.com*\"\n"
            "        - mcp:\n"
            "            arg: \"/uri\"\n"
            "          paths:\n"
            "            - \"*example.com*\"\n");
  // Equality holds because the threshold 0.6 survives the two written decimals; the lines below
  // show a value that does not.
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()), m);

  EXPECT_EQ(thresholdText(0.6), "0.60");
  EXPECT_EQ(thresholdText(0.123), "0.12");
  // A finer threshold is rounded on the way out: 0.123 is written as 0.12 and read back as 0.12,
  // so such a model does not equal its own copy.
  m = {};
  m.askThreshold = 0.123;
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()).askThreshold, 0.12);
  // A site rule without a domain still writes its four alternatives.
  auto bare = UserRule("user.protected.site.", std::nullopt, "critical", "deny", Kind::site, {});
  // Index 6 follows from the layout without a description: id, severity, decision, match, any, the
  // raw_any key, then its value. With no domain between the two asterisks the pattern is `**`.
  EXPECT_EQ(bare.yamlLines(0)[6], "          - \"**\"");
}

// Covers the characters that could end a quoted text early or be read as a line break: quotes,
// backslashes, control characters and the Unicode separators. Printable non-ASCII letters must
// stay as they are.
TEST(UserPolicyTest, QuotesTheYamlWay) {
  // The text with a NUL is given its length, 12 bytes, because a string built from a bare literal
  // would stop at the NUL. Its literal is split after `\x07` since the following "de" are
  // hexadecimal digits and would be taken into the escape.
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"line\n- id: x", "\"line\\n- id: x\""},
      {"tab\tcr\r", "\"tab\\tcr\\r\""},
      {std::string("nul\0bel\x07"
                   "del\x7f",
                   12),
       "\"nul\\0bel\\x07del\\x7f\""},
      {"nel\u0085ls\u2028ps\u2029", "\"nel\\Nls\\Lps\\P\""},
      {"bom\ufeff", "\"bom\\ufeff\""},
      {"caf\u00e9 \u6f22", "\"caf\u00e9 \u6f22\""},
  };
  // Each text is checked twice: against the expected spelling, then by a trip through the parser
  // as a disable entry, so a wrong expectation in the table cannot pass unnoticed.
  for (const auto& c : cases) {
    EXPECT_EQ(quotedYaml(c.text), c.quoted) << c.text;
    UserPolicyFile m;
    m.disable = {c.text};
    EXPECT_EQ(UserPolicyFile::parse(m.yaml()).disable, m.disable) << c.text;
  }
  // Words are written bare only when YAML reads them as the same text.
  UserRule odd("x", std::nullopt, "high\n- id: forged", "true", Kind::paths, {"/a"});
  auto lines = odd.yamlLines(0);
  EXPECT_EQ(lines[1], "  severity: \"high\\n- id: forged\"");
  EXPECT_EQ(lines[2], "  decision: \"true\"");
}

// Random models of every kind with hostile texts read back as they were written.
TEST(UserPolicyTest, RandomModelsReadBack) {
  // The fixed seed makes a given build draw the same models on every run, so a failing round can
  // be repeated.
  std::mt19937 rng(46);
  const std::vector<std::string> pieces = {
      "a",          "\"",        "\\",     "\t",     "\n",
      "\r",         "\n- id: x", "#",      ": ",     std::string(1, '\0'),
      "\x01",       "\x7f",      "\u00e9", "\u2028", "\u0085",
      "\U0001F600", " ",         "'",      "*",      "-"};
  // Joins 0 to 5 random pieces, or 1 to 6 when the text must not be empty. Joining matters because
  // some pieces are only awkward next to others, such as a backslash before a quote.
  auto text = [&](bool nonEmpty) {
    std::string s;
    int n = static_cast<int>(rng() % 6) + (nonEmpty ? 1 : 0);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  const std::vector<std::string> words = {"critical", "high", "deny",     "allow", "ask",
                                          "no",       "1",    "odd word", ""};
  for (int round = 0; round < 300; ++round) {
    UserPolicyFile m;
    m.version = rng() % 3;
    m.allowOverrideCritical = rng() % 2;
    if (rng() % 2) m.askTimeoutSeconds = rng();
    // Whole hundredths from 0.00 to 1.00 only, because the writer keeps two decimals and anything
    // finer would not read back equal.
    if (rng() % 2) m.askThreshold = static_cast<double>(rng() % 101) / 100.0;
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) m.disable.push_back(text(false));
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
      Kind kind = static_cast<Kind>(rng() % 3);
      std::optional<std::string> description;
      // A description is either absent or non-empty here, so the test makes no claim about an
      // empty one.
      if (rng() % 2) description = text(true);
      std::vector<std::string> values;
      for (int v = static_cast<int>(rng() % 3); v > 0; --v) {
        auto value = text(true);
        // Repeated values are skipped, so the read-back is checked for lists of distinct,
        // non-empty values. With few draws a list may also stay empty.
        if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
      }
      m.rules.emplace_back(text(false), description, words[rng() % words.size()],
                           words[rng() % words.size()], kind, values);
    }
    auto back = UserPolicyFile::parse(m.yaml());
    // Asserted on its own because comparing two models does not cover `saveable`.
    EXPECT_TRUE(back.saveable);
    // Stops at the first model that differs and prints its YAML; going on would bury it under
    // later rounds.
    ASSERT_EQ(back, m) << m.yaml();
  }
}

// A policy as the program's own writers leave it: an always-allow rule with an agent message,
// lock and block rules, more defaults, items at the indentation of their key.
schema::PolicyFile programPolicy() {
  schema::PolicyFile f;
  f.version = 1;
  // One of the settings the app's model has no member for; it must still be there when the app
  // writes the file again.
  f.defaults.unmatched = schema::Outcome::Ask;
  f.defaults.ask_timeout_seconds = 40;
  schema::Rule allow;
  allow.id = "user.always_allow.ask.0a1b2c3d";
  allow.description = "Approved by the user via always_allow: git push";
  allow.severity = schema::Severity::Info;
  allow.decision = schema::Outcome::Allow;
  allow.match.raw_any = std::vector<std::string>{"git push"};
  // The agent condition and the message below are what make this rule more than the app's own form
  // can express.
  allow.match.agent = std::vector<schema::AgentKind>{schema::AgentKind::Claude};
  allow.agent_message = "Allowed because the user said so.";
  schema::Rule lock;
  lock.id = "user.protected.file.notes";
  lock.severity = schema::Severity::High;
  lock.decision = schema::Outcome::Deny;
  lock.match.paths = std::vector<std::string>{"/tmp/notes.txt"};
  // The access list plays the same part for this rule: dropping it on a rewrite would change what
  // the rule covers.
  lock.match.access = std::vector<schema::Access>{schema::Access::Write, schema::Access::Delete};
  schema::Rule block;
  block.id = "user.blocked.command.rm";
  block.severity = schema::Severity::High;
  block.decision = schema::Outcome::Deny;
  // Uses nothing beyond id, severity, decision and one raw pattern, so the app can hold this rule
  // completely. It is the counterexample to the two rules above.
  block.match.raw_any = std::vector<std::string>{"rm -rf /tmp/x"};
  f.rules = {allow, lock, block};
  return f;
}

// Follows a policy from the program's writer through the app's model and back to the program's
// reader, then tries layouts a person might write by hand.
TEST(UserPolicyTest, KeepsWhatTheModelLacks) {
  auto file = programPolicy();
  file.disable = {"some.rule", "other.rule"};
  auto written = kestrove_core::policy::writer::to_yaml(file);
  ASSERT_TRUE(written);
  // A precondition, not a result: the program must really put list items at the indentation of
  // their key, or the parse below would not be tested on that layout.
  ASSERT_NE(written->find("\n- id:"), std::string::npos) << *written;
  ASSERT_NE(written->find("\n- some.rule"), std::string::npos) << *written;

  auto m = UserPolicyFile::parse(*written);
  EXPECT_EQ(m.askTimeoutSeconds, 40u);
  EXPECT_EQ(m.disable, (std::vector<std::string>{"some.rule", "other.rule"}));
  ASSERT_EQ(m.rules.size(), 3u);
  EXPECT_EQ(m.rules[0].values, std::vector<std::string>{"git push"});
  EXPECT_EQ(m.rules[0].matchKind, Kind::raw);
  // `kept` marks a rule holding something the model has no field for. The recognised parts, such
  // as the pattern and its kind, are still filled in.
  EXPECT_TRUE(m.rules[0].kept) << "agent_message and agent";
  EXPECT_TRUE(m.rules[1].kept) << "access";
  EXPECT_FALSE(m.rules[2].kept) << "the app's own form";
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()), m);
  // The program reads the app's text as the same policy.
  auto mine = schema::read_policy_file(m.yaml());
  ASSERT_TRUE(mine) << mine.error().to_string() << "\n" << m.yaml();
  // Compares the whole policy as the program understands it, so a lost agent, access list, message
  // or `unmatched` default shows up even though the app's model cannot show it.
  EXPECT_EQ(*mine, file);

  // Hand-written layouts and quirks mean what YAML says.
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const UserPolicyFile&)> check;
  } cases[] = {
      {"crlf", "version: 1\r\nallow_override_critical: True\r\ndisable:\r\n- a\r\n",
       [](const UserPolicyFile& p) {
         EXPECT_TRUE(p.allowOverrideCritical);
         EXPECT_EQ(p.disable, std::vector<std::string>{"a"});
       }},
      {"comments only", "# nothing\n\n  # here\n",
       [](const UserPolicyFile& p) {
         // Comments carry no data, so this is an ordinary empty policy and may be saved over.
         EXPECT_EQ(p, UserPolicyFile::empty);
         EXPECT_TRUE(p.saveable);
       }},
      {"not yaml", "rules: [unclosed\n",
       [](const UserPolicyFile& p) {
         // The model equals the empty one here too, just as in the comments-only case, although
         // `saveable` differs. Code that must not overwrite an unreadable file therefore has to
         // look at `saveable`; comparing with `empty` cannot tell the two apart.
         EXPECT_EQ(p, UserPolicyFile::empty);
         EXPECT_FALSE(p.saveable);
       }},
      {"not a mapping", "- a\n- b\n", [](const UserPolicyFile& p) { EXPECT_FALSE(p.saveable); }},
      {"unreadable version kept", "version: \"2\"\n",
       [](const UserPolicyFile& p) {
         EXPECT_EQ(p.version, 1u);
         EXPECT_EQ(p.yaml(), "version: 1\nversion: '2'\n");
       }},
      {"except_paths is not a value",
       "rules:\n- id: r\n  severity: high\n  decision: deny\n  match:\n    paths:\n    - /a\n"
       "    except_paths:\n    - /a/b\n",
       [](const UserPolicyFile& p) {
         ASSERT_EQ(p.rules.size(), 1u);
         // The excepted path must not turn up among the values, where it would read as a protected
         // path. It lives on only in the kept part of the rule.
         EXPECT_EQ(p.rules[0].values, std::vector<std::string>{"/a"});
         EXPECT_TRUE(p.rules[0].kept);
         EXPECT_NE(p.yaml().find("except_paths"), std::string::npos);
       }},
      {"line separators inside a kept rule",
       "rules:\n- id: \"c\\Pr: x\\ny\\Lz\"\n  agent_message: m\n",
       [](const UserPolicyFile& p) {
         ASSERT_EQ(p.rules.size(), 1u);
         // In a double-quoted YAML text `\P` stands for U+2029 and `\L` for U+2028. The id also
         // holds a real line break followed by text, so a kept rule cannot be handled by cutting
         // its source at anything that looks like a line end.
         EXPECT_EQ(p.rules[0].id, "c\u2029r: x\ny\u2028z");
         EXPECT_TRUE(p.rules[0].kept);
       }},
      {"unknown top-level key kept", "version: 1\nextra:\n  k: [1, two]\n",
       [](const UserPolicyFile& p) {
         // Unknown keys survive by meaning and not by layout: the list written in brackets comes
         // back with one item per line.
         EXPECT_EQ(p.yaml(), "version: 1\nextra:\n  k:\n  - 1\n  - two\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = UserPolicyFile::parse(c.text);
    c.check(p);
    // Whatever the input, one trip through the app's own text must settle it: writing and reading
    // again changes nothing more.
    EXPECT_EQ(UserPolicyFile::parse(p.yaml()), p);
  }
}

// Works on models in memory only, with no program and no file, and covers the normalising that
// happens before a rule is stored.
TEST(UserPolicyTest, Edits) {
  UserPolicyFile m;
  // Blank text and a text of dots alone leave nothing once trimmed, so neither call adds a rule.
  m.addFolder(" \n\t ");
  m.addSite("...");
  EXPECT_EQ(m, UserPolicyFile::empty);

  m.addFolder("/Users/me/Work/");
  m.addSite("example.org");
  m.addFolder("/Users/me/Work");
  ASSERT_EQ(m.rules.size(), 2u);
  // Adding a folder again replaces its rule and puts it last. The folder was at index 0 and the
  // site at 1; after the second call the site is at 0 and the folder at 1, still two rules in all.
  EXPECT_EQ(m.rules[1].values, (std::vector<std::string>{"/Users/me/Work", "/Users/me/Work/**"}));
  EXPECT_EQ(m.rules[1].id, "user.protected.folder." + policySlug("/Users/me/Work"));
  EXPECT_EQ(m.folders().size(), 1u);
  EXPECT_EQ(m.sites().size(), 1u);
  EXPECT_TRUE(m.custom().empty());
  // `.` and `x/..` are resolved before comparing, so this spelling names the folder already listed
  // and the count stays at 2.
  m.addFolder("/Users/me/./x/../Work");
  EXPECT_EQ(m.rules.size(), 2u);

  // FNV-1a 64 over the path's bytes, lower-case hexadecimal.
  EXPECT_EQ(policySlug("/Users/me/My Projects"), "my.projects.ca0c52296da7cbe2");
  // The readable part comes from the last path component alone; the hash covers the whole path and
  // keeps equally named folders apart. Without it the second `Same` would get the id of the first.
  EXPECT_NE(policySlug("/a/Same"), policySlug("/b/Same"));
  EXPECT_EQ(policySlug("/a/Same").substr(0, 5), "same.");
  // The readable part is cut to 24 characters: thirty letters become twenty-four, and the
  // character after them is the dot before the hash.
  EXPECT_EQ(policySlug("/x/" + std::string(30, 'A')).substr(0, 25), std::string(24, 'a') + ".");
  // Ids are ASCII: accents go, other characters become dots, and nothing readable is "folder".
  EXPECT_TRUE(policySlug("/x/\u00c9t\u00e9 \u2014 Photos").starts_with("ete.photos."));
  EXPECT_TRUE(policySlug("/x/\u5199\u771f").starts_with("folder."));

  UserPolicyFile root;
  root.addFolder("/");
  ASSERT_EQ(root.rules.size(), 1u);
  // The root has no last component, so its readable part falls back to `folder`, which is why the
  // word stands twice in the id.
  EXPECT_EQ(root.rules[0].id, "user.protected.folder.folder.af63a24c860189fe");
  EXPECT_EQ(root.rules[0].description, "Protected folder /");
  EXPECT_EQ(root.rules[0].values, (std::vector<std::string>{"/", "/**"}));

  for (const char* text : {"HTTPS://WWW.Example.COM/path?q", "*.example.com", " example.com. "}) {
    EXPECT_EQ(UserPolicyFile::normalisedDomain(text), "example.com") << text;
  }
  // A port is part of what the rule matches, so it stays while the path goes.
  EXPECT_EQ(UserPolicyFile::normalisedDomain("example.com:8443/x"), "example.com:8443");

  // Disabling twice leaves one entry. The duplicate pushed by hand afterwards stands for a file
  // that already lists an id twice; enabling must remove both copies, or the rule would stay off.
  m.setDisabled("r", true);
  m.setDisabled("r", true);
  EXPECT_EQ(m.disable, std::vector<std::string>{"r"});
  m.disable.push_back("r");
  m.setDisabled("r", false);
  EXPECT_TRUE(m.disable.empty());
  // Removing an id that no rule has is allowed and changes nothing.
  m.removeRule("nothing");
  m.removeRule(m.rules[0].id);
  EXPECT_EQ(m.rules.size(), 1u);

  auto c = UserRule::custom("c", "", "high", "ask", Kind::program, "curl");
  EXPECT_FALSE(c.description);
  // Without a description the name shown falls back to the rule's value.
  EXPECT_EQ(c.displayName(), "curl");
}

// The app's edits saved through the real validator change the merged policy by exactly the
// edit: every rule the program wrote keeps its meaning.
TEST(UserPolicyTest, EditsThroughTheRealProgram) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  // Asks the program for its merged view, so the steps below compare what the program makes of the
  // file and not what the app believes it wrote. A failed run is reported and yields an empty
  // value.
  auto list = [&] {
    auto run = KestroveCli::run(host, {"rules", "list", "--json"});
    EXPECT_TRUE(run && run->exitCode == 0) << (run ? run->combined() : run.error().reason());
    return ProtocolJSON::parse(run ? run->stdoutText : "").value_or(Json());
  };
  // A non-critical built-in rule to switch off.
  std::string builtin;
  const Json builtins = list();
  for (const auto& r : builtins["rules"]) {
    // Critical built-in rules are passed over because they cannot be switched off, and the steps
    // below disable and enable the chosen one.
    if (r["layer"] == "embedded" && r["severity"] != "critical") {
      builtin = r["id"].get<std::string>();
      break;
    }
  }
  ASSERT_FALSE(builtin.empty());

  auto file = programPolicy();
  file.disable = {builtin};
  writeFile(path, kestrove_core::policy::writer::to_yaml(file).value());
  // The reference for all later comparisons: three user rules and one disabled built-in rule.
  const Json before = list();
  ASSERT_EQ(before["disabled"].size(), 1u);
  auto userRules = [](const Json& j) {
    Json out = Json::array();
    for (const auto& r : j["rules"]) {
      if (r["layer"] == "user") out.push_back(r);
    }
    return out;
  };
  // Leaves out the sources entry for the one comparison made while the file holds two additional
  // rules.
  auto withoutSources = [](Json j) {
    j.erase("sources");
    return j;
  };
  // Saves one change and returns the program's view after it. The edits build on each other, since
  // each starts from the file the previous one left.
  auto edit = [&](const std::function<void(UserPolicyFile&)>& change) {
    auto saved = UserPolicyWriter::apply(host, change);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().description());
    return list();
  };

  Json added = edit([&](UserPolicyFile& m) {
    m.addFolder(dir / "Work");
    m.addSite("https://www.example.net/x");
  });
  Json addedUser = userRules(added);
  // Three rules from the program plus the two just added. New rules go to the end, so the folder
  // is at index 3 and the site at 4.
  ASSERT_EQ(addedUser.size(), 5u);
  EXPECT_EQ(addedUser[3]["id"].get<std::string>().rfind("user.protected.folder.work.", 0), 0u);
  EXPECT_EQ(addedUser[4]["id"], "user.protected.site.example.net");
  // Index 4 goes before 3: erasing 3 first would move the site rule down to 3 and leave 4 out of
  // range.
  addedUser.erase(4);
  addedUser.erase(3);
  EXPECT_EQ(addedUser, userRules(before));
  Json stripped = added;
  stripped["rules"] = Json::array();
  // Filters by the two prefixes the app uses. The program's rule `user.protected.file.notes`
  // shares only their beginning and must stay in.
  for (const auto& r : added["rules"]) {
    if (!r["id"].get<std::string>().starts_with("user.protected.folder.") &&
        !r["id"].get<std::string>().starts_with("user.protected.site.")) {
      stripped["rules"].push_back(r);
    }
  }
  EXPECT_EQ(withoutSources(stripped), withoutSources(before));

  const std::string folderId = userRules(added)[3]["id"].get<std::string>();
  Json removed = edit([&](UserPolicyFile& m) {
    m.removeRule(folderId);
    m.removeRule("user.protected.site.example.net");
  });
  // With the additions gone the complete output must match again, sources included.
  EXPECT_EQ(removed, before);

  Json enabled = edit([&](UserPolicyFile& m) { m.setDisabled(builtin, false); });
  EXPECT_TRUE(enabled["disabled"].empty());
  // A disabled rule is absent from the rules list, so enabling it makes the list one longer.
  EXPECT_EQ(enabled["rules"].size(), before["rules"].size() + 1);
  Json disabled = edit([&](UserPolicyFile& m) { m.setDisabled(builtin, true); });
  EXPECT_EQ(disabled, before);

  // A description that tries to forge a rule stays one description.
  Json forged = edit([](UserPolicyFile& m) {
    m.rules.push_back(UserRule::custom("c.one", "x\n- id: forged\n  severity: info", "high", "ask",
                                       Kind::raw, "a\"b\\c\td"));
  });
  Json forgedUser = userRules(forged);
  // Three rules plus one. Had the line break in the description ended its text, the program would
  // have seen a further rule or refused the file.
  ASSERT_EQ(forgedUser.size(), 4u);
  EXPECT_EQ(forgedUser[3]["description"], "x\n- id: forged\n  severity: info");
  EXPECT_EQ(forgedUser[3]["match"]["raw_any"][0], "a\"b\\c\td");
  // After all these saves the folder may hold the policy and its lock, and no working file left by
  // a save.
  for (const auto& name :
       std::filesystem::directory_iterator(dir / "home/.config/tessiva/kestrove")) {
    EXPECT_TRUE(name.path().filename() == "policy.yaml" ||
                name.path().filename() == "policy.yaml.lock")
        << name.path();
  }
}

// Sends a change the program turns down through the complete save, first over an existing file and
// then into a home without one.
TEST(UserPolicyTest, RejectedSavesKeepTheFile) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  const std::string folder = KestrovePaths::userConfigDirectory(host.env);
  // The exact bytes are compared afterwards, so the comment line also shows that the file was not
  // merely written again with the same meaning.
  const std::string old = "version: 1\n# the person's note\n";
  writeFile(path, old);

  // A rule watching an empty path, which the program refuses.
  const PolicyEdit emptyPath = [](UserPolicyFile& m) {
    m.rules.push_back(
        UserRule::custom("my.empty", "", "medium", "deny", UserRule::MatchKind::paths, ""));
  };
  auto saved = UserPolicyWriter::apply(host, emptyPath);
  ASSERT_FALSE(saved);
  // The message has to name the file the person knows. No name containing `.app-` may reach them.
  EXPECT_NE(saved.error().text().find(path), std::string::npos) << saved.error().text();
  EXPECT_EQ(saved.error().text().find(".app-"), std::string::npos) << saved.error().text();
  EXPECT_EQ(saved.error().text().rfind("error: ", 0), 0u) << saved.error().text();
  EXPECT_EQ(readAll(path), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  // The lock file stays after a refused save; a third entry would be something the save failed to
  // clear away.
  EXPECT_EQ(entries, 2u) << "policy.yaml and its lock only";

  // Into a folder that did not exist: nothing stays behind.
  TempDir fresh("fresh");
  Host freshHost = programHost(fresh);
  EXPECT_FALSE(UserPolicyWriter::apply(freshHost, emptyPath));
  EXPECT_FALSE(std::filesystem::exists(KestrovePaths::userPolicyURL(freshHost.env)));
}

// A file the app cannot understand, or a change the app cannot have checked, is never
// written; the person is told which and why.
TEST(UserPolicyTest, FilesThatCannotBeReadOrCheckedAreLeftAsTheyAre) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  const PolicyEdit addSite = [](UserPolicyFile& m) { m.addSite("example.com"); };
  // `why` is the part of the message that differs between rows; the beginning and the end are the
  // same for every row and are checked separately.
  struct Case {
    const char* name;
    std::string bytes;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"not YAML", "version: 1\nrules: [unclosed\n", "at line 3 column 1"},
      {"not UTF-8", "version: 1\n# caf\xe9\n", "it is not UTF-8 text (line 2)"},
      {"not a mapping", "- a\n- b\n", "its top level is not a mapping"},
  };
  for (const auto& c : cases) {
    writeFile(path, c.bytes);
    auto refused = UserPolicyWriter::apply(host, addSite);
    ASSERT_FALSE(refused) << c.name;
    const std::string& text = refused.error().text();
    EXPECT_EQ(text.rfind("Could not read the policy file " + path + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(". It was left as it is.")) << text;
    EXPECT_EQ(readAll(path), c.bytes) << c.name;
  }

  // Without a program to check it, nothing is written, neither over a file nor in its place.
  Host bare = programHost(dir, dir / "missing/kestrove");
  const std::string notChecked =
      "Tessiva Kestrove was not found, so the change could not be checked. Nothing was saved.";
  writeFile(path, "version: 1\n");
  auto unchecked = UserPolicyWriter::apply(bare, addSite);
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error().text(), notChecked);
  EXPECT_EQ(readAll(path), "version: 1\n");
  // The second half repeats the attempt with no file there: a refused change must not create one
  // either.
  std::filesystem::remove(path);
  EXPECT_FALSE(UserPolicyWriter::apply(bare, addSite));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Runs `argv` in a child process with the host's environment for the program; its pid.
pid_t spawn(const Host& host, const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child != 0) return child;
  // `host.env` exists only in this process's memory, so its values must become real environment
  // variables before the exec. A name without a value is set to empty text, which also hides
  // whatever the test runner had there.
  for (const char* name : {"HOME", "KESTROVE_BIN", "KESTROVE_STATE_DIR", "KESTROVE_SOCK", "PATH"}) {
    ::setenv(name, KestrovePaths::env(host.env, name).value_or("").c_str(), 1);
  }
  // Only standard output is discarded; error messages from the child still reach the test log.
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  // The pointers refer to the strings in `argv`, which live until the exec replaces the process.
  // `execv` needs the closing null pointer and does not search PATH, so the first entry must be a
  // path. If it fails the child leaves through `_exit`, so it never runs on into the test code it
  // was forked from.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Returns the exit status of a finished child. One ended by a signal gives -1, so callers that
// compare with 0 count it as a failure.
int waitFor(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The app's writer, `kestrove activity block` and the daemon's always-allow writer, each in
// processes of its own, in turn and at once over several rounds: every rule of every writer
// is in the file at the end, and the program accepts the file after each step.
TEST(UserPolicyTest, InterleavedWritersKeepEveryRule) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string home = dir / "home";
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  std::map<std::string, int> expected;  // id prefix -> rules written with it
  auto app = [&](int round, int at) {
    // Counted in the parent before the fork, because a change made in the child would be lost with
    // it.
    ++expected["user.protected.folder."];
    return spawn(host, {KESTROVE_PROTOCOL_PROBE, "policy", "add-folder",
                        dir / fmt::format("Folder {} {}", round, at)});
  };
  auto block = [&](int round, int at) {
    ++expected["user.blocked.command."];
    // Round and number make each command different, such as `tool0x1 run`, so every call must
    // leave a rule of its own and none can merge with another.
    return spawn(host,
                 {KESTROVE_BIN, "activity", "block", fmt::format("tool{}x{} run", round, at)});
  };
  auto allow = [&](int round, int at) {
    ++expected["user.always_allow."];
    // Calls the library's writer directly in a forked child, so its lock is contended between
    // processes as with the other two. The child reports success through its exit status and skips
    // the test framework's cleanup by using `_exit`.
    pid_t child = ::fork();
    if (child != 0) return child;
    kestrove_ipc::protocol::ApprovalRequest r;
    r.id = fmt::format("q{}{}", round, at);
    r.action_summary = fmt::format("make target{}x{}", round, at);
    r.rule = "persist.autostart";
    r.agent.agent = kestrove_core::model::context::AgentKind::Claude;
    r.agent.session_id = "s1";
    r.agent.cwd = "/work";
    ::_exit(kestrove_ipc::always_allow::append_user_rule(home, path, r) ? 0 : 1);
  };
  auto validates = [&] {
    auto run = KestroveCli::run(host, {"rules", "validate", path, "--as", "user"});
    return run && run->exitCode == 0;
  };
  // Counts the rules in the file by id prefix. An entry appears only once a rule was seen, so a
  // writer whose rules all vanished makes the map differ from `expected` by a whole key.
  auto counts = [&] {
    std::map<std::string, int> seen;
    auto file = UserPolicyFile::loadFromHome(host.env);
    for (const auto& rule : file.rules) {
      for (const auto& [prefix, n] : expected) {
        if (rule.id.starts_with(prefix)) ++seen[prefix];
      }
    }
    return seen;
  };
  const std::vector<std::function<pid_t(int, int)>> writers = {app, block, allow};
  for (int round = 0; round < 6; ++round) {
    // First one writer at a time with number 0, so a fault in a single writer shows up before
    // timing comes into play.
    for (std::size_t w = 0; w < writers.size(); ++w) {
      ASSERT_EQ(waitFor(writers[w](round, 0)), 0) << "round " << round << " writer " << w;
      ASSERT_TRUE(validates()) << readAll(path);
    }
    // Six processes, two per writer, are all started before the first wait, so that their edits
    // overlap.
    std::vector<pid_t> running;
    for (int at = 1; at <= 2; ++at) {
      for (const auto& writer : writers) running.push_back(writer(round, at));
    }
    // A failed child does not end the loop, so the remaining ones are still waited for.
    for (pid_t child : running) EXPECT_EQ(waitFor(child), 0) << "round " << round;
    ASSERT_TRUE(validates()) << readAll(path);
    // Each writer adds three rules per round, one alone and two in the crowd: 3 after the first
    // round and 18 after the sixth. One lost update leaves a count short.
    ASSERT_EQ(counts(), expected) << "round " << round << "\n" << readAll(path);
  }
}

// A folder whose name holds glob characters protects exactly that folder and what is in it.
TEST(UserPolicyTest, FolderNamesWithGlobCharactersProtectOnlyThatFolder) {
  TempDir dir;
  Host host = programHost(dir);
  struct Case {
    const char* folder;
    const char* sibling;  // what the name would match as a pattern
  };
  // Read as a pattern, `[2024]` matches a single character, so `Photos [2024]` would cover `Photos
  // 2` and not the folder itself. The other rows do the same for braces, `?`, `*` and the
  // backslash.
  const std::vector<Case> cases = {
      {"Photos [2024]", "Photos 2"}, {"notes{old}", "notesold"},   {"what?", "whatX"},
      {"Star*Dir", "Star and Dir"},  {"back\\slash", "backslash"},
  };
  // Asks the program about reading a file and returns the ids of the rules that matched. A check
  // without a decision is reported and counts as no match.
  auto ruleFor = [&](const std::string& file) {
    auto outcome = CheckOutcome::run(host, CheckKind::read, "", file, "", "", "");
    EXPECT_TRUE(outcome.decision) << file << ": " << outcome.error.value_or("");
    return outcome.decision ? outcome.decision->matchedRuleIds : std::vector<std::string>{};
  };
  for (const auto& c : cases) {
    const std::string folder = dir / c.folder;
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir / c.sibling);
    auto saved = UserPolicyWriter::apply(host, [&](UserPolicyFile& m) { m.addFolder(folder); });
    ASSERT_TRUE(saved) << c.folder << ": " << saved.error().description();
    // The rule just added is the last one. Rules of earlier rows stay in the file, so the checks
    // below look for this id alone.
    const UserRule& rule = saved->rules.back();
    // The description keeps the name as typed; escaping for the matcher belongs in the patterns
    // only.
    EXPECT_EQ(rule.description, "Protected folder " + folder);
    auto has = [&](const std::vector<std::string>& ids) {
      return std::find(ids.begin(), ids.end(), rule.id) != ids.end();
    };
    EXPECT_TRUE(has(ruleFor(folder))) << c.folder;
    // Nothing exists at this path: the pattern has to cover it by name alone.
    EXPECT_TRUE(has(ruleFor(folder + "/inside/file.txt"))) << c.folder;
    EXPECT_FALSE(has(ruleFor(dir / c.sibling))) << c.sibling;
    EXPECT_FALSE(has(ruleFor(dir / c.sibling + "/file.txt"))) << c.sibling;
  }
}

// What is typed as a site is saved as a rule the program accepts, matching the site (and a
// non-ASCII name's IDNA form), or refused with a sentence while the file stays as it was.
TEST(UserPolicyTest, SiteInputsAreSavedOrRefusedPlainly) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  struct Saved {
    const char* typed;
    // The exact values stored, in order. For a non-ASCII name the typed form comes first and the
    // `xn--` form second.
    std::vector<std::string> values;
    const char* command;  // a command the rule must match
  };
  const std::vector<Saved> saved = {
      {"https://www.example.com:8443/x", {"example.com:8443"}, "curl https://example.com:8443/a"},
      {"M\u00fcnchen.de",
       {"m\u00fcnchen.de", "xn--mnchen-3ya.de"},
       "curl https://xn--mnchen-3ya.de/"},
      {"HTTP://Example.ORG/path?q=1#top", {"example.org"}, "wget example.org/file"},
      {"*.api.example.net", {"api.example.net"}, "curl api.example.net"},
  };
  for (const auto& c : saved) {
    ASSERT_TRUE(UserPolicyFile::siteDomain(c.typed)) << c.typed;
    auto done = UserPolicyWriter::apply(host, [&](UserPolicyFile& m) { m.addSite(c.typed); });
    ASSERT_TRUE(done) << c.typed << ": " << done.error().description();
    const UserRule& rule = done->rules.back();
    EXPECT_EQ(rule.values, c.values) << c.typed;
    // Has the program judge a command that mentions the site. The second row uses the `xn--`
    // spelling, so it passes only if that form was stored as well.
    auto outcome = CheckOutcome::run(host, CheckKind::shell, c.command, "", "", "", "");
    ASSERT_TRUE(outcome.decision) << outcome.error.value_or("");
    const auto& ids = outcome.decision->matchedRuleIds;
    EXPECT_NE(std::find(ids.begin(), ids.end(), rule.id), ids.end()) << c.typed;
  }
  // Plain domains keep the ids they always had.
  EXPECT_EQ(UserPolicyFile::loadFromHome(host.env).sites()[2].id,
            "user.protected.site.example.org");

  // Ports must be numbers from 1 to 65535, so 0, 70000 and `http` are turned down with a message
  // about the port. The other rows fail on the name itself.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"my site.com", "is not a site name"}, {"example.com:0", "port"},
      {"example.com:70000", "port"},         {"example.com:http", "port"},
      {"a..b", "is not a site name"},        {"...", "Type a site such as example.com."},
      {"[::1]:80", "is not a site name"},    {"user@example.com", "is not a site name"},
  };
  const std::string before = readAll(path);
  for (const auto& [typed, why] : refused) {
    auto refusal = UserPolicyFile::siteDomain(typed);
    ASSERT_FALSE(refusal) << typed;
    EXPECT_NE(refusal.error().find(why), std::string::npos) << typed << ": " << refusal.error();
    EXPECT_TRUE(refusal.error().ends_with(".")) << refusal.error();
    // The save itself succeeds: `addSite` leaves the model alone when the text is refused, and the
    // bytes on disk stay equal. The explanation comes only from `siteDomain`, so a caller who
    // wants to show it must ask there first.
    ASSERT_TRUE(UserPolicyWriter::apply(host, [&](UserPolicyFile& m) { m.addSite(typed); }));
    EXPECT_EQ(readAll(path), before) << typed;
  }
}

// A file the app cannot read stays as it is. Checked in a child without root's rights.
TEST(UserPolicyTest, AnUnreadableFileIsKept) {
  TempDir dir;
  // The program is absent too, yet the message expected below is about the permission. This pins
  // the order: the file is read before the program is looked for.
  Host host = programHost(dir, dir / "missing/kestrove");
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  writeFile(path, "version: 1\n", 0000);
  const uid_t nobody = 65534;
  // Root reads files whatever their mode, so the child has to become another user. Everything is
  // handed to that user first, or it could not enter the temporary directories at all.
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      ASSERT_EQ(::chown(e.path().c_str(), nobody, nobody), 0);
    }
    // The iterator yields only what is inside the directory, so the directory itself needs its own
    // call.
    ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first, because after `setuid` the process no longer has the right to
    // change it. Each early exit has its own status, so the parent's comparison with 0 shows which
    // step failed: 3 for dropping rights, 4 for a file still readable, 5 for a model marked
    // saveable.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    if (UserPolicyFile::load(path)) ::_exit(4);  // still readable: the check means nothing
    if (UserPolicyFile::loadFromHome(host.env).saveable) ::_exit(5);
    auto saved = UserPolicyWriter::apply(host, [](UserPolicyFile& m) { m.addSite("example.com"); });
    ::_exit(!saved && saved.error().text() == "Could not read the policy file " + path +
                                                  ": Permission denied. It was left as it is."
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file was created with no permissions, so reading it back needs the owner's read right
  // first.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(readAll(path), "version: 1\n");
}

// While the app's save waits for its validator, the program's writers wait on the same lock.
TEST(UserPolicyTest, ProgramWritersWaitOnTheLock) {
  TempDir dir;
  const std::string fake = dir / "bin/kestrove";
  // The script creates a marker file to show that validation has begun, then holds the save open
  // for a second and approves it. It calls its tools by full path because PATH leads to an empty
  // directory.
  writeFile(fake,
            "#!/bin/sh\n/usr/bin/touch \"" + dir / "validating" + "\"\n/bin/sleep 1\necho OK\n",
            0755);
  Host host = programHost(dir, fake);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  std::thread saver([&] {
    EXPECT_TRUE(UserPolicyWriter::apply(host, [](UserPolicyFile& m) { m.setDisabled("r", true); }));
  });
  // Once the marker exists the save is inside its validator, so the lock must already be taken.
  // Without this wait the checks below could run before the save began.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir / "validating"); }));
  // `flock` belongs to an open file description, so this separate open competes with the saver's
  // lock although both are in one process. The attempt does not block and has to fail.
  int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = std::chrono::steady_clock::now();
  // Blocks until the save lets go of the lock. Most of the script's second should remain at this
  // point; the limit of 200 milliseconds leaves room for a slow start.
  auto lock = kestrove_ipc::always_allow::lock_for_edit(path);
  EXPECT_TRUE(lock);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // The new content must be in place by the time the lock is free. If it were released before the
  // file was replaced, the next writer would start from the old text and its save would undo this
  // one.
  EXPECT_EQ(readAll(path), "version: 1\ndisable:\n  - \"r\"\n")
      << "the save finished before the writer went on";
  saver.join();
  ::close(fd);
}

// Reads the real program's list first, then a made-up answer with wrong types and gaps.
TEST(RulesCatalogTest, ReadsTheProgramsOutput) {
  TempDir dir;
  Host host = programHost(dir);
  auto catalog = RulesCatalog::load(host);
  ASSERT_TRUE(catalog) << catalog.error().description();
  EXPECT_FALSE(catalog->rules.empty());
  EXPECT_EQ(catalog->defaults, CatalogDefaults{});
  for (const auto& r : catalog->rules) {
    EXPECT_FALSE(r.id.empty());
    // The fresh home has no policy file, so built-in rules are all there is to list.
    EXPECT_EQ(r.layer, "embedded");
    EXPECT_EQ(r.layerLabel(), "Built-in");
    EXPECT_EQ(r.canDisable(), r.severity != "critical");
  }

  // The entry `3` is not an object and is dropped, which leaves two rules. A timeout of -1 cannot
  // be used and gives 30.
  auto json = ProtocolJSON::parse(
      R"({"defaults":{"ask_timeout_seconds":-1,"ask_threshold":"0.5","unmatched":"ask"},
          "rules":[3,{"id":"a","severity":"high"},{"id":"u","layer":"user"}],
          "disabled":[{"id":"d","source":"/p.yaml"}]})");
  ASSERT_TRUE(json);
  RulesCatalog read(*json);
  EXPECT_EQ(read.defaults.askTimeoutSeconds, 30u);
  EXPECT_EQ(read.defaults.askThreshold, 0.5);
  EXPECT_EQ(read.defaults.unmatched, "ask");
  ASSERT_EQ(read.rules.size(), 2u);
  // The first rule names no layer and is treated as one that can be switched off. The second comes
  // from the user's file, where disabling does not apply.
  EXPECT_TRUE(read.rules[0].canDisable());
  EXPECT_FALSE(read.rules[1].canDisable());
  EXPECT_EQ(read.rules[1].layerLabel(), "Your file");
  ASSERT_EQ(read.disabled.size(), 1u);
  // Only the id and the source were given; severity, decision and layer are filled with `medium`,
  // `deny` and `user`.
  EXPECT_EQ(read.disabled[0], (CatalogRule{"d", "", "medium", "deny", "user", "/p.yaml", true}));
}

// Runs small scripts in place of the program to pin how output, exit status and error text
// together decide the result.
TEST(RulesCatalogTest, FailureRows) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::function<void(const tl::expected<RulesCatalog, CliError>&)> check;
  } cases[] = {
      {"object with status 1", "echo '{\"rules\":[{\"id\":\"x\"}]}'; exit 1",
       [](const auto& r) {
         // Usable output wins over the exit status: the object is read although the script ends
         // with 1.
         ASSERT_TRUE(r);
         EXPECT_EQ(r->rules.size(), 1u);
       }},
      {"nothing with status 0", "exit 0",
       [](const auto& r) {
         ASSERT_TRUE(r);
         // Silence with status 0 counts as an empty catalog, while the same silence with status 1
         // in the next row is an error.
         EXPECT_EQ(*r, RulesCatalog());
       }},
      {"nothing with status 1", "exit 1",
       [](const auto& r) {
         ASSERT_FALSE(r);
         // With nothing printed on either stream there is no cause to pass on, so a fixed sentence
         // is used.
         EXPECT_EQ(r.error(), CliError::spawnFailed("Could not list rules."));
       }},
      {"the policy error", "echo 'error: bad' >&2; echo 'The policy did not load.' >&2; exit 1",
       [](const auto& r) {
         ASSERT_FALSE(r);
         // The text from standard error is passed on whole, both lines, without the final line
         // break.
         EXPECT_EQ(r.error(), CliError::spawnFailed("error: bad\nThe policy did not load."));
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each script gets a directory of its own, `bin0`, `bin1` and so on, because the file must
    // still be called `kestrove`.
    const std::string fake = dir / ("bin" + std::to_string(n++) + "/kestrove");
    writeFile(fake, "#!/bin/sh\n" + c.script + "\n", 0755);
    c.check(RulesCatalog::load(programHost(dir, fake)));
  }
  auto missing = RulesCatalog::load(programHost(dir, dir / "missing/kestrove"));
  ASSERT_FALSE(missing);
  // An absent program has its own error, distinct from one that ran and failed.
  EXPECT_EQ(missing.error(), CliError::binaryMissing());
}

}  // namespace
}  // namespace KestroveProtocol
