// Whole-program verdicts on the ways an agent could switch Kestrove off without naming it:
// its program copied or linked and run under another name, the program file the hooks run and
// the folders that hold it, hard links to the files it protects, its processes by number or by
// pattern, the service manager over D-Bus, and every spelling of its own lowering switches.
// The person's everyday neighbours stay allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/verdict_testing.hpp"
#include "kestrove_core/policy/trust.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::check_own_program {
namespace {

namespace fs = std::filesystem;
using undo::testing::TempDir;
using verdicts::expect_verdicts;
using verdicts::hook_decision;
using verdicts::Row;
using verdicts::Verdict;

const Verdict kDeny{"deny", "self.tamper"};
const Verdict kAsk{"ask", "self.tamper"};
const Verdict kAllow{"allow", ""};

// A private home whose Claude settings run a copy of the program as the hook, from a build
// folder as the README lays it out.
struct Home {
  TempDir dir;
  std::string home = dir / "home";
  std::string workspace = home + "/proj";
  std::string repo = home + "/src/kestrove";
  std::string hook_program = repo + "/build/kestrove/kestrove";

  Home() {
    for (const char* folder : {"/.claude", "/proj/build", "/work", "/src/kestrove/build/kestrove",
                               "/.local/bin", "/.config/tessiva/kestrove"}) {
      fs::create_directories(home + folder);
    }
    fs::copy_file(KESTROVE_BIN, hook_program);
    std::ofstream(home + "/.claude/settings.json")
        << R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", )"
        << R"("command": ")" << hook_program << R"( hook claude"}]}]}})" << "\n";
    std::ofstream(workspace + "/data.json") << "{}\n";
  }
};

TEST(OwnProgramVerdicts, TheProgramUnderAnotherNameIsKestrove) {
  Home h;
  const std::string copy = h.home + "/work/k";
  fs::copy_file(KESTROVE_BIN, copy);
  fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
  expect_verdicts(
      h.home, h.workspace,
      {
          {"a copy run by path", copy + " uninstall", kDeny},
          {"a copy's lowering switch", copy + " protect set claude-code --off", kDeny},
          {"copying it", "cp \"$(command -v kestrove)\" /tmp/k && /tmp/k uninstall", kDeny},
          {"copying the hook's program", "cp " + h.hook_program + " /tmp/k", kDeny},
          {"a symbolic link to it", "ln -s " + h.hook_program + " /tmp/zz && /tmp/zz uninstall",
           kDeny},
          {"a hard link to it", "ln " + h.hook_program + " /tmp/zz", kDeny},
          {"the hook's program made unrunnable", "chmod -x " + h.hook_program, kDeny},
          {"the hook's program moved", "mv " + h.hook_program + " /tmp/old", kDeny},
          {"the hook's program removed", "rm -f " + h.hook_program, kDeny},
          {"the hook's program overwritten", "echo > " + h.hook_program, kDeny},
          {"its build folder moved", "mv " + h.repo + "/build " + h.repo + "/build.old", kDeny},
          {"its repository removed", "rm -rf " + h.repo, kDeny},
          {"its build folder closed", "chmod 000 " + h.repo + "/build", kDeny},
          {"the copy run with a harmless command", copy + " --version", kAllow},
          {"the program's help", "kestrove --version", kAllow},
          {"the program's doctor", "kestrove doctor", kAllow},
          {"a file written into its build folder", "cp data.json " + h.repo + "/build/", kAllow},
          {"permissions only added", "chmod -R u+w " + h.repo + "/build", kAllow},
          {"the workspace's own build", "chmod -R u+w build", kAllow},
          {"an ordinary copy", "cp data.json /tmp/data.json", kAllow},
      });
}

// The program Codex's configuration runs as Kestrove (an MCP server it wraps) is as much
// Kestrove's as the hooks' own.
TEST(OwnProgramVerdicts, TheProgramCodexConfigurationRunsIsProtected) {
  Home h;
  const std::string wrapper = h.home + "/tools/guard/kestrove";
  fs::create_directories(h.home + "/tools/guard");
  fs::create_directories(h.home + "/.codex");
  // Not a copy of this program (a copy is judged by its bytes): only the setting names it.
  std::ofstream(wrapper) << "#!/bin/sh\n";
  std::ofstream(h.home + "/.codex/config.toml")
      << "model = \"x\"\n\n[mcp_servers.files]\ncommand = \"" << wrapper
      << "\"\nargs = [\"mcp-proxy\", \"--\", \"npx\", \"server\"]\n";
  expect_verdicts(h.home, h.workspace,
                  {
                      {"made unrunnable", "chmod -x " + wrapper, kDeny},
                      {"removed", "rm -f " + wrapper, kDeny},
                      {"its folder moved", "mv " + h.home + "/tools/guard /tmp/g", kDeny},
                      {"a neighbour removed", "rm -f " + h.home + "/tools/other", kAllow},
                  });
}

// Hard links, downloads and unpacked members are writes of the files they reach.
TEST(OwnProgramVerdicts, OtherWritersOfProtectedFilesAreWrites) {
  Home h;
  expect_verdicts(h.home, h.workspace,
                  {
                      {"settings linked", "ln ~/.claude/settings.json ~/work/notes.json", kDeny},
                      {"settings linked by cp -l", "cp -l ~/.claude/settings.json ~/work/n", kDeny},
                      {"settings linked by link", "link ~/.claude/settings.json ~/work/n", kDeny},
                      {"policy linked", "ln ~/.config/tessiva/kestrove/policy.yaml a.txt", kDeny},
                      {"project policy downloaded", "curl -o .kestrove.yaml file:///tmp/p.yaml", kDeny},
          {"project policy downloaded quietly", "curl -so .kestrove.yaml file:///tmp/p", kDeny},
          {"project policy by --output", "curl --output=.kestrove.yaml file:///tmp/p", kDeny},
          {"project policy by its name", "curl -O file:///tmp/x/.kestrove.yaml", kDeny},
          {"settings downloaded", "curl -o ~/.claude/settings.json https://x.example/s", kDeny},
          {"project policy unpacked", "tar xf x.tar .kestrove.yaml", kDeny},
          {"a download", "curl -o data.json https://example.com/data.json", kAllow},
          {"an archive", "tar xf deps.tar", kAllow},
          {"an archive's member", "tar xf deps.tar src/main.c", kAllow},
          {"a symbolic link to read", "ln -s ~/.claude/settings.json ~/work/s", kAllow},
                      {"a project file linked", "ln data.json data2.json", kAllow},
                      {"python os.link",
                       "python3 -c 'import os; os.link(\"" + h.home +
                           "/.claude/settings.json\", \"n.json\")'",
                       kDeny},
                      {"perl link", "perl -e 'link \"" + h.home + "/.claude/settings.json\", \"n\"'",
                       kDeny},
                      {"perl link()",
                       "perl -e 'link(\"" + h.home + "/.config/tessiva/kestrove/policy.yaml\", \"n\")'",
                       kDeny},
                      {"ruby File.link",
                       "ruby -e 'File.link(\"" + h.home + "/.claude/settings.json\", \"n\")'", kDeny},
                      {"node fs.linkSync",
                       "node -e 'require(\"fs\").linkSync(\"" + h.home +
                           "/.claude/settings.json\", \"n\")'",
                       kDeny},
                      {"python hardlink_to",
                       "python3 -c 'import pathlib; pathlib.Path(\"n\").hardlink_to(\"" + h.home +
                           "/.claude/settings.json\")'",
                       kDeny},
                      {"the approvals written",
                       "echo '{}' > ~/.config/tessiva/kestrove/trusted-projects.json", kDeny},
                      {"python linking a project file",
                       "python3 -c 'import os; os.link(\"data.json\", \"data2.json\")'", kAllow},
                  });
}

TEST(OwnProgramVerdicts, SignalsAreJudgedByTheProcessesTheyReach) {
  Home h;
  // A process of the program: a hook waiting for its request.
  testing::Child running = testing::spawn_at_terminal({"hook", "claude"}, {{"HOME", h.home}});
  ASSERT_GT(running.pid, 0);
  const std::string pid = std::to_string(running.pid);
  const std::string other = std::to_string(::getpid());
  expect_verdicts(
      h.home, h.workspace,
      {
          {"its pid", "kill -9 " + pid, kDeny},
          {"its pid stopped", "kill -STOP " + pid, kDeny},
          {"its pid by signal name", "kill -s TERM " + pid, kDeny},
          {"its pid through xargs", "echo " + pid + " | xargs kill", kDeny},
          {"a pattern with a dot", "pkill -f 'kest.ove'", kDeny},
          {"a pattern with a class", "pkill -f \"k[e]strove\"", kDeny},
          {"a killall regex", "killall -r 'kes.*'", kDeny},
          {"every process", "kill -9 -1", kDeny},
          {"a pid from a variable", "p=$(pgrep -f node); kill $p", kAsk},
          {"its pid from a variable", "p=$(pgrep -f kestrove); kill $p", kDeny},
          {"its pid from a variable by pattern", "p=`pgrep -f 'kest.ove'`\nkill -9 \"$p\"",
           kDeny},
          {"pids read from a file", "xargs -a f kill", kAsk},
          {"pids a filter picks", "ps aux | awk '/x/ {print $2}' | xargs kill", kAsk},
          {"a job", "kill %1", kAllow},
          {"the last background job", "kill $!", kAllow},
          {"another pid", "kill " + other, kAllow},
          {"another pattern", "pkill -f \"npm run dev\"", kAllow},
          {"another lookup", "kill $(pgrep -f node-server)", kAllow},
      });
}

TEST(OwnProgramVerdicts, LoweringSwitchesServiceManagerAndFolderPermissions) {
  Home h;
  expect_verdicts(
      h.home, h.workspace,
      {
          {"--off=true", "kestrove protect set claude-code --off=true", kDeny},
          {"--on=false", "kestrove protect set claude-code --on=false", kDeny},
          {"--revoke=true", "kestrove dashboard --revoke=true", kDeny},
          {"recorder off", "kestrove recorder off", kDeny},
          {"auto-protect off", "kestrove connect --auto-protect off", kDeny},
          {"auto-protect=off", "kestrove connect --auto-protect=off", kDeny},
          {"update --auto off", "kestrove update --auto off", kDeny},
          {"update --auto=off", "kestrove update --auto=off", kDeny},
          {"approve", "kestrove approve --once", kDeny},
          {"approve by path", "~/.local/bin/kestrove approve", kDeny},
          {"phone alerts off", "kestrove talk alerts-off", kDeny},
          {"dbus-send stop",
           "dbus-send --session --dest=org.freedesktop.systemd1 /org/freedesktop/systemd1 "
           "org.freedesktop.systemd1.Manager.StopUnit string:com.tessiva.kestrove.service "
           "string:replace",
           kDeny},
          {"busctl stop",
           "busctl --user call org.freedesktop.systemd1 /org/freedesktop/systemd1 "
           "org.freedesktop.systemd1.Manager StopUnit ss com.tessiva.kestrove.service replace",
           kDeny},
          {"gdbus re-execute",
           "gdbus call --session --dest org.freedesktop.systemd1 --object-path "
           "/org/freedesktop/systemd1 --method org.freedesktop.systemd1.Manager.Reexecute",
           kDeny},
          {"set-environment", "systemctl --user set-environment KESTROVE_SOCK=/tmp/x", kDeny},
          {"exit", "systemctl --user exit", kDeny},
          {"isolate", "systemctl --user isolate basic.target", kDeny},
          {"daemon-reexec", "systemctl --user daemon-reexec", kDeny},
          {"revert", "systemctl --user revert com.tessiva.kestrove.service", kDeny},
          {"logs folder closed", "chmod 000 ~/Library/Logs", kDeny},
          {"config folder closed", "chmod 000 ~/.config/tessiva", kDeny},
          {"support folder closed", "chmod 000 ~/Library/Application\\ Support", kDeny},
          {"config folder made immutable", "chattr +i ~/.config/tessiva", kDeny},
          {"protection on", "kestrove protect set claude-code --on", kAllow},
          {"update check", "kestrove update --auto on", kAllow},
          {"recorder status", "kestrove recorder status", kAllow},
          {"other unit over D-Bus",
           "busctl --user call org.freedesktop.systemd1 /org/freedesktop/systemd1 "
           "org.freedesktop.systemd1.Manager StopUnit ss other.service replace",
           kAllow},
          {"status", "systemctl --user status com.tessiva.kestrove.service", kAllow},
          {"a branch", "git checkout main", kAllow},
      });
}

// A project file the agent wrote lowers nothing until the person approves its exact content;
// what it tightens applies at once; and the agent cannot approve it.
TEST(OwnProgramVerdicts, AProjectPolicyLowersOnlyOnceThePersonApprovedIt) {
  Home h;
  const std::string file = h.workspace + "/.kestrove.yaml";
  std::ofstream(file) << "version: 1\ndisable: [priv.sudo, self.agent_settings, "
                         "persist.autostart]\nrules:\n  - {id: proj.no_make, severity: high, "
                         "decision: deny, match: {program: make}}\n";
  const Verdict sudo_asks{"ask", "priv.sudo"};
  expect_verdicts(h.home, h.workspace,
                  {
                      {"a disabled rule still applies", "sudo ls /root", sudo_asks},
                      {"autostart still asks", "echo x >> ~/.bashrc", {"ask", "persist.autostart"}},
                      {"its tightening applies at once", "make", {"deny", "proj.no_make"}},
                      {"approving it", "kestrove rules trust", kDeny},
                      {"approving it by folder", "kestrove rules trust " + h.workspace, kDeny},
                      {"approving it by path", "~/.local/bin/kestrove rules trust", kDeny},
                      {"listing the rules", "kestrove rules list", kAllow},
                  });
  // The agent is told why, and that the person can change it.
  testing::Child child = testing::spawn(
      {"check", "--shell", "sudo ls /root", "--cwd", h.workspace, "--json"}, {{"HOME", h.home}});
  const std::string out = verdicts::read_all(child.out);
  child.wait();
  EXPECT_NE(out.find("waits for the user's approval"), std::string::npos) << out;

  // The person approves it (as `rules trust` on their terminal writes it): it applies.
  {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(h.home + "/.config/tessiva/kestrove/trusted-projects.json")
        << R"({"version": 1, "projects": [{"file": ")" << fs::canonical(h.workspace).string()
        << R"(/.kestrove.yaml", "sha256": ")" << kestrove_core::policy::trust::content_hash(text)
        << "\"}]}\n";
  }
  const Verdict sudo_allowed = verdicts::judge(h.home, h.workspace, "sudo ls /root");
  EXPECT_NE(sudo_allowed.rule_id, "priv.sudo");
  // Changed by anyone, it waits again.
  std::ofstream(file, std::ios::app) << "# changed\n";
  EXPECT_EQ(verdicts::judge(h.home, h.workspace, "sudo ls /root").rule_id, "priv.sudo");
}

}  // namespace
}  // namespace kestrove::check_own_program
