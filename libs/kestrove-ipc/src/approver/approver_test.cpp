#include "kestrove_ipc/approver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace kestrove_ipc::approver {
namespace {

const FileIdentity kKestrove{1, 10};
const FileIdentity kApp{1, 20};
const FileIdentity kPython{1, 30};
const FileIdentity kShell{1, 40};
const FileIdentity kTmux{1, 50};
const FileIdentity kScreen{1, 60};
const FileIdentity kScript{1, 70};
const FileIdentity kEmulator{1, 80};
const FileIdentity kTestProgram{1, 90};

constexpr std::uint32_t kUser = 1000;
// Controlling terminals as /proc/<pid>/stat numbers them: /dev/pts/N and /dev/tty2.
constexpr std::uint32_t pts(std::uint32_t n) { return (136u << 8) | n; }
constexpr std::uint32_t kTty2 = (4u << 8) | 2;

// A process of the person at terminal `terminal` in session `session`.
ProcessFacts person(std::uint32_t ppid, FileIdentity program, std::string exe,
                    std::vector<std::string> argv, std::uint32_t terminal = 0,
                    std::uint32_t session = 0) {
  return {ppid,  program, std::move(exe), std::move(argv), terminal != 0, false,
          false, kUser,   session,        terminal};
}

// A process table: 1 is init, 100 the person's terminal shell at /dev/pts/3, whose master
// the terminal emulator 150 holds, 200 an AI app.
struct Table {
  std::map<std::uint32_t, ProcessFacts> rows = {
      {1, {0, kShell, "/sbin/init", {"/sbin/init"}, false, false, false, 0u}},
      {100, person(1, kShell, "/bin/bash", {"-bash"}, pts(3), 100)},
      {150, person(1, kEmulator, "/usr/libexec/gnome-terminal-server", {"gnome-terminal-server"})},
      {200, person(100, kShell, "/usr/bin/node", {"node", "/opt/tools/claude"}, pts(3), 100)},
  };
  std::vector<kestrove_platform::PtyMaster> masters = {{150, 3}};
  std::set<std::string> installed = {"/usr/libexec/gnome-terminal-server",
                                     "/usr/bin/tmux",
                                     "/usr/bin/screen",
                                     "/usr/bin/script",
                                     "/usr/bin/python3",
                                     "/usr/bin/terminator",
                                     "/usr/sbin/sshd"};
  ProcessLookup lookup() const {
    return [this](std::uint32_t pid) -> std::optional<ProcessFacts> {
      auto it = rows.find(pid);
      if (it == rows.end()) return std::nullopt;
      return it->second;
    };
  }
  TerminalLookup terminals() const {
    return {[this] { return masters; },
            [this] {
              std::vector<std::uint32_t> pids;
              for (const auto& row : rows) pids.push_back(row.first);
              return pids;
            },
            [this](const std::string& path) -> std::optional<std::string> {
              if (!installed.count(path)) return std::nullopt;
              return path;
            }};
  }
  tl::expected<ApproverKind, std::string> check(std::uint32_t pid,
                                                const TrustedPrograms& trusted) const {
    return approver::check(pid, trusted, lookup(), terminals());
  }
};

TrustedPrograms trusted() {
  return {42, kKestrove, {kApp}, kestrove_core::protect::builtin_agents(), {}};
}

TEST(Approver, OnlyKestrovesOwnInterfacesRunByThePersonMayAnswer) {
  struct Case {
    const char* name;
    ProcessFacts peer;
    std::optional<ApproverKind> want;
    std::string refusal;  // a part of the reason
  } cases[] = {
      {"terminal approver at a terminal",
       person(100, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, pts(3), 100),
       ApproverKind::Terminal,
       ""},
      {"the app",
       {1,
        kApp,
        "/Applications/Tessiva Kestrove.app/Contents/MacOS/Tessiva Kestrove",
        {"Tessiva Kestrove"},
        false,
        false},
       ApproverKind::App,
       ""},
      {"a script an agent wrote",
       {1, kPython, "/usr/bin/python3", {"python3", "approve.py"}, true, false},
       std::nullopt,
       "runs /usr/bin/python3, which is neither the kestrove program nor"},
      {"a program path with an escape sequence",
       {1, kPython, "/tmp/x\x1b[2Kapp", {"x"}, true, false},
       std::nullopt,
       "runs /tmp/x⟨ESC⟩[2Kapp"},
      {"terminal approver without a terminal",
       {100,
        kKestrove,
        "/usr/local/bin/kestrove",
        {"kestrove", "approve", "--script", "A"},
        false,
        false},
       std::nullopt,
       "has no terminal on its standard input"},
      {"terminal approver under an AI app",
       {200, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, true, false},
       std::nullopt,
       "was started from Claude Code, an AI app (process 200)"},
      {"the app inside a protected agent session",
       {100, kApp, "/x/Tessiva Kestrove", {"Tessiva Kestrove"}, false, true},
       std::nullopt,
       "runs inside a protected agent session"},
      {"terminal approver inside a sandbox, at a terminal and under the person's shell",
       {100, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, true, false, true},
       std::nullopt,
       "runs inside a sandbox"},
      {"the app inside a sandbox",
       {1, kApp, "/x/Tessiva Kestrove", {"Tessiva Kestrove"}, false, false, true},
       std::nullopt,
       "runs inside a sandbox"},
  };
  for (const auto& c : cases) {
    Table table;
    table.rows[500] = c.peer;
    auto got = table.check(500, trusted());
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_NE(got.error().find(c.refusal), std::string::npos) << c.name << ": " << got.error();
    }
  }
}

