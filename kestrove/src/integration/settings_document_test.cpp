/*
 * Exercises the hook edits and diagnoses on small JSON documents written inline, for the
 * PreToolUse form and for Cursor's event form. Most results are compared as compact text, which
 * makes member order part of the check as well as content. Several tests chain the functions,
 * diagnosing a document before or after a merge, or removing what a merge added, so the functions
 * are also held to agree with each other about which hooks are ours and which are correct.
 */
#include "integration/settings_document.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove::install {
namespace {

// The command of the current binary in these tests. Documents that use `/old/`, `/a/`, `/b/` or
// `/x/` paths stand for other copies of the program, which are still recognised as ours.
const std::string kCommand = "/usr/bin/kestrove hook claude";
// Has no `--event` part; the functions under test append it for each event.
const std::string kCursor = "/usr/bin/kestrove hook cursor";

// A parse failure is recorded but does not stop the test, which goes on with a null value, so look
// at this message first when later checks fail too.
Json parse(std::string_view text) {
  auto value = kestrove_core::json::parse_strict(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

std::string compact(const Json& value) { return kestrove_core::json::to_compact(value); }

TEST(PreToolUse, MergeIntoEmptyAndAgain) {
  Json doc = Json::object();
  ASSERT_EQ(merge_pre_tool_use(doc, kCommand, Agent::Claude, "Claude settings"), Edit::Changed);
  EXPECT_EQ(compact(doc),
            R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[{"type":"command","command":")" +
                kCommand + R"("}]}]}})");
  // The second merge runs on a copy so that the result can be compared with the first one:
  // `Unchanged` has to mean that the document really is the same.
  Json again = doc;
  EXPECT_EQ(merge_pre_tool_use(again, kCommand, Agent::Claude, "Claude settings"), Edit::Unchanged);
  EXPECT_EQ(again, doc);
  // Fixes the exact bytes, including the indent and the final newline.
  EXPECT_EQ(encoded(doc),
            "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"\",\n"
            "        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
            "            \"command\": \"/usr/bin/kestrove hook claude\"\n          }\n"
            "        ]\n      }\n    ]\n  }\n}\n");
}

// `PreToolUse` holds two hooks of ours, an old path next to `lint.sh` and a current one alone. The
// merge strips the first and keeps its entry for `lint.sh`, drops the second entry because it
// becomes empty, and appends a new entry after `Edit`. The same command under `PostToolUse` is
// neither counted nor removed.
TEST(PreToolUse, MergeReplacesStaleAndDuplicateHooksKeepingTheUsers) {
  Json doc = parse(R"({"model":"x","hooks":{"PreToolUse":[
      {"matcher":"Bash","hooks":[{"type":"command","command":"/old/kestrove hook claude"},
                                  {"type":"command","command":"lint.sh"}]},
      {"matcher":"","hooks":[{"type":"command","command":"/usr/bin/kestrove hook claude"}]},
      {"matcher":"Edit","hooks":[{"type":"command","command":"fmt.sh"}]}],
      "PostToolUse":[{"hooks":[{"command":"/usr/bin/kestrove hook claude"}]}]},"z":1})");
  // One of the two copies has the current path, so the only complaint is the duplicate.
  auto problems = diagnose_pre_tool_use(doc, kCommand, Agent::Claude, "Claude settings");
  EXPECT_EQ(*problems,
            std::vector<std::string>{"duplicate Tessiva Kestrove PreToolUse hooks are installed"});
  ASSERT_EQ(merge_pre_tool_use(doc, kCommand, Agent::Claude, "Claude settings"), Edit::Changed);
  EXPECT_EQ(
      compact(doc),
      R"({"model":"x","hooks":{"PreToolUse":[)"
      R"({"matcher":"Bash","hooks":[{"type":"command","command":"lint.sh"}]},)"
      R"({"matcher":"Edit","hooks":[{"type":"command","command":"fmt.sh"}]},)"
      R"({"matcher":"","hooks":[{"type":"command","command":"/usr/bin/kestrove hook claude"}]}],)"
      R"("PostToolUse":[{"hooks":[{"command":"/usr/bin/kestrove hook claude"}]}]},"z":1})");
}

