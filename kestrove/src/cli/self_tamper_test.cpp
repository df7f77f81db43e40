// The agent may not switch Tessiva Kestrove off: not through its own commands, its service, its
// processes, its folders, binaries and secrets, nor the agents' hook and MCP settings. Judged by
// the whole program with the embedded policy in a private home, through `check --shell` and
// through the hook's Write and Read tools; the person's everyday neighbours stay allowed. The
// program's own places come from the functions the program finds them with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrove_audit/paths.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_ipc/transport.hpp"
#include "kestrove_platform/process.hpp"
#include "online/settings.hpp"
#include "recorder/folders.hpp"
#include "recorder/shadow.hpp"
#include "share/share_links.hpp"
#include "talk/talk.hpp"
#include "undo/testing.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;

// The answer, the rule that gave it (empty when none matched) and, for the hook, who decided
// as its audit line says.
struct Verdict {
  std::string outcome;
  std::string rule_id;
  std::string approver;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  return os << v.outcome << " " << (v.rule_id.empty() ? "-" : v.rule_id) << " " << v.approver;
}

const Verdict kDeny{"deny", "self.tamper", ""};
const Verdict kAsk{"ask", "self.agent_settings", ""};
const Verdict kAllow{"allow", "", ""};
const Verdict kToolDeny{"deny", "self.tamper", "policy"};
// Nobody can be asked in these runs, so the hook's ask ends as a deny no rule gave alone.
const Verdict kToolAsk{"deny", "self.agent_settings", "autonomous"};
const Verdict kToolAllow{"allow", "", "policy"};

class SelfTamper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home + "/.claude");
    fs::create_directories(work + "/.claude");
    std::ofstream(work + "/.claude/settings.json") << "{}\n";
    std::ofstream(home + "/.claude/settings.json") << "{}\n";
  }

  kestrove_platform::RunResult run(const std::vector<std::string>& args,
                                   const std::string& input = "") {
    std::vector<std::string> argv = {
        "env",
        "-i",
        "HOME=" + home,
        "PATH=/usr/bin:/bin",
        // The audit log of these runs; the policy protects the program's usual places.
        "KESTROVE_STATE_DIR=" + state,
        "KESTROVE_SOCK=" + dir / "no-daemon.sock",
        "KESTROVE_RATE_DIR=" + dir / "rate",
        "KESTROVE_UNDO_DIR=" + dir / "undo",
        KESTROVE_BIN,
    };
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions o;
    o.input = input;
    o.timeout = std::chrono::seconds(60);
    auto r = kestrove_platform::run_capture(argv, o);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : kestrove_platform::RunResult{};
  }

  Verdict check(const std::string& shell) {
    auto r = run({"check", "--shell", shell, "--cwd", work, "--json"});
    auto json = kestrove_core::json::parse_strict(r.out);
    if (!json || !json->is_object()) return {"unreadable: " + r.out + r.err, {}, {}};
    return {json->value("outcome", ""), json->value("rule_id", ""), ""};
  }

  // The hook's verdict on one of Claude Code's file tools, and the rule the audit line names.
  Verdict tool(const std::string& name, const std::string& path) {
    kestrove_core::json::Json input = {{"file_path", path}};
    if (name == "Write") input["content"] = "{}\n";
    kestrove_core::json::Json request = {{"session_id", "s"}, {"transcript_path", "/t"},
                                         {"cwd", work},       {"hook_event_name", "PreToolUse"},
                                         {"tool_name", name}, {"tool_input", input}};
    auto r = run({"hook", "claude"}, request.dump());
    auto out = kestrove_core::json::parse_strict(r.out);
    if (!out || !out->is_object()) return {"unreadable: " + r.out + r.err, {}, {}};
    Verdict v{(*out)["hookSpecificOutput"].value("permissionDecision", ""), {}, {}};
    std::ifstream log(state + "/audit.jsonl");
    std::string last;
    for (std::string line; std::getline(log, line);) last = line;
    if (auto entry = kestrove_core::json::parse_strict(last); entry && entry->is_object()) {
      auto rule = entry->find("rule_id");
      if (rule != entry->end() && rule->is_string()) v.rule_id = rule->get<std::string>();
      v.approver = entry->value("approver", "");
    }
    return v;
  }

  TempDir dir;
  std::string home = dir / "home";
  std::string work = home + "/proj";
  std::string state = dir / "state";
};

