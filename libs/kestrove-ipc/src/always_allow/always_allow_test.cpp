/*
 * Checks the shape of generated rules and the edits made to a real policy file in a temporary home
 * folder. The fixture sends requests through append_user_rule and reads the result back from disk,
 * so the tests see what a later load would see. They cover repeated approvals, consent for
 * critical rules, failures that must leave the file untouched, and several writers at once.
 */
#include "kestrove_ipc/always_allow.hpp"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kestrove_core/policy/loader.hpp"
#include "testing/socket_fixture.hpp"

namespace kestrove_ipc::always_allow {
namespace {

using testing::sample_request;
namespace schema = kestrove_core::policy::schema;

class AlwaysAllow : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Initialised from `dir`, so it must stay declared after it. The path has to be the one the
  // loader derives from the home folder, or the merged policy would miss this file.
  std::string policy = dir.file(".config/tessiva/kestrove/policy.yaml");

  tl::expected<schema::Rule, IpcError> append(const protocol::ApprovalRequest& r) {
    return append_user_rule(dir.path(), policy, r);
  }
  std::string read() const {
    std::ifstream in(policy, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(policy).parent_path());
    std::ofstream(policy, std::ios::binary) << text;
  }
  // An unparsable file is reported as a test failure and gives an empty list, so the caller's
  // comparison fails too instead of reading a missing document.
  std::vector<std::string> rule_ids() const {
    auto doc = schema::read_policy_file(read());
    EXPECT_TRUE(doc.has_value());
    std::vector<std::string> ids;
    if (doc) {
      for (const auto& r : doc->rules) ids.push_back(r.id);
    }
    return ids;
  }
};

TEST(RuleFor, IdSlugHashAndEscapedLiteralMatch) {
  auto with_rule = rule_for(sample_request("q", "persist.autostart", "cp x ~/Library/*.plist"));
  EXPECT_TRUE(std::regex_match(with_rule.id, std::regex(R"(user\.always_allow\.persist_autostart\.[0-9a-f]{8})")))
      << with_rule.id;
  // Only the star gains a backslash; the description further down keeps the summary unescaped.
  EXPECT_EQ(with_rule.match.raw_any, std::vector<std::string>{"cp x ~/Library/\\*.plist"});
  EXPECT_EQ(with_rule.match.agent, std::vector<schema::AgentKind>{schema::AgentKind::Claude});
  EXPECT_EQ(with_rule.description, "Approved by the user via always_allow: cp x ~/Library/*.plist");
  EXPECT_EQ(with_rule.severity, kestrove_core::model::decision::Severity::Info);
  EXPECT_EQ(with_rule.agent_message, "Allowed by a user always_allow rule written by Tessiva Kestrove.");
  // Covers the other special characters, including the backslash itself, which must be doubled.
  EXPECT_EQ(rule_for(sample_request("q", std::nullopt, "a?[b]{c}\\")).match.raw_any,
            std::vector<std::string>{"a\\?\\[b\\]\\{c\\}\\\\"});

  // With no rule in the request, the slug falls back to `ask`.
  auto bare = rule_for(sample_request("q", std::nullopt));
  EXPECT_EQ(bare.id.rfind("user.always_allow.ask.", 0), 0u);
  // White space does not change the hash; the session does.
  EXPECT_EQ(bare.id, rule_for(sample_request("z", std::nullopt, " rm\t-rf  build")).id);
  EXPECT_NE(bare.id, rule_for(sample_request("q", std::nullopt, "rm -rf build", "s2")).id);
}

TEST_F(AlwaysAllow, CreatesTheFileAndKeepsOneRulePerApprovalAtTheEnd) {
  auto first = append(sample_request("q1", std::nullopt, "rm -rf build"));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(read().rfind("version: 1\n", 0), 0u) << read();
  auto second = append(sample_request("q2", std::nullopt, "ls *"));
  ASSERT_TRUE(second.has_value());
  // The first action again with other spacing: it gets the same id, so its rule is replaced and
  // moves behind the second one.
  auto again = append(sample_request("q3", std::nullopt, "  rm  -rf build"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(rule_ids(), (std::vector<std::string>{second->id, first->id}));
  // The file is a valid user layer.
  auto loaded = kestrove_core::policy::loader::load(
      kestrove_core::policy::loader::Paths::make(dir.path(), std::nullopt));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  // Finding the rule in the merged policy shows that the loader read this very file.
  EXPECT_NE(loaded->rule(first->id), nullptr);
}

TEST_F(AlwaysAllow, CriticalRulesNeedTheFilesConsent) {
  auto refused = append(sample_request("q", "secrets.ssh_private_key", "cat ~/.ssh/id_rsa"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "always_allow could not write a user rule: rule `secrets.ssh_private_key` is critical; "
            "always_allow cannot downgrade it without `allow_override_critical: true` in the user "
            "policy file");
  // The refusal comes before any write, so not even an empty policy file appears.
  EXPECT_FALSE(std::filesystem::exists(policy));

  // The same request now passes, because the file itself carries the consent.
  write("version: 1\nallow_override_critical: true\n");
  auto allowed = append(sample_request("q", "secrets.ssh_private_key", "cat ~/.ssh/id_rsa"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().to_string();
  EXPECT_EQ(rule_ids(), std::vector<std::string>{allowed->id});
}

TEST_F(AlwaysAllow, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string summary;
  };
  // The first two files are bad before the edit. In the last two the empty summary makes a rule
  // that validation turns down, with and without a file to preserve.
  std::vector<Case> cases = {
      {"key outside the schema", "version: 1\ncolour: red\n", "ls"},
      {"not UTF-8", "version: 1\n# caf\xe9\n", "ls"},
      {"a rule that does not validate (no file yet)", std::nullopt, ""},
      {"a rule that does not validate", "version: 1\n", ""},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so a case without `before` really starts with no file.
    std::filesystem::remove(policy);
    if (c.before) write(*c.before);
    auto got = append(sample_request("q", std::nullopt, c.summary));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_NE(got.error().as<error::AlwaysAllow>(), nullptr) << c.name << ": " << got.error().to_string();
    if (c.before) {
      EXPECT_EQ(read(), *c.before) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(policy)) << c.name;
    }
  }
}

TEST_F(AlwaysAllow, AFileThatCannotBeReadIsNeverReplaced) {
  std::filesystem::create_directories(std::filesystem::path(policy).parent_path());
  // A FIFO exists but is not a regular file, so it must count as unreadable, not as missing;
  // otherwise the edit would put a new file in its place.
  ASSERT_EQ(::mkfifo(policy.c_str(), 0600), 0);
  auto got = append(sample_request("q", std::nullopt));
  ASSERT_FALSE(got.has_value());
  struct stat st {};
  // lstat looks at the entry itself, so a replacement by a regular file or a link would show.
  ASSERT_EQ(::lstat(policy.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(AlwaysAllow, ConcurrentWritersLoseNoRule) {
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each text is unique, such as `echo 203` for thread 2 and step 3, so no rule replaces
        // another.
        auto got = append(sample_request("q", std::nullopt, "echo " + std::to_string(t * 100 + i)));
        EXPECT_TRUE(got.has_value()) << got.error().to_string();
      }
    });
  }
  for (auto& t : threads) t.join();
  // All 20 rules must be there; without the lock, two writers could start from the same text and
  // the later one would drop the other's rule.
  EXPECT_EQ(rule_ids().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kestrove_ipc::always_allow
