#include "focus/focus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "undo/testing.hpp"

namespace kestrove::focus {
namespace {

const std::string H = "/Users/ann";

FocusInput changed(std::string app, std::vector<recorder::Touched> items) {
  FocusInput in;
  in.home = H;
  in.app = std::move(app);
  in.kind = "changed";
  in.decision = "seen";
  in.items = std::move(items);
  in.plain = "plain.";
  return in;
}

FocusInput ran(std::string summary, std::set<std::string> on_disk = {},
               std::optional<std::string> folder = std::nullopt) {
  FocusInput in;
  in.home = H;
  in.app = "Claude Code";
  in.kind = "ran";
  in.decision = "seen";
  in.summary = std::move(summary);
  in.folder = std::move(folder);
  in.plain = "plain.";
  in.exists = [on_disk](const std::string& p) { return on_disk.count(p) > 0; };
  in.may_look = [](const std::string&) { return true; };
  return in;
}

TEST(Focus, ChangedFilesSentences) {
  struct Case {
    std::vector<recorder::Touched> items;
    std::string text;
    std::optional<std::string> place;
    std::optional<std::string> path;
    bool background;
  } cases[] = {
      {{{H + "/Projects/shop/notes.md", "added"}},
       "Codex created notes.md in Projects \u203a shop.",
       "Projects \u203a shop",
       H + "/Projects/shop/notes.md",
       false},
      {{{H + "/p/a.txt", "deleted"}, {H + "/p/b.txt", "deleted"}, {H + "/p/c.txt", "deleted"}},
       "Codex deleted 3 files in p: a.txt, b.txt and 1 more.",
       "p",
       std::nullopt,
       false},
      {{{H + "/p/a.txt", "deleted"}, {H + "/p/b.txt", "deleted"}},
       "Codex deleted 2 files in p: a.txt, b.txt.",
       "p",
       std::nullopt,
       false},
      {{{H + "/p/a.txt", "modified"}, {H + "/p/b.txt", "added"}},
       "Codex changed 2 files in p, including a.txt.",
       "p",
       std::nullopt,
       false},
      {{{H + "/p/a.txt", "added"}, {H + "/p/b.txt", "modified"}},
       "Codex changed 2 files in p, including a.txt.",
       "p",
       std::nullopt,
       false},
      {{{H + "/Documents/a.txt", "added"}, {H + "/Projects/b.txt", "added"}},
       "Codex created 2 files in your home folder: a.txt, b.txt.",
       "your home folder",
       std::nullopt,
       false},
      {{{"/etc/a.conf", "added"}, {"/var/b.conf", "added"}},
       "Codex created 2 files in /: a.conf, b.conf.",
       "/",
       std::nullopt,
       false},
      // Only noise: described from all items and marked as background.
      {{{H + "/p/.DS_Store", "modified"},
        {H + "/p/x.swp", "modified"},
        {H + "/p/~$doc.docx", "added"}},
       "Codex changed 3 files in p, including .DS_Store.",
       "p",
       std::nullopt,
       true},
      // A planted name cannot draw a fake line or reorder the sentence; the path stays as it is.
      {{{H + "/p\xe2\x80\xae/a\n1111111111-abcdef  you  harmless\x1b[2K.txt", "added"}},
       "Codex created a⟨LF⟩1111111111-abcdef  you  harmless⟨ESC⟩[2K.txt in p⟨U+202E⟩.",
       "p⟨U+202E⟩",
       H + "/p\xe2\x80\xae/a\n1111111111-abcdef  you  harmless\x1b[2K.txt",
       false},
      // Its own data and package caches are not listed either.
      {{{H + "/.codex/log.txt", "modified"},
        {H + "/.npm/_cacache/x", "added"},
        {H + "/w/r.md", "modified"}},
       "Codex changed r.md in w.",
       "w",
       H + "/w/r.md",
       false},
  };
  for (const auto& c : cases) {
    auto f = focus(changed("Codex", c.items));
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.place, c.place) << c.text;
    EXPECT_EQ(f.path, c.path) << c.text;
    EXPECT_EQ(f.background, c.background) << c.text;
    EXPECT_FALSE(f.command);
  }
  auto suspicious = changed("Codex", {{H + "/p/.DS_Store", "modified"}});
  suspicious.suspicious = true;
  EXPECT_FALSE(focus(suspicious).background);
}

TEST(Focus, SettingsOwnStateAndOwnData) {
  EXPECT_EQ(setting(H, H + "/.zshrc"), "Terminal settings (.zshrc)");
  EXPECT_FALSE(own_state(H, H + "/.zshrc"));
  EXPECT_TRUE(own_state(H, H + "/.npm/_cacache/index"));
  EXPECT_EQ(setting(H, H + "/Library/LaunchAgents/com.example.sync.plist"),
            "login item \u201ccom.example.sync\u201d (starts by itself)");
  EXPECT_EQ(setting(H, H + "/.ssh/id_ed25519"), "SSH keys folder (id_ed25519)");
  EXPECT_EQ(setting(H, H + "/.config/gh/hosts.yml"), "gh settings (hosts.yml)");
  EXPECT_EQ(setting(H, H + "/.config"), std::nullopt);
  EXPECT_EQ(setting(H, H + "/Library/Keychains/login.keychain-db"), "password Keychain");
  EXPECT_EQ(setting(H, "/etc/.ssh/x"), std::nullopt);
  EXPECT_EQ(setting(H, H + "/.ssh/.."), std::nullopt);
  EXPECT_EQ(name_of(H, H + "/.aws/credentials"), "cloud passwords (AWS: credentials)");

  struct Case {
    const char* app;
    std::string path;
    bool belongs;
  } cases[] = {
      {"Claude Code", H + "/.claude/settings.json", true},
      {"Cursor (probably)", H + "/Library/Application Support/Cursor/User/x.json", true},
      {"Cursor", H + "/.config/cursor/x", true},
      {"Cursor", H + "/cursor.json", false},
      {"Cursor", H + "/.ssh/cursor", false},
      {"Cursor", H + "/.aws/cursor", false},
      {"Cursor", H + "/.gnupg/cursor", false},
      {"Cursor", H + "/.vscode/x", false},
      {"Cursor", "/tmp/.cursor/x", false},
      {"AI", H + "/.ai/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(belongs_to(H, c.app, c.path), c.belongs) << c.app << " " << c.path;
}

TEST(Focus, CommandsTargetsAndReadOnly) {
  auto f = focus(ran("cat " + H + "/notes.txt", {H + "/notes.txt"}));
  EXPECT_EQ(f.text, "Claude Code read notes.txt.");
  EXPECT_EQ(f.place, "your home folder");
  EXPECT_EQ(f.path, H + "/notes.txt");
  EXPECT_EQ(f.command, "cat " + H + "/notes.txt");
  EXPECT_TRUE(f.background);

  // Inline code names no file; the sentence ends in the short command.
  f = focus(ran("python3 -c 'open(\"/tmp/gone.py\")'"));
  EXPECT_FALSE(f.path);
  EXPECT_EQ(f.target, "python3 -c");

  // Neither exists and no folder is known: mv takes the last plausible argument.
  f = focus(ran("mv a.txt b.txt"));
  EXPECT_EQ(f.path, "b.txt");

  // A relative argument is joined onto the folder before it is looked for.
  f = focus(ran("rm old.log", {H + "/w/old.log"}, H + "/w"));
  EXPECT_EQ(f.path, H + "/w/old.log");
  EXPECT_EQ(f.place, "w");
  EXPECT_FALSE(f.background);

  // A path the recorder may not look at is not the target.
  auto hidden = ran("cat " + H + "/Documents/x.txt", {H + "/Documents/x.txt"});
  hidden.may_look = [](const std::string&) { return false; };
  EXPECT_FALSE(focus(hidden).path);
  f = focus(ran("computer-use: click"));
  EXPECT_EQ(f.text, "Claude Code took over the mouse to work in other apps (computer use).");
  EXPECT_EQ(f.target, "computer use");
  EXPECT_FALSE(f.command);

  struct Case {
    const char* command;
    bool read_only;
  } cases[] = {
      {"git status", true},          {"ls > out.txt", false},         {"find . -delete", false},
      {"sudo cat /etc/hosts", true}, {"defaults read x", true},       {"git push", false},
      {"FOO=1 grep -r x .", true},   {"find . -exec rm {} ;", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(read_only(c.command), c.read_only) << c.command;
  const std::pair<const char*, const char*> labels[] = {
      {"git push origin main", "git push"},
      {"git push --force origin main", "git push --force"},
      {"/usr/bin/npm --version", "npm --version"},
      {"env A=1 npm install", "npm install"},
      {"rm -rf -v --one-file-system /x", "rm -rf -v"},
      // In a list, the part that does something: not the echo before it.
      {"echo word000; echo word001 && rm -rf ../outside | tee log", "rm -rf"},
      {"cd /w && echo hi", "cd"},
      {"", ""},
  };
  for (const auto& [command, label] : labels) EXPECT_EQ(short_command(command), label) << command;
}

TEST(Focus, AgentActions) {
  FocusInput in;
  in.home = H;
  in.app = "Claude Code";
  in.kind = "action";
  in.decision = "allow";
  in.summary = "write " + H + "/w/config.yaml";
  in.plain = "Claude Code edited config.yaml.";
  auto f = focus(in);
  EXPECT_EQ(f.text, "Claude Code edited config.yaml.");  // already names the file
  EXPECT_EQ(f.path, H + "/w/config.yaml");
  EXPECT_EQ(f.place, "w");
  EXPECT_FALSE(f.background);

  in.summary = "npm install";
  in.plain = "Claude Code installed packages.";
  f = focus(in);
  EXPECT_EQ(f.text, "Claude Code installed packages: npm install.");
  EXPECT_EQ(f.command, "npm install");

  // The part the deciding rule matched is named, with its flags; an old record without it
  // names the first part that does more than print.
  in.summary = "echo word000; git push --force origin main";
  in.decision = "deny";
  in.plain = "Claude Code tried to run a command. Stopped.";
  in.matched_part = "git push --force origin main";
  EXPECT_EQ(focus(in).text, "Claude Code tried to run a command. Stopped: git push --force.");
  in.summary = "echo word000; rm -rf ../a; git push --force origin main";
  EXPECT_EQ(focus(in).target, "git push --force");
  in.matched_part.reset();
  EXPECT_EQ(focus(in).target, "rm -rf");
  in.matched_part = "";  // nothing to name: the command is named as before
  EXPECT_EQ(focus(in).target, "rm -rf");
  in.decision = "allow";
  in.matched_part.reset();

  in.summary = "  ";
  in.plain = "Claude Code did something.";
  f = focus(in);
  EXPECT_EQ(f.command, "");
  EXPECT_FALSE(f.target);
  EXPECT_EQ(f.text, "Claude Code did something.");

  in.summary = "read " + H + "/a.md";
  f = focus(in);
  EXPECT_TRUE(f.background);
  in.has_approver = true;
  EXPECT_FALSE(focus(in).background);
}

// An action through a link and ".." is named where it landed, unless the folders on the way
// may not be looked into.
TEST(Focus, AgentActionThroughALinkNamesWhereItLanded) {
  undo::testing::TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(dir / "w");
  std::filesystem::create_symlink(home + "/.config", dir / "w/cfg");
  FocusInput in;
  in.home = home;
  in.app = "Claude Code";
  in.kind = "action";
  in.decision = "allow";
  in.summary = "write " + (dir / "w/cfg/../.bashrc");
  in.plain = "Claude Code edited a file.";
  in.may_look = [](const std::string&) { return true; };
  EXPECT_EQ(focus(in).path, home + "/.bashrc");
  in.may_look = [](const std::string&) { return false; };
  EXPECT_EQ(focus(in).path, dir / "w/.bashrc");
}

}  // namespace
}  // namespace kestrove::focus