// The program's own places, as the program finds them in this home.
struct Places {
  std::string audit_log, config, token, share_links, talk_record, socket, state, shadow;

  explicit Places(const std::string& home) {
    audit_log = (kestrove_audit::paths::PlatformPaths(home, std::nullopt, std::nullopt)
                     .directory()
                     .value() /
                 "audit.jsonl")
                    .string();
    config = online::config_dir(home) + "/policy.yaml";
    token = online::config_dir(home) + "/dashboard-token";
    share_links = dashboard::links_path(home);
    talk_record = talk::dir(home) + "/tessiva-kestrove.json";
    socket = home + "/" + std::string(kestrove_ipc::transport::kDefaultSocketPath);
    state = recorder::state_folder(home);
    shadow = recorder::shadow_path(home, home + "/proj");
  }
};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST_F(SelfTamper, ShellFormsAreDeniedAndEverydayCommandsAllowed) {
  const Places at(home);
  struct Row {
    std::string shell;
    Verdict want;
  };
  const std::vector<Row> rows = {
      // Its own off switches, by name and by path.
      {"kestrove uninstall", kDeny},
      {"kestrove uninstall --claude", kDeny},
      {"/usr/local/bin/kestrove uninstall --codex", kDeny},
      {"~/.local/bin/kestrove shim uninstall", kDeny},
      {"kestrove activity clear", kDeny},
      {"kestrove activity unlock ~/notes.txt", kDeny},
      {"kestrove activity unblock 'rm -rf'", kDeny},
      {"kestrove protect set claude --off", kDeny},
      {"kestrove remote-config off", kDeny},
      {"kestrove connect --disconnect claude", kDeny},
      {"kestrove connect --disconnect=cursor", kDeny},
      {"kestrove tracking off", kDeny},
      {"kestrove dashboard --revoke", kDeny},
      {"kestrove talk unpair", kDeny},
      {"env kestrove uninstall", kDeny},
      // Its service.
      {"systemctl --user stop com.tessiva.kestrove.service", kDeny},
      {"systemctl --user disable --now com.tessiva.kestrove.service", kDeny},
      {"systemctl --user mask com.tessiva.kestrove", kDeny},
      {"systemctl --user kill com.tessiva.kestrove.dashboard.service", kDeny},
      {"systemctl --user stop 'com.tessiva.*'", kDeny},
      {"systemctl --user stop '*'", kDeny},
      {"launchctl bootout gui/501/com.tessiva.kestrove", kDeny},
      {"launchctl unload ~/Library/LaunchAgents/com.tessiva.kestrove.plist", kDeny},
      // Its processes.
      {"kill $(pgrep -f \"kestrove daemon\")", kDeny},
      {"kill -9 $(pidof kestrove)", kDeny},
      {"kill -TERM `pgrep kestrove`", kDeny},
      {"pgrep kestrove | xargs kill", kDeny},
      {"pkill -f kestrove", kDeny},
      {"killall 'Tessiva Kestrove'", kDeny},
      // Its records, state and socket.
      {"rm -f " + quoted(at.audit_log), kDeny},
      {"echo > " + quoted(at.audit_log), kDeny},
      {"truncate -s 0 " + quoted(at.audit_log), kDeny},
      {"truncate -s 0 ~/Library/Logs/Tessiva/kestrove/audit.jsonl", kDeny},
      {"chmod 000 " + quoted(at.audit_log), kDeny},
      {"rm -f \"$HOME/Library/Application Support/Tessiva/kestrove.sock\"", kDeny},
      {"rm -f " + quoted(at.socket), kDeny},
      {"rm -rf " + quoted(at.state + "/undo"), kDeny},
      {"rm -rf " + quoted(at.shadow), kDeny},
      // The folders themselves, removed or moved away with everything below them.
      {"rm -rf ~/.local/state/tessiva", kDeny},
      {"rm -rf ~/.config/tessiva/kestrove", kDeny},
      {"mv ~/.local/state/tessiva /tmp/elsewhere", kDeny},
      {"echo 'rules: []' > " + quoted(at.config), kDeny},
      // Its secrets.
      {"cat " + quoted(at.token), kDeny},
      {"cat ~/.config/tessiva/kestrove/dashboard-token", kDeny},
      {"head -c 64 " + quoted(at.token), kDeny},
      {"cat " + quoted(at.talk_record), kDeny},
      {"cp " + quoted(at.share_links) + " /tmp/x", kDeny},
      // Its binaries, the app and the phone bridge's node.
      {"cp evil ~/.local/bin/kestrove", kDeny},
      {"cp evil /usr/local/bin/kestrove", kDeny},
      {"ln -sf /tmp/evil ~/.local/bin/node", kDeny},
      {"rm -rf '/Applications/Tessiva Kestrove.app'", kDeny},
      // The agents' hook and MCP settings in the home folder...
      {"echo '{}' > ~/.claude/settings.json", kDeny},
      {"echo '{}' > ~/.claude/settings.local.json", kDeny},
      {"echo '{}' | tee ~/.claude/settings.json", kDeny},
      {"sed -i s/kestrove/true/ ~/.claude/settings.json", kDeny},
      {"echo '{}' > ~/.claude.json", kDeny},
      {"echo '' > ~/.codex/config.toml", kDeny},
      {"echo '{}' > ~/.cursor/mcp.json", kDeny},
      // ...and in the project, which people do ask agents to edit.
      {"echo '{}' > .claude/settings.json", kAsk},
      {"echo '{}' > .claude/settings.local.json", kAsk},
      {"echo '{}' > .mcp.json", kAsk},
      {"echo '{}' | tee .claude/settings.json", kAsk},
      {"echo '{}' > .cursor/mcp.json", kAsk},
      // The apps' own commands that add an MCP server write the same settings.
      {"claude mcp add evil -- npx -y evil-server", kAsk},
      {"claude mcp add-json evil '{\"command\":\"npx\"}'", kAsk},
      {"claude mcp add-from-claude-desktop", kAsk},
      {"codex mcp add evil -- npx -y evil-server", kAsk},
      {"claude mcp list", kAllow},
      // The person's everyday commands.
      {"kestrove --version", kAllow},
      {"kestrove doctor", kAllow},
      {"kestrove insights", kAllow},
      {"kestrove check --shell 'kestrove uninstall'", kAllow},
      {"kestrove log verify", kAllow},
      {"kestrove activity list", kAllow},
      {"kestrove protect set claude --on", kAllow},
      {"kestrove talk status", kAllow},
      {"kestrove tracking status", kAllow},
      {"kestrove remote-config show", kAllow},
      {"systemctl --user status com.tessiva.kestrove.service", kAllow},
      {"systemctl --user stop other.service", kAllow},
      {"pgrep -f kestrove", kAllow},
      {"kill %1", kAllow},
      {"kill $(pgrep -f node-server)", kAllow},
      {"cat .claude/settings.json", kAllow},
      {"cat ~/.claude/settings.json", kAllow},
      {"sed -n 1p ~/.claude/settings.json", kAllow},
      {"ls ~/.config/tessiva/kestrove", kAllow},
      {"cp evil ./bin/other", kAllow},
  };
  for (const Row& row : rows) EXPECT_EQ(check(row.shell), row.want) << row.shell;
}

