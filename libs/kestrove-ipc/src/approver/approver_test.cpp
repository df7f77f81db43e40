#include "kestrove_ipc/approver.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrove_ipc::approver {
namespace {

const FileIdentity kKestrove{1, 10};
const FileIdentity kApp{1, 20};
const FileIdentity kPython{1, 30};
const FileIdentity kShell{1, 40};

// A process table: 1 is init, 100 the person's terminal shell, 200 an AI app.
struct Table {
  std::map<std::uint32_t, ProcessFacts> rows = {
      {1, {0, kShell, "/sbin/init", {"/sbin/init"}, false, false}},
      {100, {1, kShell, "/bin/bash", {"-bash"}, true, false}},
      {200, {100, kShell, "/usr/bin/node", {"node", "/opt/tools/claude"}, true, false}},
  };
  ProcessLookup lookup() const {
    return [this](std::uint32_t pid) -> std::optional<ProcessFacts> {
      auto it = rows.find(pid);
      if (it == rows.end()) return std::nullopt;
      return it->second;
    };
  }
};

TrustedPrograms trusted() {
  return {42, kKestrove, {kApp}, kestrove_core::protect::builtin_agents()};
}

TEST(Approver, OnlyKestrovesOwnInterfacesRunByThePersonMayAnswer) {
  struct Case {
    const char* name;
    ProcessFacts peer;
    std::optional<ApproverKind> want;
    std::string refusal;  // a part of the reason
  } cases[] = {
      {"terminal approver at a terminal",
       {100, kKestrove, "/usr/local/bin/kestrove", {"kestrove", "approve"}, true, false},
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
      {"the app under a tracer while it subscribes",
       {1, kApp, "/x/Tessiva Kestrove", {"Tessiva Kestrove"}, false, false, false, 777},
       std::nullopt,
       "the app (process 500) is traced by process 777"},
  };
  for (const auto& c : cases) {
    Table table;
    table.rows[500] = c.peer;
    auto got = check(500, trusted(), table.lookup());
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_NE(got.error().find(c.refusal), std::string::npos) << c.name << ": " << got.error();
    }
  }
}

// The app is examined while it can be traced, then must seal itself; every answer is taken
// only from an approver nobody traces.
TEST(Approver, TheAppCountsAsSealedOnlyWhenNobodyTracesItNorCould) {
  struct Case {
    const char* name;
    TraceState state;
    std::string sealed_refusal;    // empty: sealed
    std::string answer_refusal;    // empty: its answers are taken
  } cases[] = {
      {"untraced and untraceable", {0, false}, "", ""},
      {"its user is root: only the tracer tells", {0, std::nullopt}, "", ""},
      {"still traceable", {0, true}, "other processes of its user can still trace it", ""},
      {"traced", {31, false}, "process 500 is traced by process 31",
       "process 500 is traced by process 31"},
      {"ended", {std::nullopt, std::nullopt}, "process 500 cannot be examined",
       "process 500 cannot be examined"},
  };
  // Taken when no refusal is expected, else refused with a reason holding the expected words.
  auto as_expected = [](const tl::expected<void, std::string>& got, const std::string& refusal) {
    if (got) return refusal.empty();
    return !refusal.empty() && got.error().find(refusal) != std::string::npos;
  };
  for (const auto& c : cases) {
    auto seal = sealed(500, c.state);
    EXPECT_TRUE(as_expected(seal, c.sealed_refusal)) << c.name << ": " << (seal ? "" : seal.error());
    auto answer = untraced(500, c.state);
    EXPECT_TRUE(as_expected(answer, c.answer_refusal))
        << c.name << ": " << (answer ? "" : answer.error());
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
    auto got = check(301, trusted(), table.lookup());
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
  auto under_hook = check(302, trusted(), table.lookup());
  ASSERT_FALSE(under_hook.has_value());
  EXPECT_EQ(under_hook.error(),
            "process 302: it was started under `kestrove hook` (process 300), which runs for an "
            "agent");

  // The daemon's own phone bridge; a process that cannot be examined; pid 0.
  EXPECT_EQ(check(42, trusted(), table.lookup()), ApproverKind::Daemon);
  EXPECT_EQ(check(999, trusted(), table.lookup()).error(), "its process 999 cannot be examined");
  EXPECT_FALSE(check(0, trusted(), table.lookup()).has_value());

  // Two processes that name each other as parent (a table read while pids are reused).
  table.rows[400] = {401, kKestrove, "/k", {"kestrove", "approve"}, true, false};
  table.rows[401] = {400, kShell, "/bin/sh", {"sh"}, true, false};
  EXPECT_EQ(check(400, trusted(), table.lookup()), ApproverKind::Terminal);
}

}  // namespace
}  // namespace kestrove_ipc::approver
