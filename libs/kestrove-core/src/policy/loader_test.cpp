/*
 * Checks how policy layers are found, read, ordered, merged and held back, using real files in a
 * fresh folder for each test. The LoaderFiles fixture holds a home and a project folder; its
 * helpers write a signed remote configuration or record an approval in the trust store, and the
 * tests then call `load` or `validate_path` and compare the policy or the exact error text. Each
 * `load` reads the disk again, so a test can change one file and load once more to see the effect
 * of that change alone. The last tests cover the trust store's text form and the joining of paths.
 */
#include "kestrove_core/policy/loader.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/policy/trust.hpp"
#include "kestrove_core/signed.hpp"

namespace kestrove_core::policy::loader {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes the parent folders and replaces the content of an existing file, so a test can call it
// again on one path to change it.
void spill(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The signature of `doc` under the test key (seed bytes 7 * i + 1) the test binary carries.
std::string test_signature(std::string_view doc) {
  // sodium_init may be called repeatedly; only a negative result is a failure, and the empty
  // signature returned then does not verify.
  if (sodium_init() < 0) return {};
  unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES],
      sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  // The seed runs 1, 8, 15 and so on up to 218 for its 32 bytes. The same seed gives the same key
  // pair on every call, so each signature made here fits the one public key the binary knows.
  for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
  crypto_sign_seed_keypair(pk, sk, seed);
  // A detached signature has a constant size, so its length is not asked for. Its 64 bytes become
  // 128 hexadecimal digits.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(doc.data()), doc.size(),
                       sk);
  return signed_::encode_hex({reinterpret_cast<const char*>(sig), sizeof sig});
}

// A fresh folder standing for a home folder and a project folder.
class LoaderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KESTROVE_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string templ = (root / "policy-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // folder.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    home_ = dir_ / "home";
    project_ = dir_ / "project";
    fs::create_directories(home_);
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Paths paths() const { return Paths::make(home_.string(), project_.string()); }
  fs::path remote() const { return home_ / ".config/tessiva/kestrove/remote-rules.yaml"; }
  // The signed remote configuration applied beside the remote rules, carrying `rules`.
  void apply_remote(std::string_view rules, std::int64_t issued = 100) const {
    json::Json doc = json::Json::object();
    doc["schema"] = 1;
    doc["issued_unix"] = issued;
    doc["rules_yaml"] = std::string(rules);
    // The document is turned into text once, and the same string is both written and signed. The
    // signature covers bytes, so a second, differently spaced rendering would not verify.
    const std::string text = json::to_compact(doc);
    spill(remote().parent_path() / "remote-config.json", text);
    spill(remote().parent_path() / "remote-config.json.sig", test_signature(text));
  }
  fs::path user() const { return home_ / ".config/tessiva/kestrove/policy.yaml"; }
  fs::path project() const { return project_ / ".kestrove.yaml"; }
  // The person's approval of the project file as it is now.
  void approve_project() const {
    auto key = trust::approval_key(project().string());
    ASSERT_TRUE(key);
    auto approvals = trust::read_store((home_ / trust::kStoreFile).string());
    ASSERT_TRUE(approvals) << approvals.error();
    // The hash is taken from the file as it stands on disk, so a test has to write the project
    // file before it calls this. The entry is added to those already in the store, which keeps
    // earlier approvals.
    approvals->push_back({*key, trust::content_hash(slurp(project()))});
    fs::create_directories((home_ / trust::kStoreFile).parent_path());
    ASSERT_TRUE(trust::write_store((home_ / trust::kStoreFile).string(), *approvals));
  }

  fs::path dir_, home_, project_;
};

const char* kRemoteRule =
    "version: 1\nrules:\n  - {id: remote.extra, severity: high, decision: deny, match: {raw_any: "
    "['*x*']}}\n";

