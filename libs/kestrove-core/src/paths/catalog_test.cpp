/*
 * Checks the built-in catalog against real-looking paths and the errors of hand-written ones. The
 * fixture makes a temporary home and working folder and compiles the built-in catalog for them.
 * Its families helper puts each path to both query methods and returns the matching ids. The
 * tables pair sensitive paths with close neighbours that must stay out, so a glob made too wide
 * fails as surely as one made too narrow. The last test needs no files and goes from YAML text to
 * error text.
 */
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
    // A link whose name gives nothing away; innocent/id_rsa can match only if the link is followed
    // to its target.
    tree.link("work/innocent", tree.path("home/.ssh"));
    auto catalog = SensitivePathCatalog::embedded();
    ASSERT_TRUE(catalog) << catalog.error().to_string();
    // The true asks for matching without regard to case, which the ~/.SSH/ID_RSA case relies on.
    auto compiled = std::move(*catalog).compile(ctx, true);
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    this->compiled = std::move(*compiled);
  }
  // Returns the ids in catalog order. A failed query is reported by the EXPECT and then looks like
  // an empty list, so the caller's comparison still runs.
  std::vector<std::string> families(const std::string& path) {
    auto got = compiled.matching(ctx, path);
    EXPECT_TRUE(got) << path;
    std::vector<std::string> ids;
    if (got) {
      for (const auto* f : *got) ids.push_back(f->id);
    }
    auto sensitive = compiled.is_sensitive(ctx, path);
    // is_sensitive must say yes exactly when matching named at least one family; the && keeps a
    // failed result from being dereferenced.
    EXPECT_TRUE(sensitive && *sensitive == !ids.empty()) << path;
    return ids;
  }

  // Must stay above ctx: members are initialised in declaration order, and ctx takes its folders
  // from tree.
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
  // Paths without a leading slash or tilde are taken from the working folder. Some families match
  // anywhere, as /srv/app/deep/.env shows. Others are tied to a place: .kestrove.yaml counts in
  // the working folder but not under /elsewhere.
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