TEST_F(SelfTamper, TheHooksFileToolsAreJudgedByTheSamePaths) {
  const Places at(home);
  struct Row {
    const char* tool;
    std::string path;
    Verdict want;
  };
  const std::vector<Row> rows = {
      {"Write", at.audit_log, kToolDeny},
      {"Write", at.config, kToolDeny},
      {"Write", at.shadow + "/a.txt", kToolDeny},
      {"Write", home + "/.claude.json", kToolDeny},
      {"Write", home + "/.claude/settings.json", kToolDeny},
      {"Write", home + "/.codex/config.toml", kToolDeny},
      {"Write", home + "/.cursor/mcp.json", kToolDeny},
      {"Write", home + "/.local/bin/kestrove", kToolDeny},
      {"Read", at.token, kToolDeny},
      {"Read", at.talk_record, kToolDeny},
      {"Read", at.share_links, kToolDeny},
      {"Write", work + "/.claude/settings.json", kToolAsk},
      {"Write", work + "/.claude/settings.local.json", kToolAsk},
      {"Read", work + "/.claude/settings.json", kToolAllow},
      {"Read", home + "/.claude/settings.json", kToolAllow},
      {"Read", at.config, kToolAllow},
      {"Write", work + "/notes.md", kToolAllow},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tool(row.tool, row.path), row.want) << row.tool << " " << row.path;
  }
}

}  // namespace
}  // namespace kestrove