TEST(EmbeddedPolicy, MatchesTheGoldenJson) {
  auto policy = load_embedded();
  ASSERT_TRUE(policy) << policy.error().to_string();
  // The number of built-in rules is written here and for the source below, and the golden file
  // lists the rules themselves. A rule added to the default policy changes all three.
  EXPECT_EQ(policy->rules.size(), 25u);
  EXPECT_EQ(policy->defaults, schema::Defaults{});
  EXPECT_TRUE(policy->disabled.empty());
  ASSERT_EQ(policy->sources.size(), 1u);
  EXPECT_EQ(policy->sources[0], (LoadedSource{Layer::Embedded, std::string(kEmbeddedName), 25}));
  for (const PolicyRule& r : policy->rules) {
    EXPECT_EQ(r.layer, Layer::Embedded);
    EXPECT_EQ(r.source, kEmbeddedName);
    ASSERT_TRUE(r.rule.agent_message);
    // The agent reads the message inside a JSON string: no line feed, at the end or inside.
    EXPECT_FALSE(r.rule.agent_message->empty()) << r.rule.id;
    EXPECT_EQ(r.rule.agent_message->find('\n'), std::string::npos) << r.rule.id;
  }
  std::string golden = slurp(fs::path(KESTROVE_SOURCE_DIR) /
                             "libs/kestrove-core/src/policy/testdata/embedded_policy.json");
  EXPECT_EQ(json::to_pretty(to_json(*policy)), golden);
}

TEST_F(LoaderFiles, NoFilesGiveTheEmbeddedPolicy) {
  // The first load has both folders but no files in them; the second has no paths at all. Both
  // must end in the embedded policy alone.
  EXPECT_EQ(*load(paths()), *load_embedded());
  EXPECT_EQ(*load(Paths::make(std::nullopt, std::nullopt)), *load_embedded());
}

TEST_F(LoaderFiles, AllFourLayers) {
  spill(remote(), kRemoteRule);
  // The rules file does not count by itself. The signed configuration has to carry the same bytes,
  // so both get the same constant.
  apply_remote(kRemoteRule);
  spill(user(), "version: 1\ndefaults: {ask_timeout_seconds: 12}\ndisable: [secrets.dotenv]\n");
  spill(project(),
        "version: 1\nrules:\n  - {id: exfil.upload_file, severity: high, decision: deny, match: "
        "{program: curl}}\n");
  approve_project();
  auto policy = load(paths());
  ASSERT_TRUE(policy) << policy.error().to_string();
  // The count is 25 again by balance: the user layer disables one built-in rule, the remote layer
  // adds `remote.extra`, and the project's `exfil.upload_file` replaces the built-in rule of that
  // id without adding one.
  EXPECT_EQ(policy->rules.size(), 25u);
  EXPECT_EQ(policy->defaults.ask_timeout_seconds, 12u);
  // The remote rule is still last although the project layer comes after it, because the project's
  // rule took over an existing place in the list.
  EXPECT_EQ(policy->rules.back().rule.id, "remote.extra");
  EXPECT_EQ(policy->rules.back().source, remote().string());
  EXPECT_EQ(policy->rule("exfil.upload_file")->layer, Layer::Project);
  EXPECT_EQ(policy->rule("exfil.upload_file")->source, project().string());
  ASSERT_EQ(policy->disabled.size(), 1u);
  EXPECT_EQ(policy->disabled[0], (DisabledRule{"secrets.dotenv", Layer::User, user().string()}));
  ASSERT_EQ(policy->sources.size(), 4u);
  EXPECT_EQ(policy->sources[3].layer, Layer::Project);

  json::Json j = to_json(*policy);
  EXPECT_EQ(json::to_compact(j["disabled"]),
            R"([{"id":"secrets.dotenv","layer":"user","source":")" + user().string() + R"("}])");
  EXPECT_EQ(
      json::to_compact(j["rules"].back()),
      R"({"layer":"remote","source":")" + remote().string() +
          R"(","id":"remote.extra","severity":"high","decision":"deny","match":{"raw_any":["*x*"]}})");
}

