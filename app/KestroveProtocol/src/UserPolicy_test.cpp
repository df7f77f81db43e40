#include "KestroveProtocol/UserPolicy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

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

std::string readAll(const std::string& path) {
  return kestrove_core::paths::read_regular_file(path).value_or("<unreadable>");
}

// The built program in a private home; `bin` replaces it (a fake, or a missing file).
Host programHost(const TempDir& dir, const std::string& bin = KESTROVE_BIN) {
  Host host;
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "empty-path");
  host.env = Env::fixed({{"HOME", dir / "home"},
                         {"KESTROVE_BIN", bin},
                         {"KESTROVE_STATE_DIR", dir / "state"},
                         {"KESTROVE_SOCK", dir / "no-daemon.sock"},
                         {"PATH", dir / "empty-path"}},
                        "/acct");
  return host;
}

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
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()), m);

  EXPECT_EQ(thresholdText(0.6), "0.60");
  EXPECT_EQ(thresholdText(0.123), "0.12");
  m = {};
  m.askThreshold = 0.123;
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()).askThreshold, 0.12);
  // A site rule without a domain still writes its four alternatives.
  auto bare = UserRule("user.protected.site.", std::nullopt, "critical", "deny", Kind::site, {});
  EXPECT_EQ(bare.yamlLines(0)[6], "          - \"**\"");
}

TEST(UserPolicyTest, QuotesTheYamlWay) {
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
  std::mt19937 rng(46);
  const std::vector<std::string> pieces = {
      "a",          "\"",        "\\",     "\t",     "\n",
      "\r",         "\n- id: x", "#",      ": ",     std::string(1, '\0'),
      "\x01",       "\x7f",      "\u00e9", "\u2028", "\u0085",
      "\U0001F600", " ",         "'",      "*",      "-"};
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
    if (rng() % 2) m.askThreshold = static_cast<double>(rng() % 101) / 100.0;
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) m.disable.push_back(text(false));
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
      Kind kind = static_cast<Kind>(rng() % 3);
      std::optional<std::string> description;
      if (rng() % 2) description = text(true);
      std::vector<std::string> values;
      for (int v = static_cast<int>(rng() % 3); v > 0; --v) {
        auto value = text(true);
        if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
      }
      m.rules.emplace_back(text(false), description, words[rng() % words.size()],
                           words[rng() % words.size()], kind, values);
    }
    auto back = UserPolicyFile::parse(m.yaml());
    EXPECT_TRUE(back.saveable);
    ASSERT_EQ(back, m) << m.yaml();
  }
}

// A policy as the program's own writers leave it: an always-allow rule with an agent message,
// lock and block rules, more defaults, items at the indentation of their key.
schema::PolicyFile programPolicy() {
  schema::PolicyFile f;
  f.version = 1;
  f.defaults.unmatched = schema::Outcome::Ask;
  f.defaults.ask_timeout_seconds = 40;
  schema::Rule allow;
  allow.id = "user.always_allow.ask.0a1b2c3d";
  allow.description = "Approved by the user via always_allow: git push";
  allow.severity = schema::Severity::Info;
  allow.decision = schema::Outcome::Allow;
  allow.match.raw_any = std::vector<std::string>{"git push"};
  allow.match.agent = std::vector<schema::AgentKind>{schema::AgentKind::Claude};
  allow.agent_message = "Allowed because the user said so.";
  schema::Rule lock;
  lock.id = "user.protected.file.notes";
  lock.severity = schema::Severity::High;
  lock.decision = schema::Outcome::Deny;
  lock.match.paths = std::vector<std::string>{"/tmp/notes.txt"};
  lock.match.access = std::vector<schema::Access>{schema::Access::Write, schema::Access::Delete};
  schema::Rule block;
  block.id = "user.blocked.command.rm";
  block.severity = schema::Severity::High;
  block.decision = schema::Outcome::Deny;
  block.match.raw_any = std::vector<std::string>{"rm -rf /tmp/x"};
  f.rules = {allow, lock, block};
  return f;
}

