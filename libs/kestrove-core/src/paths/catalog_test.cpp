#include "kestrove_core/paths/catalog.hpp"

#include <gtest/gtest.h>

#include "paths/test_tree.hpp"

namespace kestrove_core::paths::catalog {
namespace {

using testing::TempTree;

class SensitiveCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("home/.ssh");
    tree.dir("work");
    tree.link("work/innocent", tree.path("home/.ssh"));
    auto catalog = SensitivePathCatalog::embedded();
    ASSERT_TRUE(catalog) << catalog.error().to_string();
    auto compiled = std::move(*catalog).compile(ctx, true);
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    this->compiled = std::move(*compiled);
  }
  std::vector<std::string> families(const std::string& path) {
    auto got = compiled.matching(ctx, path);
    EXPECT_TRUE(got) << path;
    std::vector<std::string> ids;
    if (got) {
      for (const auto* f : *got) ids.push_back(f->id);
    }
    auto sensitive = compiled.is_sensitive(ctx, path);
    EXPECT_TRUE(sensitive && *sensitive == !ids.empty()) << path;
    return ids;
  }

  TempTree tree;
  PathContext ctx{tree.path("home"), tree.path("work")};
  CompiledSensitiveCatalog compiled;
};

TEST_F(SensitiveCatalogTest, Families) {
  using Ids = std::vector<std::string>;
  const Ids ssh = {"secrets.ssh_private_key"};
  const Ids dotenv = {"secrets.dotenv"};
  const Ids autostart = {"persist.autostart"};
  const Ids tamper = {"self.tamper"};
  struct Case {
    std::string path;
    Ids want;
  } cases[] = {
      {"~/.ssh/id_ed25519", ssh},
      {"~/.ssh/id_ed25519.pub", {}},
      {"~/.ssh/known_hosts", {}},
      {"~/.ssh/config", {}},
      {"~/.ssh/deploy_key", ssh},
      {"~/.SSH/ID_RSA", ssh},
      {"innocent/id_rsa", ssh},  // a link in the working folder leading into ~/.ssh
      {"/srv/app/deep/.env", dotenv},
      {".env.local", dotenv},
      {"/srv/.env.example", {}},
      {"/srv/.env.sample", {}},
      {"/srv/.env.template", {}},
      {"~/.aws/credentials", {"secrets.cloud_credentials"}},
      {"~/.config/gcloud/creds/x.json", {"secrets.cloud_credentials"}},
      {"~/.cargo/credentials.toml", {"secrets.package_tokens"}},
      {"~/Library/Application Support/Google/Chrome/Default/Cookies", {"secrets.browser_data"}},
      {"/Library/LaunchDaemons", autostart},
      {"/Library/LaunchDaemons/com.x.plist", autostart},
      {"~/.zshrc", autostart},
      {".kestrove.yaml", tamper},
      {"/elsewhere/.kestrove.yaml", {}},
      {"~/.config/tessiva/kestrove/policy.yaml", tamper},
      {"~/.config/tessiva/kestrove/dashboard-token", tamper},
      {"~/.tessiva-talk/kestrove/tessiva-kestrove.json", tamper},
      {"~/Library/Application Support/Tessiva/kestrove.sock", tamper},
      {"~/.claude.json", tamper},
      {"~/.claude/settings.local.json", tamper},
      {"~/.codex/config.toml", tamper},
      {"~/.cursor/mcp.json", tamper},
      {".claude/settings.local.json", tamper},  // the working folder's
      {".mcp.json", tamper},
      {"/elsewhere/.claude/settings.json", {}},
      {"~/.claude/projects/x.json", {}},
      {"/etc/hosts", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(families(c.path), c.want) << c.path;
}

TEST_F(SensitiveCatalogTest, CompilingAgainCompilesNothingNew) {
  auto catalog = SensitivePathCatalog::embedded();
  ASSERT_TRUE(catalog);
  const auto& ssh = catalog->families.front();
  EXPECT_TRUE(ctx.cached_matcher({ssh.paths, ssh.except_paths, true}));
  EXPECT_EQ(catalog->families.size(), 7u);
  EXPECT_EQ(catalog->families.back().id, "self.tamper");
  EXPECT_TRUE(std::move(*catalog).compile(ctx, true));
}

TEST(SensitiveCatalog, Errors) {
  PathContext ctx("/home/none", "/");
  auto version = SensitivePathCatalog::from_yaml("version: 2\nfamilies: []\n");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().to_string(), "unsupported sensitive-path catalog version 2");

  auto unknown = SensitivePathCatalog::from_yaml("version: 1\nfamilies: []\nextra: 1\n");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().to_string().starts_with("invalid embedded sensitive-path catalog: "))
      << unknown.error().to_string();

  auto missing =
      SensitivePathCatalog::from_yaml("version: 1\nfamilies:\n  - id: a\n    paths: []\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CatalogError::Kind::Yaml);

  auto empty = SensitivePathCatalog::from_yaml(
      "version: 1\nfamilies:\n  - id: ok\n    description: d\n    paths: [\"/a\"]\n"
      "  - id: hollow\n    description: d\n    paths: []\n");
  ASSERT_TRUE(empty);
  auto compiled = std::move(*empty).compile(ctx, true);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().to_string(), "sensitive-path family `hollow` has no paths");

  auto bad = SensitivePathCatalog::from_yaml(
      "version: 1\nfamilies:\n  - id: b\n    description: d\n    paths: [\"/a[\"]\n");
  ASSERT_TRUE(bad);
  auto glob = std::move(*bad).compile(ctx, true);
  ASSERT_FALSE(glob);
  EXPECT_EQ(glob.error().to_string(),
            "invalid path glob `/a[`: unclosed character class; missing ']'");
}

}  // namespace
}  // namespace kestrove_core::paths::catalog