// The command already matches, so the type `prompt` alone forces the rewrite. The old entry is
// emptied and dropped before the new one is appended, which is why the size is still one.
TEST(PreToolUse, MergeRewritesAHookOfTheWrongType) {
  Json doc = parse(R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[
      {"type":"prompt","command":"/usr/bin/kestrove hook claude"}]}]}})");
  EXPECT_EQ(merge_pre_tool_use(doc, kCommand, Agent::Claude, "L"), Edit::Changed);
  EXPECT_EQ(doc["hooks"]["PreToolUse"].size(), 1u);
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["hooks"][0]["type"], "command");
}

// The malformed entry matters only when the merge has to edit. In the first document no hook of
// ours is found, so the removal step runs and fails on the text value.
TEST(PreToolUse, EntryWithTextHooksFailsUnlessAlreadyInstalled) {
  Json broken = parse(R"({"hooks":{"PreToolUse":[{"hooks":"oops"}]}})");
  auto merged = merge_pre_tool_use(broken, kCommand, Agent::Claude, "Claude settings");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().full(), "Claude settings.hooks.PreToolUse[].hooks must be a JSON array");

  // Here the search passes over the text value, finds one correct hook, and returns before the
  // strict removal step is reached.
  Json installed = parse(R"({"hooks":{"PreToolUse":[{"hooks":"oops"},
      {"matcher":"","hooks":[{"type":"command","command":"/usr/bin/kestrove hook claude"}]}]}})");
  EXPECT_EQ(merge_pre_tool_use(installed, kCommand, Agent::Claude, "Claude settings"),
            Edit::Unchanged);
}

// Removing our one hook empties its entry, then `PreToolUse`, then `hooks`. The last member `c`
// takes the first position, while `a` and `b` stay where they were.
TEST(PreToolUse, RemoveDropsEmptyContainersAndMovesTheLastMemberIntoTheGap) {
  Json doc = parse(R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[
      {"type":"command","command":"/x/kestrove hook claude"}]}]},"a":1,"b":2,"c":3})");
  ASSERT_EQ(remove_pre_tool_use(doc, Agent::Claude, "Claude settings"), Edit::Changed);
  EXPECT_EQ(compact(doc), R"({"c":3,"a":1,"b":2})");

  // `mine.sh` keeps the first entry alive and the already empty second entry is dropped. `Stop` is
  // not ours, so it stays although its array is empty, and that keeps `hooks` in the document.
  Json shared = parse(R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[
      {"type":"command","command":"/x/kestrove hook codex"},{"command":"mine.sh"}]},
      {"hooks":[]}],"Stop":[]}})");
  ASSERT_EQ(remove_pre_tool_use(shared, Agent::Codex, "Codex hooks"), Edit::Changed);
  EXPECT_EQ(
      compact(shared),
      R"({"hooks":{"PreToolUse":[{"matcher":"","hooks":[{"command":"mine.sh"}]}],"Stop":[]}})");

  // Only an empty leftover: dropped, but that alone is no change.
  Json leftover = parse(R"({"hooks":{"PreToolUse":[{"hooks":[]}]},"k":0})");
  EXPECT_EQ(remove_pre_tool_use(leftover, Agent::Claude, "L"), Edit::Unchanged);
  EXPECT_EQ(compact(leftover), R"({"k":0})");
}