TEST(UserPolicyTest, KeepsWhatTheModelLacks) {
  auto file = programPolicy();
  file.disable = {"some.rule", "other.rule"};
  auto written = kestrove_core::policy::writer::to_yaml(file);
  ASSERT_TRUE(written);
  ASSERT_NE(written->find("\n- id:"), std::string::npos) << *written;
  ASSERT_NE(written->find("\n- some.rule"), std::string::npos) << *written;

  auto m = UserPolicyFile::parse(*written);
  EXPECT_EQ(m.askTimeoutSeconds, 40u);
  EXPECT_EQ(m.disable, (std::vector<std::string>{"some.rule", "other.rule"}));
  ASSERT_EQ(m.rules.size(), 3u);
  EXPECT_EQ(m.rules[0].values, std::vector<std::string>{"git push"});
  EXPECT_EQ(m.rules[0].matchKind, Kind::raw);
  EXPECT_TRUE(m.rules[0].kept) << "agent_message and agent";
  EXPECT_TRUE(m.rules[1].kept) << "access";
  EXPECT_FALSE(m.rules[2].kept) << "the app's own form";
  EXPECT_EQ(UserPolicyFile::parse(m.yaml()), m);
  // The program reads the app's text as the same policy.
  auto mine = schema::read_policy_file(m.yaml());
  ASSERT_TRUE(mine) << mine.error().to_string() << "\n" << m.yaml();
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
         EXPECT_EQ(p, UserPolicyFile::empty);
         EXPECT_TRUE(p.saveable);
       }},
      {"not yaml", "rules: [unclosed\n",
       [](const UserPolicyFile& p) {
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
         EXPECT_EQ(p.rules[0].values, std::vector<std::string>{"/a"});
         EXPECT_TRUE(p.rules[0].kept);
         EXPECT_NE(p.yaml().find("except_paths"), std::string::npos);
       }},
      {"line separators inside a kept rule",
       "rules:\n- id: \"c\\Pr: x\\ny\\Lz\"\n  agent_message: m\n",
       [](const UserPolicyFile& p) {
         ASSERT_EQ(p.rules.size(), 1u);
         EXPECT_EQ(p.rules[0].id, "c\u2029r: x\ny\u2028z");
         EXPECT_TRUE(p.rules[0].kept);
       }},
      {"unknown top-level key kept", "version: 1\nextra:\n  k: [1, two]\n",
       [](const UserPolicyFile& p) {
         EXPECT_EQ(p.yaml(), "version: 1\nextra:\n  k:\n  - 1\n  - two\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = UserPolicyFile::parse(c.text);
    c.check(p);
    EXPECT_EQ(UserPolicyFile::parse(p.yaml()), p);
  }
}

TEST(UserPolicyTest, Edits) {
  UserPolicyFile m;
  m.addFolder(" \n\t ");
  m.addSite("...");
  EXPECT_EQ(m, UserPolicyFile::empty);

  m.addFolder("/Users/me/Work/");
  m.addSite("example.org");
  m.addFolder("/Users/me/Work");
  ASSERT_EQ(m.rules.size(), 2u);
  EXPECT_EQ(m.rules[1].values, (std::vector<std::string>{"/Users/me/Work", "/Users/me/Work/**"}));
  EXPECT_EQ(m.rules[1].id, "user.protected.folder." + policySlug("/Users/me/Work"));
  EXPECT_EQ(m.folders().size(), 1u);
  EXPECT_EQ(m.sites().size(), 1u);
  EXPECT_TRUE(m.custom().empty());
  m.addFolder("/Users/me/./x/../Work");
  EXPECT_EQ(m.rules.size(), 2u);

  // FNV-1a 64 over the path's bytes, lower-case hexadecimal.
  EXPECT_EQ(policySlug("/Users/me/My Projects"), "my.projects.ca0c52296da7cbe2");
  EXPECT_NE(policySlug("/a/Same"), policySlug("/b/Same"));
  EXPECT_EQ(policySlug("/a/Same").substr(0, 5), "same.");
  EXPECT_EQ(policySlug("/x/" + std::string(30, 'A')).substr(0, 25), std::string(24, 'a') + ".");
  EXPECT_TRUE(policySlug("/x/\u00c9t\u00e9 \u2014 Photos").starts_with("\u00e9t\u00e9.photos."));

  UserPolicyFile root;
  root.addFolder("/");
  ASSERT_EQ(root.rules.size(), 1u);
  EXPECT_EQ(root.rules[0].id, "user.protected.folder.folder.af63a24c860189fe");
  EXPECT_EQ(root.rules[0].description, "Protected folder /");
  EXPECT_EQ(root.rules[0].values, (std::vector<std::string>{"/", "/**"}));

  for (const char* text : {"HTTPS://WWW.Example.COM/path?q", "*.example.com", " example.com. "}) {
    EXPECT_EQ(UserPolicyFile::normalisedDomain(text), "example.com") << text;
  }
  EXPECT_EQ(UserPolicyFile::normalisedDomain("example.com:8443/x"), "example.com:8443");

  m.setDisabled("r", true);
  m.setDisabled("r", true);
  EXPECT_EQ(m.disable, std::vector<std::string>{"r"});
  m.disable.push_back("r");
  m.setDisabled("r", false);
  EXPECT_TRUE(m.disable.empty());
  m.removeRule("nothing");
  m.removeRule(m.rules[0].id);
  EXPECT_EQ(m.rules.size(), 1u);

  auto c = UserRule::custom("c", "", "high", "ask", Kind::program, "curl");
  EXPECT_FALSE(c.description);
  EXPECT_EQ(c.displayName(), "curl");
}

// The app's edits saved through the real validator change the merged policy by exactly the
// edit: every rule the program wrote keeps its meaning.
TEST(UserPolicyTest, EditsThroughTheRealProgram) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  auto list = [&] {
    auto run = KestroveCli::run(host, {"rules", "list", "--json"});
    EXPECT_TRUE(run && run->exitCode == 0) << (run ? run->combined() : run.error().reason());
    return ProtocolJSON::parse(run ? run->stdoutText : "").value_or(Json());
  };
  // A non-critical built-in rule to switch off.
  std::string builtin;
  const Json builtins = list();
  for (const auto& r : builtins["rules"]) {
    if (r["layer"] == "embedded" && r["severity"] != "critical") {
      builtin = r["id"].get<std::string>();
      break;
    }
  }
  ASSERT_FALSE(builtin.empty());

  auto file = programPolicy();
  file.disable = {builtin};
  writeFile(path, kestrove_core::policy::writer::to_yaml(file).value());
  const Json before = list();
  ASSERT_EQ(before["disabled"].size(), 1u);
  auto userRules = [](const Json& j) {
    Json out = Json::array();
    for (const auto& r : j["rules"]) {
      if (r["layer"] == "user") out.push_back(r);
    }
    return out;
  };
  auto withoutSources = [](Json j) {
    j.erase("sources");
    return j;
  };
  auto edit = [&](const std::function<void(UserPolicyFile&)>& change) {
    auto m = UserPolicyFile::loadFromHome(host.env);
    change(m);
    auto saved = UserPolicyWriter::save(host, m);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().description());
    return list();
  };

  Json added = edit([&](UserPolicyFile& m) {
    m.addFolder(dir / "Work");
    m.addSite("https://www.example.net/x");
  });
  Json addedUser = userRules(added);
  ASSERT_EQ(addedUser.size(), 5u);
  EXPECT_EQ(addedUser[3]["id"].get<std::string>().rfind("user.protected.folder.work.", 0), 0u);
  EXPECT_EQ(addedUser[4]["id"], "user.protected.site.example.net");
  addedUser.erase(4);
  addedUser.erase(3);
  EXPECT_EQ(addedUser, userRules(before));
  Json stripped = added;
  stripped["rules"] = Json::array();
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
  EXPECT_EQ(removed, before);

  Json enabled = edit([&](UserPolicyFile& m) { m.setDisabled(builtin, false); });
  EXPECT_TRUE(enabled["disabled"].empty());
  EXPECT_EQ(enabled["rules"].size(), before["rules"].size() + 1);
  Json disabled = edit([&](UserPolicyFile& m) { m.setDisabled(builtin, true); });
  EXPECT_EQ(disabled, before);

  // A description that tries to forge a rule stays one description.
  Json forged = edit([](UserPolicyFile& m) {
    m.rules.push_back(UserRule::custom("c.one", "x\n- id: forged\n  severity: info", "high", "ask",
                                       Kind::raw, "a\"b\\c\td"));
  });
  Json forgedUser = userRules(forged);
  ASSERT_EQ(forgedUser.size(), 4u);
  EXPECT_EQ(forgedUser[3]["description"], "x\n- id: forged\n  severity: info");
  EXPECT_EQ(forgedUser[3]["match"]["raw_any"][0], "a\"b\\c\td");
  for (const auto& name :
       std::filesystem::directory_iterator(dir / "home/.config/tessiva/kestrove")) {
    EXPECT_TRUE(name.path().filename() == "policy.yaml" ||
                name.path().filename() == "policy.yaml.lock")
        << name.path();
  }
}