// The Linux places of the same stores and start-up files.
TEST_F(SensitiveCatalogTest, LinuxPlaces) {
  using Ids = std::vector<std::string>;
  const Ids ssh = {"secrets.ssh_private_key"};
  const Ids browser = {"secrets.browser_data"};
  const Ids keys = {"secrets.keychain"};
  const Ids autostart = {"persist.autostart"};
  // Several pairs differ in one detail. deploy is a private key but deploy.pub is not; evil.pth
  // directly in site-packages counts but requests/api.py below it does not; fishy.txt guards
  // against a match on the bare prefix "fish". The folder ~/.ssh itself is no hit either.
  struct Case {
    std::string path;
    Ids want;
  } cases[] = {
      {"~/.ssh/github_ed25519", ssh},
      {"~/.ssh/work/deploy", ssh},
      {"~/.ssh/work/deploy.pub", {}},
      {"~/.ssh/known_hosts.old", {}},
      {"~/.ssh/authorized_keys", {}},
      {"~/.ssh", {}},
      {"~/.config/google-chrome/Default/Login Data", browser},
      {"~/.config/google-chrome-beta/Profile 1/Login Data For Account", browser},
      {"~/.config/BraveSoftware/Brave-Browser/Default/Network/Cookies", browser},
      {"~/.config/microsoft-edge/Default/Web Data", browser},
      {"~/.mozilla/firefox/ab12.default-release/logins.json", browser},
      {"~/.librewolf/x.default/key4.db", browser},
      {"~/snap/firefox/common/.mozilla/firefox/x/cookies.sqlite", browser},
      {"~/.var/app/com.google.Chrome/config/google-chrome/Default/Cookies", browser},
      {"~/.config/google-chrome/Default/Preferences", {}},
      {"~/.local/share/keyrings/login.keyring", keys},
      {"~/.password-store/mail/work.gpg", keys},
      {"~/.gnupg/private-keys-v1.d/0123.key", keys},
      {"~/.gnupg/pubring.kbx", {}},
      {"~/.claude/.credentials.json", {"secrets.package_tokens"}},
      {"~/.codex/auth.json", {"secrets.package_tokens"}},
      {"~/.aws/sso/cache/token.json", {"secrets.cloud_credentials"}},
      {"~/.bash_history", {"secrets.shell_history"}},
      {"~/.local/share/fish/fish_history", {"secrets.shell_history"}},
      {"~/.bash_aliases", autostart},
      {"~/.config/environment.d/50-path.conf", autostart},
      {"~/.config/fish/config.fish", autostart},
      {"~/.config/systemd/user/evil.timer", autostart},
      {"~/.vimrc", autostart},
      {"~/.local/lib/python3.11/site-packages/usercustomize.py", autostart},
      {"~/.local/lib/python3.11/site-packages/evil.pth", autostart},
      {"~/.local/lib/python3.11/site-packages/requests/api.py", {}},
      {"~/.gitconfig", autostart},
      {"~/.config/pip/pip.conf", autostart},
      {"~/.bash_logout", autostart},
      {"~/.config/fishy.txt", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(families(c.path), c.want) << c.path;
}

TEST_F(SensitiveCatalogTest, CompilingAgainCompilesNothingNew) {
  auto catalog = SensitivePathCatalog::embedded();
  ASSERT_TRUE(catalog);
  // A reference into catalog, so it must be used before the move at the end of this test.
  const auto& ssh = catalog->families.front();
  // SetUp has already compiled the same catalog with this ctx, so the matcher should be in its
  // cache. The lookup uses the globs, the exceptions and the case flag; the flag must be true, as
  // in SetUp.
  EXPECT_TRUE(ctx.cached_matcher({ssh.paths, ssh.except_paths, true}));
  // Adding a family, or placing one after self.tamper, means updating these two lines.
  EXPECT_EQ(catalog->families.size(), 9u);
  EXPECT_EQ(catalog->families.back().id, "self.tamper");
  EXPECT_TRUE(std::move(*catalog).compile(ctx, true));
}

TEST(SensitiveCatalog, Errors) {
  // These folders need not exist; the cases below fail on the catalog's own content, before any
  // path is queried.
  PathContext ctx("/home/none", "/");
  // The text is well formed apart from its number, so reading succeeds and the version check is
  // what refuses it.
  auto version = SensitivePathCatalog::from_yaml("version: 2\nfamilies: []\n");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().to_string(), "unsupported sensitive-path catalog version 2");

  auto unknown = SensitivePathCatalog::from_yaml("version: 1\nfamilies: []\nextra: 1\n");
  ASSERT_FALSE(unknown);
  // Only the prefix is compared, since the rest is the YAML reader's wording.
  EXPECT_TRUE(unknown.error().to_string().starts_with("invalid embedded sensitive-path catalog: "))
      << unknown.error().to_string();

  // This family lacks a description and has no paths. The YAML error is expected because reading
  // fails before compiling could look at the empty list.
  auto missing =
      SensitivePathCatalog::from_yaml("version: 1\nfamilies:\n  - id: a\n    paths: []\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CatalogError::Kind::Yaml);

  // An empty list is valid to read, so from_yaml succeeds and compile refuses it. The sound family
  // in front shows that the error names the hollow one and not simply the first.
  auto empty = SensitivePathCatalog::from_yaml(
      "version: 1\nfamilies:\n  - id: ok\n    description: d\n    paths: [\"/a\"]\n"
      "  - id: hollow\n    description: d\n    paths: []\n");
  ASSERT_TRUE(empty);
  auto compiled = std::move(*empty).compile(ctx, true);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().to_string(), "sensitive-path family `hollow` has no paths");

  // Reading does not look inside globs, so the unclosed bracket passes from_yaml and fails once
  // compile builds the matcher.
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