TEST_F(LoaderFiles, RemoteRulesAreALayerOnlyWhileTheSignedConfigurationCarriesThem) {
  const fs::path folder = remote().parent_path();
  spill(remote(), kRemoteRule);
  // Loads afresh on each call. The load itself must succeed every time: rules that are not vouched
  // for drop out of the policy and do not make it fail.
  auto remote_rules = [&] {
    auto policy = load(paths());
    EXPECT_TRUE(policy) << policy.error().to_string();
    return policy && policy->rule("remote.extra") != nullptr;
  };
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool loaded;
  };
  const Row rows[] = {
      {"no applied configuration", [] {}, false},
      {"signed and carrying these rules", [&] { apply_remote(kRemoteRule); }, true},
      {"signed but carrying other rules", [&] { apply_remote("version: 1\n"); }, false},
      {"an unsigned copy",
       [&] {
         apply_remote(kRemoteRule);
         // The text has the length of a real signature in hexadecimal digits, so it is the
         // verification that has to refuse it and not a check of the length.
         spill(folder / "remote-config.json.sig", std::string(128, '0'));
       },
       false},
      {"a copy changed after signing",
       [&] {
         apply_remote(kRemoteRule);
         // A trailing space leaves the JSON value as it was but changes the signed bytes, which is
         // enough to make the copy invalid.
         spill(folder / "remote-config.json",
               slurp(folder / "remote-config.json") + std::string(" "));
       },
       false},
  };
  for (const Row& row : rows) {
    // The rows share one folder, so what the row before planted has to go first. Removing a file
    // that does not exist is no error, which the first row relies on.
    fs::remove(folder / "remote-config.json");
    fs::remove(folder / "remote-config.json.sig");
    row.plant();
    EXPECT_EQ(remote_rules(), row.loaded) << row.name;
  }

  // Below the floor a signed copy no longer counts.
  apply_remote(kRemoteRule, 50);
  // The copy dated 50 is accepted while no floor has been written, so the refusal below comes from
  // the floor and not from the copy.
  ASSERT_TRUE(remote_rules());
  json::Json later = json::Json::object();
  later["schema"] = 1;
  later["issued_unix"] = 60;
  const std::string later_text = json::to_compact(later);
  // The floor is raised to 60 by another signed document under the same file name. From here on 50
  // is too old, 60 with other content is refused as well, and 61 is accepted.
  spill(folder / signed_::kFloorName,
        signed_::floor_text_with(folder.string(), "remote-config.json",
                                 {later_text, test_signature(later_text)}));
  EXPECT_FALSE(remote_rules());
  apply_remote(kRemoteRule, 60);
  EXPECT_FALSE(remote_rules()) << "same date, other content";
  apply_remote(kRemoteRule, 61);
  EXPECT_TRUE(remote_rules());
}

// The remote layer is only ever what a verified configuration carries: a file there that
// cannot be read as rules at all is ignored like any other unvouched one, never an error that
// stops every hook.
TEST_F(LoaderFiles, AnUnvouchedRemoteFileOfAnyKindIsIgnored) {
  struct Row {
    const char* name;
    std::function<void()> plant;
  };
  const Row rows[] = {
      {"a folder", [&] { fs::create_directories(remote()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(remote().c_str(), 0600), 0); }},
      {"not UTF-8", [&] { spill(remote(), "version: 1\n# \xff\n"); }},
      {"over 4 MiB", [&] { spill(remote(), std::string((std::size_t{4} << 20) + 1, '#')); }},
  };
  // Without an applied configuration nothing can vouch for the file. With one, the configuration
  // carries kRemoteRule, which none of the planted files holds. The policy has to load in both
  // cases, without the remote rule.
  for (bool applied : {false, true}) {
    for (const Row& row : rows) {
      // The whole folder is removed because a row may leave a folder or a FIFO under the name of
      // the rules file, where the next row could not create its own.
      fs::remove_all(remote().parent_path());
      fs::create_directories(remote().parent_path());
      if (applied) apply_remote(kRemoteRule);
      row.plant();
      auto policy = load(paths());
      ASSERT_TRUE(policy) << row.name << ": " << policy.error().to_string();
      EXPECT_EQ(policy->rule("remote.extra"), nullptr) << row.name;
    }
  }
}