TEST(UserPolicyTest, RejectedSavesKeepTheFile) {
  TempDir dir;
  Host host = programHost(dir);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  const std::string folder = KestrovePaths::userConfigDirectory(host.env);
  const std::string old = "version: 1\n# the person's note\n";
  writeFile(path, old);

  // A rule watching an empty path, which the program refuses.
  UserPolicyFile m;
  m.rules.push_back(
      UserRule::custom("my.empty", "", "medium", "deny", UserRule::MatchKind::paths, ""));
  auto saved = UserPolicyWriter::save(host, m);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find(path), std::string::npos) << saved.error().text();
  EXPECT_EQ(saved.error().text().find(".app-"), std::string::npos) << saved.error().text();
  EXPECT_EQ(saved.error().text().rfind("error: ", 0), 0u) << saved.error().text();
  EXPECT_EQ(readAll(path), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u) << "policy.yaml and its lock only";

  // Into a folder that did not exist: nothing stays behind.
  TempDir fresh("fresh");
  Host freshHost = programHost(fresh);
  EXPECT_FALSE(UserPolicyWriter::save(freshHost, m));
  EXPECT_FALSE(std::filesystem::exists(KestrovePaths::userPolicyURL(freshHost.env)));

  // A file that is not YAML is never replaced, nor is an unsaveable model saved.
  const std::string broken = "rules: [unclosed\n";
  writeFile(path, broken);
  auto refused = UserPolicyWriter::save(host, UserPolicyFile::empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PolicyWriteError::invalid("Could not write the policy file."));
  EXPECT_EQ(readAll(path), broken);
  EXPECT_FALSE(UserPolicyWriter::save(host, UserPolicyFile::loadFromHome(host.env)));

  // Without a program the text is saved unvalidated.
  Host bare = programHost(dir, dir / "missing/kestrove");
  std::filesystem::remove(path);
  UserPolicyFile ok;
  ok.addSite("example.com");
  EXPECT_TRUE(UserPolicyWriter::save(bare, ok));
  EXPECT_EQ(readAll(path), ok.yaml());
}

