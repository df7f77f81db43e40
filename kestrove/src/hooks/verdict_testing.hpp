// Whole-program verdict tables: a command judged by `check --shell` and by the Claude hook
// with the embedded policy and a private home, so that every table row shows both readers of
// the agent's text agree.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The Claude hook's decision on a Bash call. No approval daemon answers (its socket does not
// exist), so a question becomes "deny".
inline std::string hook_decision(const std::string& home, const std::string& workspace,
                                 const std::string& command) {
  nlohmann::json request = {{"session_id", "verdicts"},
                            {"transcript_path", "/t"},
                            {"cwd", workspace},
                            {"hook_event_name", "PreToolUse"},
                            {"tool_name", "Bash"},
                            {"tool_input", {{"command", command}}}};
  const std::string input = home + "/.hook-request.json";
  std::ofstream(input) << request.dump();
  kestrove::testing::SpawnOptions options;
  options.input_file = input;
  kestrove::testing::Child child = kestrove::testing::spawn_with(
      {"hook", "claude"}, {{"HOME", home}, {"KESTROVE_SOCK", home + "/no-daemon.sock"}}, options);
  const std::string out = read_all(child.out);
  child.wait();
  auto json = kestrove_core::json::parse_strict(out);
  if (!json || !json->is_object() || !json->contains("hookSpecificOutput")) {
    return "unreadable: " + out;
  }
  return (*json)["hookSpecificOutput"].value("permissionDecision", "");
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