TEST_F(LoaderFiles, WithoutAHomeOnlyTheProjectFileIsRead) {
  // This user file is broken on purpose. The load succeeds only if a missing home really keeps the
  // file from being read.
  spill(user(), "version: 1\nrules: oops\n");
  spill(project(), "version: 1\ndefaults: {ask_timeout_seconds: 9}\n");
  auto policy = load(Paths::make(std::nullopt, project_.string()));
  ASSERT_TRUE(policy) << policy.error().to_string();
  EXPECT_EQ(policy->defaults.ask_timeout_seconds, 9u);

  const char* old_home = std::getenv("HOME");
  // The value is copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "", 1);
  // HOME is put back directly after this call, before the results are checked, so that other tests
  // in the process see the value they started with.
  Paths env = Paths::from_env();
  if (old_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_FALSE(env.remote);
  EXPECT_FALSE(env.user);
  EXPECT_TRUE(env.project);
}

TEST_F(LoaderFiles, UnreadableFilesFailBeforeAnyIsParsed) {
  spill(remote(), "version: 1\nrules: [\n");
  fs::create_directories(user());
  auto err = load(paths());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, PolicyErrorKind::Read);
  EXPECT_EQ(err.error().to_string(), user().string() + ": cannot read policy file: Is a directory");

  fs::remove(user());
  spill(user(), "version: 1\n# \xff\n");
  err = load(paths());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(),
            user().string() + ": cannot read policy file: stream did not contain valid UTF-8");

  // A planted FIFO must not hang the hook.
  fs::remove(user());
  fs::create_directories(user().parent_path());
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait without end.
  ASSERT_EQ(::mkfifo(user().c_str(), 0600), 0);
  err = load(paths());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "cannot read policy file: not a regular file");

  // An oversized file is refused before it is read, let alone parsed.
  fs::remove(user());
  // The first line takes 11 bytes and the filler exactly 4 MiB, so the file is 11 bytes over the
  // limit.
  spill(user(), "version: 1\n" + std::string(4 << 20, '#'));
  err = load(paths());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(),
            user().string() +
                ": cannot read policy file: larger than 4 MiB, the most a policy file may hold");
}

TEST_F(LoaderFiles, ValidatePath) {
  // The given file is read first: missing beats broken lower layers.
  spill(remote(), "version: 1\nrules: [\n");
  // The broken text is vouched for here, so it would reach the parser if the remote layer were
  // loaded. The missing project file must be reported all the same.
  apply_remote("version: 1\nrules: [\n");
  auto missing = validate_path(paths(), project().string(), Layer::Project);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            project().string() + ": cannot read policy file: no such file");

  // As a remote file it stands over the embedded policy only.
  spill(dir_ / "candidate.yaml", kRemoteRule);
  auto remote_ok = validate_path(paths(), (dir_ / "candidate.yaml").string(), Layer::Remote);
  ASSERT_TRUE(remote_ok) << remote_ok.error().to_string();
  // The two sources are the embedded policy and the candidate. The broken remote file in the home
  // folder is left out, since the candidate takes its layer.
  EXPECT_EQ(remote_ok->sources.size(), 2u);

  // As a project file it stands over the broken remote file.
  spill(project(), "version: 1\n");
  auto over_broken = validate_path(paths(), project().string(), Layer::Project);
  ASSERT_FALSE(over_broken);
  // The kind tells the two stages apart: the remote file was read without trouble and failed in
  // parsing, and the error names that file and not the one being validated.
  EXPECT_EQ(over_broken.error().kind, PolicyErrorKind::Yaml);
  EXPECT_EQ(over_broken.error().file, remote().string());

  // A project file can fail because of what the user file defines.
  fs::remove(remote());
  spill(user(),
        "version: 1\nrules:\n  - {id: mine, severity: critical, decision: deny, match: "
        "{raw_any: [x]}}\n");
  spill(project(), "version: 1\ndisable: [mine]\n");
  auto critical = validate_path(paths(), project().string(), Layer::Project);
  ASSERT_FALSE(critical);
  // The rule `mine` exists in the user file alone, so this error shows that validate_path laid the
  // user layer under the project file.
  EXPECT_EQ(critical.error().kind, PolicyErrorKind::CriticalRule);

  // The built-in document validated as the embedded layer gives the embedded policy.
  fs::path copy = dir_ / "default.yaml";
  // The copy has the built-in text under another name, so load_sources parses it instead of taking
  // the compiled records. The result may differ from the embedded policy in the source names only,
  // which are replaced in `expected` below.
  spill(copy, Source::embedded().text);
  auto alone = validate_path(paths(), copy.string(), Layer::Embedded);
  ASSERT_TRUE(alone) << alone.error().to_string();
  Policy expected = *load_embedded();
  for (PolicyRule& r : expected.rules) r.source = copy.string();
  expected.sources[0].name = copy.string();
  EXPECT_EQ(*alone, expected);
}