// The agents' Linux programs are AI apps too: a terminal approver under any of them is refused.
TEST(Approver, TheAgentsLinuxProgramsAreAIApps) {
  struct Case {
    const char* name;
    ProcessFacts parent;
    std::string app;
  } cases[] = {
      {"Cursor's program", {100, kShell, "/opt/cursor/cursor", {"cursor"}, true, false}, "Cursor"},
      {"VS Code's program",
       {100, kShell, "/usr/share/code/code", {"/usr/share/code/code"}, true, false},
       "GitHub Copilot (VS Code)"},
      {"the agent's script under node",
       {100,
        kShell,
        "/usr/bin/node",
        {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
        true,
        false},
       "Claude Code"},
  };
  for (const auto& c : cases) {
    Table table;
    table.rows[300] = c.parent;
    table.rows[301] = {300, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, true,
                       false};
    auto got = table.check(301, trusted());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_NE(got.error().find("started from " + c.app + ", an AI app (process 300)"),
              std::string::npos)
        << c.name << ": " << got.error();
  }
}

TEST(Approver, ParentsUnderAHookOrUnknownProcessesAreRefusedAndLoopsEnd) {
  Table table;
  // `kestrove hook claude` started a shell that started the terminal approver.
  table.rows[300] = {100,   kKestrove, "/usr/local/bin/kestrove", {"kestrove", "hook", "claude"},
                     false, false};
  table.rows[301] = {300, kShell, "/bin/sh", {"sh", "-c", "kestrove approve"}, true, false};
  table.rows[302] = {301,  kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"},
                     true, false};
  auto under_hook = table.check(302, trusted());
  ASSERT_FALSE(under_hook.has_value());
  EXPECT_EQ(under_hook.error(),
            "process 302: it was started under `kestrove hook` (process 300), which runs for an "
            "agent");

  // The daemon's own phone bridge; a process that cannot be examined; pid 0.
  EXPECT_EQ(table.check(42, trusted()), ApproverKind::Daemon);
  EXPECT_EQ(table.check(999, trusted()).error(), "its process 999 cannot be examined");
  EXPECT_FALSE(table.check(0, trusted()).has_value());

  // Two processes that name each other as parent (a table read while pids are reused).
  table.rows[400] = person(401, kKestrove, "/k", {"kestrove", "approve"}, pts(3), 401);
  table.rows[401] = person(400, kShell, "/bin/sh", {"sh"}, pts(3), 401);
  EXPECT_EQ(table.check(400, trusted()), ApproverKind::Terminal);
}

// Whoever holds the master side of the terminal approver's terminal can type its answers, so
// it must be a terminal the person runs. Each case changes the table of processes; the
// approver is process 500 in session 100 at /dev/pts/3.
TEST(Approver, TheTerminalMustBeHeldByATerminalThePersonRuns) {
  struct Case {
    const char* name;
    std::function<void(Table&)> change;
    std::string refusal;  // empty: accepted; else the reason, or a part of it
  } cases[] = {
      {"a terminal emulator holds it", [](Table&) {}, ""},
      {"a virtual console",
       [](Table& t) {
         t.masters.clear();
         t.rows[500].terminal = kTty2;
       },
       ""},
      {"no controlling terminal", [](Table& t) { t.rows[500].terminal = 0; },
       "process 500: it has no controlling terminal"},
      {"script, started detached by an agent",
       [](Table& t) {
         t.rows[600] = person(1, kScript, "/usr/bin/script", {"script", "-qfc", "kestrove approve"});
         t.masters = {{600, 3}};
       },
       "process 500: its terminal /dev/pts/3 is held by process 600 (/usr/bin/script), which is "
       "not a terminal the person runs"},
      {"a python script of the agent's",
       [](Table& t) {
         t.rows[600] = person(1, kPython, "/usr/bin/python3", {"python3", "/tmp/pty.py"});
         t.masters = {{600, 3}};
       },
       "held by process 600 (/usr/bin/python3), which is not a terminal the person runs"},
      {"a program named like an emulator that is not installed",
       [](Table& t) {
         t.rows[600] = person(1, kShell, "/home/u/bin/xterm", {"xterm"});
         t.masters = {{600, 3}};
       },
       "held by process 600 (/home/u/bin/xterm), which is not a terminal the person runs"},
      {"an emulator run by an interpreter from its installed script",
       [](Table& t) {
         t.rows[600] = person(1, kPython, "/usr/bin/python3", {"python3", "/usr/bin/terminator"});
         t.masters = {{600, 3}};
       },
       ""},
      {"an emulator started from an AI app",
       [](Table& t) { t.rows[150].ppid = 200; },
       "held by process 150 (/usr/libexec/gnome-terminal-server), and it was started from Claude "
       "Code, an AI app (process 200)"},
      {"one holder of several is not the person's",
       [](Table& t) {
         t.rows[600] = person(1, kScript, "/usr/bin/script", {"script"});
         t.masters.push_back({600, 3});
       },
       "held by process 600 (/usr/bin/script)"},
      {"a holder inside a sandbox numbers its own terminals",
       [](Table& t) {
         t.rows[600] = person(1, kScript, "/usr/bin/script", {"script"});
         t.rows[600].sandboxed = true;
         t.masters.push_back({600, 3});
       },
       ""},
      {"a tmux server with a client at the emulator's terminal",
       [](Table& t) {
         t.rows[700] = person(1, kTmux, "/usr/bin/tmux", {"tmux"});
         t.rows[701] = person(1, kTmux, "/usr/bin/tmux", {"tmux", "attach"}, pts(5), 701);
         t.masters = {{700, 3}, {700, 4}, {150, 5}};
       },
       ""},
      {"a tmux server whose only client runs in one of its panes",
       [](Table& t) {
         t.rows[700] = person(1, kTmux, "/usr/bin/tmux", {"tmux"});
         t.rows[702] = person(1, kTmux, "/usr/bin/tmux", {"tmux", "ls"}, pts(4), 4);
         t.masters = {{700, 3}, {700, 4}};
       },
       "held by process 700 (/usr/bin/tmux), a terminal multiplexer with no client attached at a "
       "terminal the person runs"},
      {"a screen server whose client's terminal an agent's script holds",
       [](Table& t) {
         t.rows[700] = person(1, kScreen, "/usr/bin/screen", {"SCREEN"});
         t.rows[701] = person(1, kScreen, "/usr/bin/screen", {"screen", "-r"}, pts(5), 701);
         t.rows[600] = person(1, kScript, "/usr/bin/script", {"script"});
         t.masters = {{700, 3}, {600, 5}};
       },
       "held by process 700 (/usr/bin/screen), a terminal multiplexer with no client attached"},
      {"two multiplexers attached to each other's panes end",
       [](Table& t) {
         t.rows[700] = person(1, kTmux, "/usr/bin/tmux", {"tmux"});
         t.rows[701] = person(1, kTmux, "/usr/bin/tmux", {"tmux", "attach"}, pts(6), 701);
         t.rows[710] = person(1, kTmux, "/usr/bin/tmux", {"tmux", "-L", "b"});
         t.rows[711] = person(1, kTmux, "/usr/bin/tmux", {"tmux", "-L", "b", "attach"}, pts(3), 711);
         t.masters = {{700, 3}, {710, 6}};
       },
       "a terminal multiplexer with no client attached"},
      {"no holder can be seen and sshd started the session",
       [](Table& t) {
         t.masters.clear();
         t.rows[90] = {1, kShell, "/usr/sbin/sshd", {"sshd: u [priv]"}, false, false, false, 0u};
         t.rows[91] = person(90, kShell, "/usr/sbin/sshd", {"sshd: u@pts/3"});
         t.rows[100].ppid = 91;
       },
       ""},
      {"no holder can be seen and the session descends from init only",
       [](Table& t) { t.masters.clear(); },
       "process 500: no process of yours that can be examined holds its terminal /dev/pts/3, and "
       "its session (process 100) was not started by a system login (sshd, login, a display "
       "manager)"},
      {"no holder can be seen and the person is root",
       [](Table& t) {
         t.masters.clear();
         t.rows[90] = {1, kShell, "/usr/sbin/sshd", {"sshd: root"}, false, false, false, 0u};
         t.rows[100].ppid = 90;
         t.rows[500].uid = 0u;
       },
       "was not started by a system login"},
      {"a program the test build names as a terminal",
       [](Table& t) {
         t.rows[600] = person(1, kTestProgram, "/build/kestrove_tests", {"kestrove_tests"});
         t.masters = {{600, 3}};
       },
       ""},
  };
  for (const auto& c : cases) {
    Table table;
    table.rows[500] =
        person(100, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, pts(3), 100);
    c.change(table);
    auto named = trusted();
    named.terminals = {kTestProgram};
    auto got = table.check(500, named);
    if (c.refusal.empty()) {
      EXPECT_EQ(got, ApproverKind::Terminal) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_NE(got.error().find(c.refusal), std::string::npos) << c.name << ": " << got.error();
    }
  }
  // Without the test build's naming, the test program is no terminal the person runs.
  Table table;
  table.rows[500] =
      person(100, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, pts(3), 100);
  table.rows[600] = person(1, kTestProgram, "/build/kestrove_tests", {"kestrove_tests"});
  table.masters = {{600, 3}};
  EXPECT_FALSE(table.check(500, trusted()).has_value());
}

}  // namespace
}  // namespace kestrove_ipc::approver