// Containers of the wrong type are expected to give the same message as absent ones, not an error.
// The text also tells apart a document with no usable `PreToolUse` list from one whose list holds
// only other people's hooks.
TEST(PreToolUse, Diagnoses) {
  struct Case {
    const char* name;
    const char* document;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"installed",
       R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"/usr/bin/kestrove hook claude"}]}]}})",
       {}},
      {"no hooks", R"({})", {"PreToolUse hook is missing"}},
      {"hooks not an object", R"({"hooks":[]})", {"PreToolUse hook is missing"}},
      {"PreToolUse not an array", R"({"hooks":{"PreToolUse":{}}})", {"PreToolUse hook is missing"}},
      {"only foreign hooks",
       R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"lint"}]}]}})",
       {"Tessiva Kestrove PreToolUse hook is missing"}},
      {"other copy",
       R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"/old/kestrove hook claude"}]}]}})",
       {"hook does not point at the current binary"}},
      {"two other copies",
       R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"/a/kestrove hook claude"},{"command":"/b/kestrove hook claude"}]}]}})",
       {"hook does not point at the current binary",
        "duplicate Tessiva Kestrove PreToolUse hooks are installed"}},
  };
  for (const Case& c : cases) {
    auto got = diagnose_pre_tool_use(parse(c.document), kCommand, Agent::Claude, "Claude settings");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each row breaks the document at one level and expects the error to name the path to it. The
// label comes first, so `Codex hooks` followed by the member `hooks` reads `Codex hooks.hooks`.
TEST(SettingsDocument, StructureErrors) {
  struct Case {
    const char* name;
    const char* document;
    // Lets one table hold merges and removals whose own parameters differ; the lambdas below bind
    // the command, agent and label.
    std::function<tl::expected<Edit, Error>(Json&)> edit;
    std::string want;
  };
  auto merge = [](Json& d) {
    return merge_pre_tool_use(d, kCommand, Agent::Claude, "Claude settings");
  };
  auto remove = [](Json& d) { return remove_pre_tool_use(d, Agent::Codex, "Codex hooks"); };
  auto cursor_merge = [](Json& d) { return merge_cursor_hooks(d, kCursor); };
  auto cursor_remove = [](Json& d) { return remove_cursor_hooks(d); };
  const Case cases[] = {
      {"merge root", "[]", merge, "Claude settings must be a JSON object"},
      {"merge hooks", R"({"hooks":1})", merge, "Claude settings.hooks must be a JSON object"},
      {"merge PreToolUse", R"({"hooks":{"PreToolUse":{}}})", merge,
       "Claude settings.hooks.PreToolUse must be a JSON array"},
      {"remove root", "3", remove, "Codex hooks must be a JSON object"},
      {"remove hooks", R"({"hooks":"x"})", remove, "Codex hooks.hooks must be a JSON object"},
      {"remove PreToolUse", R"({"hooks":{"PreToolUse":null}})", remove,
       "Codex hooks.hooks.PreToolUse must be a JSON array"},
      {"remove entry hooks", R"({"hooks":{"PreToolUse":[{"hooks":{}}]}})", remove,
       "Codex hooks.hooks.PreToolUse[].hooks must be a JSON array"},
      {"cursor merge root", "null", cursor_merge, "Cursor hooks must be a JSON object"},
      {"cursor merge hooks", R"({"hooks":[]})", cursor_merge,
       "Cursor hooks.hooks must be a JSON object"},
      {"cursor merge event", R"({"hooks":{"beforeMCPExecution":{}}})", cursor_merge,
       "Cursor hooks.hooks.beforeMCPExecution must be a JSON array"},
      {"cursor remove hooks", R"({"hooks":true})", cursor_remove,
       "Cursor hooks.hooks must be a JSON object"},
      {"cursor remove event", R"({"hooks":{"beforeReadFile":"x"}})", cursor_remove,
       "Cursor hooks.hooks.beforeReadFile must be a JSON array"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each row, because an edit may change its document before it fails.
    Json doc = parse(c.document);
    auto got = c.edit(doc);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().full(), c.want) << c.name;
  }
  // The diagnose functions return messages instead of an `Edit`, so they do not fit the table and
  // are checked separately.
  auto diagnosed = diagnose_pre_tool_use(parse("[]"), kCommand, Agent::Claude, "Claude settings");
  EXPECT_EQ(diagnosed.error().full(), "Claude settings must be a JSON object");
  EXPECT_EQ(diagnose_cursor_hooks(parse("1"), kCursor).error().full(),
            "Cursor hooks must be a JSON object");
}

// The existing entry of ours has the right command but `failClosed` false, so it is replaced,
// while `audit.sh` stays ahead of it. The two absent events are appended to `hooks`, and `version`
// ends up after `hooks` because that member was already there.
TEST(CursorHooks, MergeWritesThreeFailClosedEntries) {
  Json doc = parse(R"({"hooks":{"beforeShellExecution":[{"command":"audit.sh"},
      {"command":"/usr/bin/kestrove hook cursor --event beforeShellExecution","failClosed":false}]}})");
  ASSERT_EQ(merge_cursor_hooks(doc, kCursor), Edit::Changed);
  EXPECT_EQ(
      compact(doc),
      R"({"hooks":{"beforeShellExecution":[{"command":"audit.sh"},)"
      R"({"command":"/usr/bin/kestrove hook cursor --event beforeShellExecution","failClosed":true}],)"
      R"("beforeMCPExecution":[{"command":"/usr/bin/kestrove hook cursor --event beforeMCPExecution","failClosed":true}],)"
      R"("beforeReadFile":[{"command":"/usr/bin/kestrove hook cursor --event beforeReadFile","failClosed":true}]},"version":1})");
  // What a merge writes must leave the diagnosis with nothing to report.
  EXPECT_EQ(*diagnose_cursor_hooks(doc, kCursor), std::vector<std::string>{});

  // Already right but without a version: unchanged, and no version is added to the file.
  Json no_version = doc;
  no_version.erase("version");
  Json edited = no_version;
  EXPECT_EQ(merge_cursor_hooks(edited, kCursor), Edit::Unchanged);

  // Two of the events become empty and are dropped. `beforeShellExecution` survives through
  // `audit.sh`, and `version` is left in place even though the merge added it.
  ASSERT_EQ(remove_cursor_hooks(doc), Edit::Changed);
  EXPECT_EQ(compact(doc),
            R"({"hooks":{"beforeShellExecution":[{"command":"audit.sh"}]},"version":1})");
}