TEST(LoadSources, LayerOrder) {
  auto order_error = [](std::vector<Source> sources) {
    auto r = load_sources(sources);
    return r ? std::string("ok") : r.error().to_string();
  };
  const std::string v = "version: 1\n";
  // A first layer has nothing before it, which the message spells out as `nothing` without the
  // quotes a layer name gets.
  EXPECT_EQ(order_error({Source::make(Layer::User, "u", v)}),
            "u: policy layers must be loaded in embedded, user, project order; got `user` after "
            "nothing");
  // The remote layer ranks between embedded and user, so it is too late once the user layer has
  // been taken.
  EXPECT_EQ(order_error({Source::make(Layer::Embedded, "e", v), Source::make(Layer::User, "u", v),
                         Source::make(Layer::Remote, "r", v)}),
            "r: policy layers must be loaded in embedded, user, project order; got `remote` after "
            "`user`");
  EXPECT_EQ(
      order_error({Source::make(Layer::Embedded, "e", v), Source::make(Layer::Embedded, "e2", v)}),
      "e2: policy layers must be loaded in embedded, user, project order; got `embedded` "
      "after `embedded`");
  // An earlier parse error wins over a later order error.
  EXPECT_EQ(order_error({Source::make(Layer::Embedded, "e", "version: 3\n"),
                         Source::make(Layer::Embedded, "e2", v)}),
            "e:1: unsupported policy version 3; this build understands version 1");
  // With no sources the loop that checks the order does not run, and merging an empty list
  // succeeds.
  EXPECT_EQ(order_error({}), "ok");
}

// Whoever writes the workspace writes its policy file: what it lowers waits for the person.
TEST_F(LoaderFiles, AProjectFileLowersOnlyWhileThePersonApprovedItsContent) {
  // The user layer sets `ask` for unmatched actions, so the project's `allow` has something to
  // lower, and `ask` is the value that must remain while the file is not approved.
  spill(user(), "version: 1\ndefaults: {unmatched: ask}\n");
  // The text mixes both directions. The longer wait and `proj.deny_curl` tighten the policy, while
  // the other entries lower it or replace a built-in rule, so one load shows which parts apply and
  // which are held back.
  const std::string lowering =
      "version: 1\n"
      "defaults: {unmatched: allow, on_no_ui: ask, ask_threshold: 0.9, ask_timeout_seconds: "
      "60}\n"
      "disable: [priv.sudo]\n"
      "rules:\n"
      "  - {id: persist.autostart, severity: high, decision: allow, match: {program: crontab}}\n"
      "  - {id: secrets.dotenv, severity: high, decision: ask, match: {program: never}}\n"
      "  - {id: proj.allow_make, severity: low, decision: allow, match: {program: make}}\n"
      "  - {id: proj.deny_curl, severity: high, decision: deny, match: {program: curl}}\n"
      "  - {id: destructive.git_history, severity: high, decision: deny, match: {program: "
      "never}}\n";
  spill(project(), lowering);
  // The untouched built-in rules are what the held policy is compared with, rule by rule.
  const auto embedded = *load_embedded();

  auto held = load(paths());
  ASSERT_TRUE(held) << held.error().to_string();
  // Tightening applies at once: a new deny rule, a longer wait.
  ASSERT_NE(held->rule("proj.deny_curl"), nullptr);
  EXPECT_EQ(held->defaults.ask_timeout_seconds, 60u);
  // Lowering does not: no disable, no allow rule, no weaker rule, no weaker default.
  EXPECT_TRUE(held->disabled.empty());
  EXPECT_EQ(held->rule("priv.sudo")->rule, embedded.rule("priv.sudo")->rule);
  EXPECT_EQ(held->rule("persist.autostart")->rule, embedded.rule("persist.autostart")->rule);
  EXPECT_EQ(held->rule("secrets.dotenv")->rule, embedded.rule("secrets.dotenv")->rule);
  EXPECT_EQ(held->rule("destructive.git_history")->rule,
            embedded.rule("destructive.git_history")->rule)
      << "a changed match is a narrowed one, whatever the decision";
  EXPECT_EQ(held->rule("proj.allow_make"), nullptr);
  EXPECT_EQ(held->defaults.unmatched, schema::Outcome::Ask);
  EXPECT_EQ(held->defaults.on_no_ui, schema::Outcome::Deny);
  EXPECT_EQ(held->defaults.ask_threshold.value(), 0.7);
  ASSERT_TRUE(held->held_back);
  EXPECT_EQ(held->held_back->source, project().string());
  // The list has its own order: defaults first, then disabled rules, then rules in the order of
  // the file. The timeout and `proj.deny_curl` are missing from it because they took effect.
  EXPECT_EQ(held->held_back->parts,
            (std::vector<std::string>{"defaults.unmatched: allow", "defaults.on_no_ui: ask",
                                      "defaults.ask_threshold: 0.9", "disable priv.sudo",
                                      "rule persist.autostart: weaker than the rule in force",
                                      "rule secrets.dotenv: weaker than the rule in force",
                                      "rule proj.allow_make: decision allow",
                                      "rule destructive.git_history: weaker than the rule in "
                                      "force"}));

  // Approved, the whole file applies.
  approve_project();
  auto approved = load(paths());
  ASSERT_TRUE(approved) << approved.error().to_string();
  EXPECT_FALSE(approved->held_back);
  // A null pointer is the wanted result here: with the approval in place the project file may
  // disable the rule.
  EXPECT_EQ(approved->rule("priv.sudo"), nullptr);
  EXPECT_EQ(approved->rule("persist.autostart")->rule.decision, schema::Outcome::Allow);
  EXPECT_NE(approved->rule("proj.allow_make"), nullptr);
  EXPECT_EQ(approved->defaults.unmatched, schema::Outcome::Allow);

  // Any change of the content, even a comment, is a new file to approve.
  spill(project(), lowering + "# more\n");
  auto changed = load(paths());
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_TRUE(changed->held_back);
  // The approval is still in the store, but it belongs to the hash of the earlier text. The rule
  // that the file disables is therefore back in force.
  EXPECT_NE(changed->rule("priv.sudo"), nullptr);

  // The approval is of one folder: the same text elsewhere is not approved.
  spill(project(), lowering);
  // With the first text restored, the stored approval fits again. This shows that the store is
  // intact, so the next result is due to the other folder alone.
  ASSERT_FALSE(load(paths())->held_back);
  const fs::path other = dir_ / "other";
  spill(other / ".kestrove.yaml", lowering);
  EXPECT_TRUE(load(Paths::make(home_.string(), other.string()))->held_back);
  // A damaged store approves nothing.
  spill(home_ / trust::kStoreFile, "{\"version\": 1, \"projects\": ");
  // The project file still has the text that was approved a moment ago, so only the unreadable
  // store can be the reason for holding it back.
  EXPECT_TRUE(load(paths())->held_back);
  // The project layer still never touches a critical rule, approved or not.
  spill(project(), "version: 1\ndisable: [self.tamper]\n");
  // Touching a critical rule is an error that ends the load; it is not listed among the parts held
  // back.
  EXPECT_EQ(load(paths()).error().kind, PolicyErrorKind::CriticalRule);
}

