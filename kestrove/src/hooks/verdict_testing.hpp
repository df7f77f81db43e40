// Whole-program verdict tables: a command judged by `check --shell` and by the Claude hook
// with the embedded policy and a private home, so that every table row shows both readers of
// the agent's text agree.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrove_core/json/read.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::verdicts {

struct Verdict {
  std::string outcome;
  std::string rule_id;  // empty when no rule matched
};

struct Row {
  const char* name;
  std::string shell;
  Verdict want;
};

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// `check` with one action flag (--shell, --read, --write) and its value.
inline Verdict judge(const std::string& home, const std::string& workspace,
                     const std::string& value, const std::string& flag = "--shell") {
  kestrove::testing::Child child = kestrove::testing::spawn(
      {"check", flag, value, "--cwd", workspace, "--json"}, {{"HOME", home}});
  const std::string out = read_all(child.out);
  child.wait();
  auto json = kestrove_core::json::parse_strict(out);
  if (!json || !json->is_object()) return {"unreadable: " + out, {}};
  return {json->value("outcome", ""), json->value("rule_id", "")};
}

// `check --mcp` of one tool call.
inline Verdict judge_mcp(const std::string& home, const std::string& workspace,
                         const std::string& server, const std::string& tool,
                         const nlohmann::json& arguments) {
  kestrove::testing::Child child = kestrove::testing::spawn(
      {"check", "--mcp", server, tool, arguments.dump(), "--cwd", workspace, "--json"},
      {{"HOME", home}});
  const std::string out = read_all(child.out);
  child.wait();
  auto json = kestrove_core::json::parse_strict(out);
  if (!json || !json->is_object()) return {"unreadable: " + out, {}};
  return {json->value("outcome", ""), json->value("rule_id", "")};
}

// The Claude hook's decision on one tool call. No approval daemon answers (its socket does not
// exist), so a question becomes "deny".
inline std::string tool_decision(const std::string& home, const std::string& workspace,
                                 const std::string& tool, const nlohmann::json& tool_input) {
  nlohmann::json request = {{"session_id", "verdicts"},
                            {"transcript_path", "/t"},
                            {"cwd", workspace},
                            {"hook_event_name", "PreToolUse"},
                            {"tool_name", tool},
                            {"tool_input", tool_input}};
  const std::string input = home + "/.hook-request.json";
  std::ofstream(input) << request.dump();
  kestrove::testing::SpawnOptions options;
  options.input_file = input;
  const std::map<std::string, std::string> env = {
      {"HOME", home},
      {"KESTROVE_SOCK", home + "/no-daemon.sock"},
      {"KESTROVE_STATE_DIR", home + "/.verdict-state"}};
  kestrove::testing::Child child = kestrove::testing::spawn_with({"hook", "claude"}, env, options);
  const std::string out = read_all(child.out);
  child.wait();
  auto json = kestrove_core::json::parse_strict(out);
  if (!json || !json->is_object() || !json->contains("hookSpecificOutput")) {
    return "unreadable: " + out;
  }
  return (*json)["hookSpecificOutput"].value("permissionDecision", "");
}

// The hook's decision on a Bash call.
inline std::string hook_decision(const std::string& home, const std::string& workspace,
                                 const std::string& command) {
  return tool_decision(home, workspace, "Bash", {{"command", command}});
}

// The rule the hook's last audit line names.
inline std::string last_audited_rule(const std::string& home) {
  std::ifstream in(home + "/.verdict-state/audit.jsonl");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  auto json = kestrove_core::json::parse_strict(last);
  if (!json || !json->is_object()) return "unreadable: " + last;
  const auto rule = json->find("rule_id");
  return rule != json->end() && rule->is_string() ? rule->get<std::string>() : "";
}

// Every row through `check`; with `through_hook` also through the hook, which must allow
// exactly what `check` allows.
inline void expect_verdicts(const std::string& home, const std::string& workspace,
                            const std::vector<Row>& rows, bool through_hook = true) {
  for (const Row& row : rows) {
    const Verdict got = judge(home, workspace, row.shell);
    EXPECT_EQ(got.outcome, row.want.outcome) << row.name << ": " << row.shell;
    EXPECT_EQ(got.rule_id, row.want.rule_id) << row.name << ": " << row.shell;
    if (through_hook) {
      EXPECT_EQ(hook_decision(home, workspace, row.shell),
                row.want.outcome == "allow" ? "allow" : "deny")
          << "hook: " << row.name << ": " << row.shell;
    }
  }
}

}  // namespace kestrove::verdicts