// Each event shows a different problem. The MCP event has an old and a current copy, both failing
// closed, so it is reported as duplicated but not as pointing elsewhere. The text value under
// `beforeReadFile` counts as missing.
TEST(CursorHooks, Diagnoses) {
  Json doc = parse(R"({"version":1,"hooks":{
      "beforeShellExecution":[{"command":"/usr/bin/kestrove hook cursor --event beforeShellExecution","failClosed":false}],
      "beforeMCPExecution":[{"command":"/old/kestrove hook cursor --event beforeMCPExecution","failClosed":true},
                            {"command":"/usr/bin/kestrove hook cursor --event beforeMCPExecution","failClosed":true}],
      "beforeReadFile":"not a list"}})");
  EXPECT_EQ(*diagnose_cursor_hooks(doc, kCursor),
            (std::vector<std::string>{"beforeShellExecution hook must set failClosed to true",
                                      "beforeMCPExecution has duplicate Tessiva Kestrove hooks",
                                      "beforeReadFile hook is missing"}));
  // This command is recognised as ours but has an old path, no `--event` and no `failClosed`, so
  // one entry yields two messages. The two events that are absent follow with one each.
  Json stale =
      parse(R"({"hooks":{"beforeShellExecution":[{"command":"/old/kestrove hook cursor"}]}})");
  EXPECT_EQ(*diagnose_cursor_hooks(stale, kCursor),
            (std::vector<std::string>{
                "beforeShellExecution hook does not point at the current binary",
                "beforeShellExecution hook must set failClosed to true",
                "beforeMCPExecution hook is missing", "beforeReadFile hook is missing"}));
}

}  // namespace
}  // namespace kestrove::install