TEST(TrustStore, ReadsWhatItWritesAndSkipsDamagedEntries) {
  const std::vector<trust::Approval> approvals = {{"/p/.kestrove.yaml", std::string(64, 'a')},
                                                  {"/q/.kestrove.yaml", std::string(64, '0')}};
  EXPECT_EQ(*trust::parse_store(trust::store_text(approvals)), approvals);
  // Of the five entries only the last survives: the others are a number, an entry without a hash,
  // one with a relative path and one whose hash is not 64 hexadecimal digits.
  auto parsed = trust::parse_store(
      R"({"version":1,"projects":[1,{"file":"/a"},{"file":"rel","sha256":")" +
      std::string(64, 'a') + R"("},{"file":"/b","sha256":"XYZ"},{"file":"/c","sha256":")" +
      std::string(64, 'b') + R"("}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<trust::Approval>{{"/c", std::string(64, 'b')}}));
  // A damaged entry is skipped, but a fault in the outer form refuses the whole store: empty text,
  // an array, another version, no project list, or a key given twice.
  for (const char* bad : {"", "[]", R"({"version":2,"projects":[]})", R"({"version":1})",
                          R"({"version":1,"projects":[],"projects":[]})"}) {
    EXPECT_FALSE(trust::parse_store(bad)) << bad;
  }
  // This is the well-known SHA-256 test value for `abc`, so stored hashes are plain SHA-256 in
  // lower-case hexadecimal digits.
  EXPECT_EQ(trust::content_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Paths, JoinedVerbatim) {
  // The home ends in a slash and gets no second one; the working folder has none and gets one. The
  // relative folder stays relative.
  Paths p = Paths::make("/h/", "rel/dir");
  EXPECT_EQ(p.remote, "/h/.config/tessiva/kestrove/remote-rules.yaml");
  EXPECT_EQ(p.user, "/h/.config/tessiva/kestrove/policy.yaml");
  EXPECT_EQ(p.project, "rel/dir/.kestrove.yaml");
}

}  // namespace
}  // namespace kestrove_core::policy::loader
