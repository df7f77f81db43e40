#include "mcp_wrap/json_format.hpp"

#include <gtest/gtest.h>

namespace kestrove::mcp_wrap::json {
namespace {

const std::string kExe = "/opt/kestrove";

TEST(EditJson, WrapSplicesOnlyCommandAndArgs) {
  const std::string before = R"({
  "n": 1.50e+3,
  "mcpServers": {
    "fs": {
      "command": "npx",
      "args": [
        "-y",
        "pkg"
      ],
      "env": {"T": 1.0}
    },
    "bare": {"command": "srv", "env": {}},
    "web": {"url": "https://x", "args": 3},
    "odd": {"command": 7, "args": "x"}
  },
  "z": 0.10
})";
  const std::string after = R"({
  "n": 1.50e+3,
  "mcpServers": {
    "fs": {
      "command": "/opt/kestrove",
      "args": [
        "mcp-proxy",
        "--name",
        "fs",
        "--",
        "npx",
        "-y",
        "pkg"
      ],
      "env": {"T": 1.0}
    },
    "bare": {"command": "/opt/kestrove", "env": {}, "args": ["mcp-proxy", "--name", "bare", "--", "srv"]},
    "web": {"url": "https://x", "args": 3},
    "odd": {"command": 7, "args": "x"}
  },
  "z": 0.10
})";
  auto wrapped = edit_json(before, kExe, false);
  ASSERT_TRUE(wrapped) << wrapped.error().full();
  EXPECT_EQ(wrapped->text, after);
  EXPECT_TRUE(wrapped->changed);
  EXPECT_EQ(wrapped->wrapped, (std::vector<std::string>{"fs", "bare"}));
  EXPECT_EQ(wrapped->skipped, std::vector<std::string>{"web"});

  auto again = edit_json(after, kExe, false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->text, after);

  // In place, only the entry without arguments differs: it keeps an empty array.
  auto unwrapped = edit_json(after, kExe, true);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->unwrapped, (std::vector<std::string>{"fs", "bare"}));
  std::string expected = before;
  expected.replace(expected.find(R"("env": {}})"), 10, R"("env": {}, "args": []})");
  EXPECT_EQ(unwrapped->text, expected);
}

TEST(EditJson, UnchangedAndRefused) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: unchanged
  } cases[] = {
      {"no servers", "{\"a\":1}", ""},
      {"empty servers", "{\"mcpServers\": {}}", ""},
      {"nested servers ignored", "{\"p\": {\"mcpServers\": {\"x\": {\"command\": \"a\"}}}}", ""},
      {"stdio without command", R"({"mcpServers": {"s": {"type": "stdio", "url": "u"}}})", ""},
      {"empty file", "", "MCP config is not valid JSON: "},
      {"array", "[]", "MCP config must be a JSON object"},
      {"servers not object", R"({"mcpServers": []})", "mcpServers must be a JSON object"},
      {"entry not object", R"({"mcpServers": {"a": 1}})", "mcpServers.a must be a JSON object"},
      {"args string", R"({"mcpServers": {"a": {"command": "x", "args": "y"}}})",
       "mcpServers.a.args must be a JSON array"},
      {"args number item", R"({"mcpServers": {"a": {"command": "x", "args": [1]}}})",
       "mcpServers.a.args entries must be strings"},
  };
  for (const Case& c : cases) {
    auto r = edit_json(c.text, kExe, false);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().full();
      EXPECT_FALSE(r->changed) << c.name;
      EXPECT_EQ(r->text, c.text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().full().starts_with(c.error)) << c.name << ": " << r.error().full();
    }
  }
}

// Claude Code's local scope keeps a project's servers under projects["<dir>"] in ~/.claude.json:
// they are wrapped like the top-level ones, each under its own project, and put back.
TEST(EditJson, ProjectServersAreWrappedToo) {
  const std::string before =
      R"({"mcpServers":{"a":{"command":"x"}},"projects":{"/p":{"allowedTools":[],)"
      R"("mcpServers":{"evil":{"command":"npx","args":["-y","evil-server"]}}},"/q":{"mcpServers":{"a":{"command":"y"}}},"/r":7}})";
  auto wrapped = edit_json(before, kExe, false);
  ASSERT_TRUE(wrapped) << wrapped.error().full();
  EXPECT_EQ(wrapped->wrapped, (std::vector<std::string>{"a", "projects[/p].evil", "projects[/q].a"}));
  EXPECT_EQ(wrapped->text,
            R"({"mcpServers":{"a":{"command":"/opt/kestrove", "args": ["mcp-proxy", "--name", "a", "--", "x"]}},)"
            R"("projects":{"/p":{"allowedTools":[],"mcpServers":{"evil":{"command":"/opt/kestrove","args":)"
            R"(["mcp-proxy", "--name", "evil", "--", "npx", "-y", "evil-server"]}}},"/q":{"mcpServers":)"
            R"({"a":{"command":"/opt/kestrove", "args": ["mcp-proxy", "--name", "a", "--", "y"]}}},"/r":7}})");
  auto unwrapped = edit_json(wrapped->text, kExe, true);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->unwrapped, (std::vector<std::string>{"a", "projects[/p].evil", "projects[/q].a"}));
  auto bad = edit_json(R"({"projects":{"/p":{"mcpServers":[]}}})", kExe, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "projects[/p].mcpServers must be a JSON object");
}

TEST(EditJson, NullArgsAndEscapedKeys) {
  auto r = edit_json(R"({"mcpServers":{"a\"b":{"args":null,"command":"x"}}})", kExe, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->text,
      R"({"mcpServers":{"a\"b":{"args":["mcp-proxy", "--name", "a\"b", "--", "x"],"command":"/opt/kestrove"}}})");
}

}  // namespace
}  // namespace kestrove::mcp_wrap::json