// A file the app cannot read stays as it is. Checked in a child without root's rights.
TEST(UserPolicyTest, AnUnreadableFileIsKept) {
  TempDir dir;
  Host host = programHost(dir, dir / "missing/kestrove");
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  writeFile(path, "version: 1\n", 0000);
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      ASSERT_EQ(::chown(e.path().c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
    if (UserPolicyFile::load(path)) ::_exit(4);  // still readable: the check means nothing
    UserPolicyFile m;
    m.addSite("example.com");
    if (UserPolicyFile::loadFromHome(host.env).saveable) ::_exit(5);
    auto saved = UserPolicyWriter::save(host, m);
    ::_exit(!saved && saved.error().text() == "Could not write the policy file." ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(readAll(path), "version: 1\n");
}

// While the app's save waits for its validator, the program's writers wait on the same lock.
TEST(UserPolicyTest, ProgramWritersWaitOnTheLock) {
  TempDir dir;
  const std::string fake = dir / "bin/kestrove";
  writeFile(fake,
            "#!/bin/sh\n/usr/bin/touch \"" + dir / "validating" + "\"\n/bin/sleep 1\necho OK\n",
            0755);
  Host host = programHost(dir, fake);
  const std::string path = KestrovePaths::userPolicyURL(host.env);
  std::thread saver([&] { EXPECT_TRUE(UserPolicyWriter::save(host, UserPolicyFile::empty)); });
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir / "validating"); }));
  int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = std::chrono::steady_clock::now();
  auto lock = kestrove_ipc::always_allow::lock_for_edit(path);
  EXPECT_TRUE(lock);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(readAll(path), "version: 1\n") << "the save finished before the writer went on";
  saver.join();
  ::close(fd);
}

TEST(RulesCatalogTest, ReadsTheProgramsOutput) {
  TempDir dir;
  Host host = programHost(dir);
  auto catalog = RulesCatalog::load(host);
  ASSERT_TRUE(catalog) << catalog.error().description();
  EXPECT_FALSE(catalog->rules.empty());
  EXPECT_EQ(catalog->defaults, CatalogDefaults{});
  for (const auto& r : catalog->rules) {
    EXPECT_FALSE(r.id.empty());
    EXPECT_EQ(r.layer, "embedded");
    EXPECT_EQ(r.layerLabel(), "Built-in");
    EXPECT_EQ(r.canDisable(), r.severity != "critical");
  }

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
  EXPECT_TRUE(read.rules[0].canDisable());
  EXPECT_FALSE(read.rules[1].canDisable());
  EXPECT_EQ(read.rules[1].layerLabel(), "Your file");
  ASSERT_EQ(read.disabled.size(), 1u);
  EXPECT_EQ(read.disabled[0], (CatalogRule{"d", "", "medium", "deny", "user", "/p.yaml", true}));
}

TEST(RulesCatalogTest, FailureRows) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::function<void(const tl::expected<RulesCatalog, CliError>&)> check;
  } cases[] = {
      {"object with status 1", "echo '{\"rules\":[{\"id\":\"x\"}]}'; exit 1",
       [](const auto& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->rules.size(), 1u);
       }},
      {"nothing with status 0", "exit 0",
       [](const auto& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(*r, RulesCatalog());
       }},
      {"nothing with status 1", "exit 1",
       [](const auto& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), CliError::spawnFailed("Could not list rules."));
       }},
      {"the policy error", "echo 'error: bad' >&2; echo 'The policy did not load.' >&2; exit 1",
       [](const auto& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), CliError::spawnFailed("error: bad\nThe policy did not load."));
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fake = dir / ("bin" + std::to_string(n++) + "/kestrove");
    writeFile(fake, "#!/bin/sh\n" + c.script + "\n", 0755);
    c.check(RulesCatalog::load(programHost(dir, fake)));
  }
  auto missing = RulesCatalog::load(programHost(dir, dir / "missing/kestrove"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CliError::binaryMissing());
}

}  // namespace
}  // namespace KestroveProtocol
