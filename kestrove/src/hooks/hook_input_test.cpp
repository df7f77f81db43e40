#include "hooks/hook_input.hpp"

#include <gtest/gtest.h>

namespace kestrove::hook {
namespace {

Json obj(const char* text) { return kestrove_core::json::parse_strict(text).value(); }

TEST(ReadInput, AcceptsARequestWithExtraKeys) {
  auto in = read_input(R"({"tool_name":"Bash","tool_input":{"command":"ls"},"cwd":"/w",
    "session_id":"s","hook_event_name":"PreToolUse","transcript_path":"/t"})");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->tool_name, "Bash");
  EXPECT_EQ(in->tool_input["command"], "ls");
}

TEST(ReadInput, RefusesBadRequestsWithTheirTexts) {
  const std::string ok_rest = R"("cwd":"/w","session_id":"s","hook_event_name":"PreToolUse")";
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"missing keys report the first in declared order", R"({"session_id":"s"})",
       "invalid hook input: missing field `tool_name`"},
      {"tool_input missing", R"({"tool_name":"Read","cwd":"/w"})",
       "invalid hook input: missing field `tool_input`"},
      {"blank tool name", R"({"tool_name":"  ","tool_input":{},)" + ok_rest + "}",
       "invalid hook input: tool_name must not be empty"},
      {"blank session before empty cwd",
       R"({"tool_name":"Read","tool_input":{},"cwd":"","session_id":" ","hook_event_name":"x"})",
       "invalid hook input: session_id must not be empty"},
      {"empty cwd", R"({"tool_name":"Read","tool_input":{},"cwd":"","session_id":"s","hook_event_name":"PreToolUse"})",
       "invalid hook input: cwd must not be empty"},
      {"event name is case-sensitive",
       R"({"tool_name":"Read","tool_input":{},"cwd":" ","session_id":"s","hook_event_name":"pretooluse"})",
       "invalid hook input: expected hook_event_name PreToolUse, got pretooluse"},
      {"tool_input must be an object", R"({"tool_name":"Read","tool_input":[],)" + ok_rest + "}",
       "invalid hook input: tool_input must be an object"},
      {"wrong type", R"({"tool_name":5,"tool_input":{},)" + ok_rest + "}",
       "invalid hook input: invalid type: integer `5`, expected a string"},
      {"duplicate key", R"({"tool_name":"a","tool_name":"b"})",
       "invalid hook input: duplicate field `tool_name` at line 1 column 29"},
      {"not JSON", "ls -la", ""},
  };
  for (const auto& c : cases) {
    auto in = read_input(c.json);
    ASSERT_FALSE(in) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(in.error().rfind("invalid hook input: ", 0), 0u) << in.error();
    } else {
      EXPECT_EQ(in.error(), c.error) << c.name;
    }
  }
}

TEST(ToolInputKeys, RequiredStringAndCommandText) {
  EXPECT_EQ(required_string(obj(R"({"file_path":5,"path":"x"})"), {"file_path", "path"}).value(), "x");
  EXPECT_EQ(required_string(obj(R"({"file_path":"  ","path":"x"})"), {"file_path", "path"}).error(),
            "invalid hook input: tool_input requires non-empty file_path or path");
  EXPECT_EQ(required_string(obj("{}"), {"path"}).error(),
            "invalid hook input: tool_input requires non-empty path");

  struct Case {
    const char* json;
    std::string result;  // text, or the error after the common prefix
    bool ok;
  } cases[] = {
      {R"({"command":"ls -la"})", "ls -la", true},
      {R"({"cmd":"ls"})", "ls", true},
      {R"({"command":["rm","-rf","my dir"]})", "rm -rf 'my dir'", true},
      {R"({"command":["echo","it's"]})", "echo 'it'\\''s'", true},
      {R"({"command":["a",""]})", "a ''", true},
      {R"({"command":5,"cmd":"ls"})", "tool_input.command must be a non-empty string or string array", false},
      {R"({"command":[]})", "tool_input.command must be a non-empty string or string array", false},
      {R"({"command":"   "})", "tool_input.command must be a non-empty string or string array", false},
      {R"({"cmd":["ls",1]})", "tool_input.cmd must contain strings", false},
      {R"({})", "Bash requires tool_input.command or tool_input.cmd", false},
  };
  for (const auto& c : cases) {
    auto r = command_string(obj(c.json));
    if (c.ok) {
      EXPECT_EQ(r.value_or("<error>"), c.result) << c.json;
    } else {
      EXPECT_EQ(r.error(), "invalid hook input: " + c.result) << c.json;
    }
  }
}

TEST(GlobDirectory, FolderThePatternReads) {
  struct Case {
    const char* pattern;
    std::optional<std::string> path;
    std::string folder;
  } cases[] = {
      {"src/*.rs", {}, "src"},
      {"src/ma*", {}, "src"},
      {"*.rs", {}, "/w"},
      {"main*/x", {}, "/w"},
      {"./*", {}, "/w"},
      {"/*", {}, "/w"},
      {"/etc/pa*", {}, "/etc"},
      {"/x*", {}, "/"},
      {"a//b/**", {}, "a//b"},
      {"plain/file.txt", {}, "plain"},
      // The call's own search folder anchors the pattern.
      {"**/*.ts", std::string("/repo/web"), "/repo/web"},
      {"src/*.ts", std::string("/repo/web/"), "/repo/web/src"},
      {"/etc/*", std::string("/repo"), "/etc"},
      {"*.ts", std::string("  "), "/w"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_directory(c.pattern, "/w", c.path), c.folder) << c.pattern;
  }
}

TEST(PatchFiles, NamesEveryFileWithItsKind) {
  auto files = patch_files(
      "*** Begin Patch\r\n*** Update File: a.txt\r\n@@\n-x\n+y\n*** Delete File: old.txt\n"
      "*** Update File: b.txt\n*** Move to: c.txt\n*** Add File:  new.txt \n*** End Patch\n");
  ASSERT_TRUE(files) << files.error();
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& f : *files) got.emplace_back(f.path, f.deleted);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"a.txt", false}, {"old.txt", true}, {"b.txt", false}, {"c.txt", false}, {"new.txt", false}}));

  const std::string none = "invalid hook input: apply_patch contains no file path";
  EXPECT_EQ(patch_files("*** Begin Patch\n*** End Patch").error(), none);
  EXPECT_EQ(patch_files("*** Add File:    \n*** Update File: a.txt\n").error(), none);
  EXPECT_EQ(patch_files("*** Update File:a.txt").error(), none);
}

TEST(McpNames, SplitAtTheFirstSeparator) {
  EXPECT_EQ(split_mcp_name("mcp__github__create_issue")->server, "github");
  EXPECT_EQ(split_mcp_name("mcp__a__b__c")->tool, "b__c");
  EXPECT_EQ(split_mcp_name("mcp__x").error(), "invalid hook input: MCP tool name must be mcp__<server>__<tool>");
  EXPECT_EQ(split_mcp_name("mcp__").error(), "invalid hook input: MCP tool name must be mcp__<server>__<tool>");
  EXPECT_EQ(split_mcp_name("mcp____t").error(), "invalid hook input: MCP server and tool must not be empty");
}

}  // namespace
}  // namespace kestrove::hook
