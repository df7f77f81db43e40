/*
 * Checks the payload functions directly, without standard input, policy or audit. Two tables drive
 * choose_event and payload_folder through their branches, and the remaining tests compare single
 * calls. Error texts are compared whole, prefix included, so a changed wording fails here. Each
 * payload passes through read_payload first, as in a real run, and therefore reaches the functions
 * as a parsed object.
 */
#include "hooks/cursor_input.hpp"

#include <gtest/gtest.h>

namespace kestrove::cursor {
namespace {

// value() throws when the text is not a JSON object, so a mistyped literal fails the test at once
// instead of feeding it an odd payload.
Json obj(const std::string& text) { return read_payload(text).value(); }

TEST(CursorEvents, ChosenFromCommandLinePayloadNameOrShape) {
  using E = CursorEvent;
  // An empty `event` marks a row that must fail, and then only `error` is compared; `conflict`
  // counts for the rows that succeed. An empty `flag` stands for a command line that names no
  // event.
  struct Case {
    const char* name;
    std::string payload;
    std::optional<E> flag;
    std::optional<E> event;  // none: an error
    bool conflict;
    std::string error;
  } cases[] = {
      {"shape alone", R"({"command":"ls","cwd":"/w"})", {}, E::BeforeShellExecution, false, ""},
      {"flag agrees with shape", R"({"command":"ls"})", E::BeforeShellExecution, E::BeforeShellExecution, false, ""},
      {"null value still gives the shape", R"({"tool_name":null})", {}, E::BeforeMCPExecution, false, ""},
      {"two shapes, no name", R"({"command":"ls","file_path":"/f"})", {}, {}, false,
       "invalid Cursor hook input: payload matches multiple event shapes"},
      {"two shapes, named", R"({"command":"ls","file_path":"/f","hook_event_name":"beforeReadFile"})",
       {}, E::BeforeReadFile, true, ""},
      {"flag and name disagree", R"({"tool_name":"t","hook_event_name":"beforeShellExecution"})",
       E::BeforeMCPExecution, E::BeforeMCPExecution, true, ""},
      {"named event without its shape", R"({"command":"ls"})", E::BeforeReadFile, E::BeforeReadFile, true, ""},
      {"no shape", R"({"cwd":"/w"})", {}, {}, false,
       "invalid Cursor hook input: cannot detect event from payload shape"},
      {"null event name", R"({"hook_event_name":null,"command":"ls"})", {}, {}, false,
       "invalid Cursor hook input: hook_event_name must be a string"},
      {"event name in other case", R"({"hook_event_name":"beforeshellexecution"})", {}, {}, false,
       "invalid Cursor hook input: unsupported Cursor hook event `beforeshellexecution`"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_event(obj(c.payload), c.flag);
    if (!c.event) {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error(), c.error) << c.name;
      // The checks below dereference `chosen`, which holds no value in an error row.
      continue;
    }
    // The streamed error() is evaluated only when the assertion fails, which is just when there is
    // an error to show.
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error();
    EXPECT_EQ(chosen->event, *c.event) << c.name;
    EXPECT_EQ(chosen->conflict, c.conflict) << c.name;
  }
  // An array is valid JSON, so this reaches the object check and not the parser's error.
  EXPECT_EQ(read_payload("[]").error(), "invalid Cursor hook input: expected a JSON object");
}

TEST(CursorPayload, SessionAndTextKeys) {
  EXPECT_EQ(session(obj("{}")).value(), "cursor-hook");
  // An empty id counts as found. The constant "cursor-hook" is used only when both ids are absent
  // or null, as in the line above.
  EXPECT_EQ(session(obj(R"({"conversation_id":""})")).value(), "");
  EXPECT_EQ(session(obj(R"({"conversation_id":null,"generation_id":"g"})")).value(), "g");
  // The conversation id alone would settle the session, yet the other key's wrong type is still
  // reported.
  EXPECT_EQ(session(obj(R"({"conversation_id":"c","generation_id":3})")).error(),
            "invalid Cursor hook input: generation_id must be a string");

  // The arguments must come as JSON text; map_payload does the parsing, so an object here is a
  // type error.
  EXPECT_EQ(required_string(obj(R"({"tool_input":{"a":1}})"), "tool_input").error(),
            "invalid Cursor hook input: tool_input must be a string");
  // Blank and missing share one message, while a wrong type, as above, has its own.
  EXPECT_EQ(required_string(obj(R"({"file_path":"  "})"), "file_path").error(),
            "invalid Cursor hook input: file_path must be a non-empty string");
  EXPECT_EQ(required_string(obj(R"({})"), "file_path").error(),
            "invalid Cursor hook input: file_path must be a non-empty string");
  // Null and the empty text must stay apart: the first is no content, the second is content of
  // length zero.
  EXPECT_EQ(optional_string(obj(R"({"content":null})"), "content").value(), std::nullopt);
  EXPECT_EQ(optional_string(obj(R"({"content":""})"), "content").value(), "");
  EXPECT_EQ(optional_string(obj(R"({"content":1})"), "content").error(),
            "invalid Cursor hook input: content must be a string");
}

TEST(CursorPayload, WorkingFolder) {
  using E = CursorEvent;
  // `folder` is compared only when `error` is empty. There nullopt means success without a named
  // folder, which leaves the choice to the caller; in an error row it is just a filler.
  struct Case {
    const char* name;
    std::string payload;
    E event;
    std::optional<std::string> folder;
    std::string error;
  } cases[] = {
      {"cwd", R"({"cwd":"/w"})", E::BeforeShellExecution, "/w", ""},
      {"blank cwd of a shell event", R"({"cwd":"  ","workspace_roots":["/r"]})", E::BeforeShellExecution, {},
       "invalid Cursor hook input: cwd must be a non-empty string"},
      {"root object path", R"({"workspace_roots":[{"path":"/work/app"}]})", E::BeforeMCPExecution, "/work/app", ""},
      {"root file uri is decoded", R"({"workspace_roots":[{"uri":"file:///Users/a/My%20App"}]})",
       E::BeforeMCPExecution, "/Users/a/My App", ""},
      {"root uri with host", R"({"workspace_roots":[{"uri":"file://localhost/srv/x"}]})", E::BeforeReadFile,
       "/srv/x", ""},
      {"other scheme gives no folder", R"({"workspace_roots":[{"uri":"vscode-remote://h/x"}]})",
       E::BeforeReadFile, std::nullopt, ""},
      {"path that is not text does not fall back", R"({"workspace_roots":[{"path":1,"uri":"file:///x"}]})",
       E::BeforeMCPExecution, std::nullopt, ""},
      {"empty roots", R"({"workspace_roots":[]})", E::BeforeMCPExecution, std::nullopt, ""},
      {"roots not an array", R"({"workspace_roots":"/r"})", E::BeforeMCPExecution, {},
       "invalid Cursor hook input: workspace_roots must be an array"},
      {"cwd of the wrong type", R"({"cwd":5})", E::BeforeReadFile, {},
       "invalid Cursor hook input: cwd must be a string"},
  };
  for (const auto& c : cases) {
    auto f = payload_folder(obj(c.payload), c.event);
    if (!c.error.empty()) {
      ASSERT_FALSE(f) << c.name;
      EXPECT_EQ(f.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(f) << c.name << ": " << f.error();
      EXPECT_EQ(*f, c.folder) << c.name;
    }
  }
}

// The same arguments go in twice with only the mode changed, so a difference in outcome or agent
// text comes from that flag alone.
TEST(CursorPayload, ForcedDecisionDeniesInAutonomousSessions) {
  auto ask = forced_decision("hook.cursor_missing_mcp_server", "user", "Agent text.", false);
  EXPECT_EQ(ask.outcome, kestrove_core::model::decision::Outcome::Ask);
  EXPECT_EQ(ask.matched_rule_ids, std::vector<std::string>{"hook.cursor_missing_mcp_server"});
  EXPECT_EQ(ask.risk_score.value(), 1.0);
  // The added sentence follows the agent's text after one space, and the text before it stays
  // whole.
  auto deny = forced_decision("hook.cursor_missing_mcp_server", "user", "Agent text.", true);
  EXPECT_EQ(deny.outcome, kestrove_core::model::decision::Outcome::Deny);
  EXPECT_EQ(deny.reason_agent,
            "Agent text. No human is available in autonomous mode, so the action is denied.");
}

}  // namespace
}  // namespace kestrove::cursor
