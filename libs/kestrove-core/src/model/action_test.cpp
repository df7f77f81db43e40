/*
 * Fixes the exact JSON text of actions and command trees, and checks how trees behave when copied
 * or nested very deep. Small builders make the nodes, json_of converts them and writes compact
 * text, and tables compare that text whole, so a changed key order, an extra key or a missing one
 * fails. The later tests cover chains written flat, conversion without recursion, paths that are
 * not UTF-8 and independent copies.
 */
#include "kestrove_core/model/action.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"

namespace kestrove_core::model::action {
namespace {

using context::AgentContext;
using context::AgentKind;

// These values are spelled out again as JSON in kCtx; the two have to change together.
AgentContext ctx() { return {AgentKind::Claude, "s1", "/w", false}; }

// Sets argv and leaves every other part empty, so the node is written with just its node and argv
// keys.
CommandNode cmd(std::vector<std::string> argv) {
  CommandNode c;
  c.argv = std::move(argv);
  return c;
}

// On a failed conversion this records the error and returns empty text, so the caller's comparison
// fails too and the missing value is not read.
std::string json_of(const Action& a) {
  auto v = to_json(a);
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  return v ? json::to_compact(*v) : "";
}

// value() throws if the conversion fails, which ends the test that called it.
std::string json_of(const ArgvTree& t) { return json::to_compact(to_json(t).value()); }

constexpr const char* kCtx = R"("context":{"agent":"claude","session_id":"s1","cwd":"/w","autonomous":false})";

TEST(ActionJson, EachKindWritesItsKeysInOrder) {
  Shell plain{ArgvTree{cmd({"ls", "-la"})}, "ls -la", "/w", {}};
  // An empty argv still has to show up as [], and the two flags have to come out in the order
  // given here.
  Shell flagged{ArgvTree{cmd({})}, "x", "/w",
                {ObfuscationFlag::Base64Decode, ObfuscationFlag::EvalDynamic}};
  Network url_only;
  url_only.url = "https://example.com/x";
  Network full{"https://h/p", "h", "POST", BodySource{FileBody{"/tmp/b"}}};
  Network stdin_body;
  stdin_body.body_source = StdinBody{};
  Network inline_body;
  inline_body.body_source = InlineBody{"a=1"};

  struct Case {
    const char* name;
    ActionKind kind;
    // The text after the shared context; the loop adds the opening brace, kCtx, a comma and the
    // closing brace around it.
    std::string rest;
  } cases[] = {
      {"shell without obfuscation", plain,
       R"("kind":"shell","argv_tree":{"node":"command","argv":["ls","-la"]},"raw":"ls -la","cwd":"/w")"},
      {"shell with flags in declaration order", flagged,
       R"("kind":"shell","argv_tree":{"node":"command","argv":[]},"raw":"x","cwd":"/w","obfuscation":["base64_decode","eval_dynamic"])"},
      {"file read", FileRead{"/etc/hosts"}, R"("kind":"file_read","path":"/etc/hosts")"},
      {"file write", FileWrite{"/w/a"}, R"("kind":"file_write","path":"/w/a")"},
      {"file delete", FileDelete{"/w/a"}, R"("kind":"file_delete","path":"/w/a")"},
      {"network knowing nothing", Network{}, R"("kind":"network")"},
      {"network with only an address", url_only,
       R"("kind":"network","url":"https://example.com/x")"},
      {"network with everything", full,
       R"("kind":"network","url":"https://h/p","host":"h","method":"POST","body_source":{"type":"file","path":"/tmp/b"})"},
      {"stdin body", stdin_body, R"("kind":"network","body_source":{"type":"stdin"})"},
      {"inline body", inline_body, R"("kind":"network","body_source":{"type":"inline","text":"a=1"})"},
      {"mcp call with null arguments", McpToolCall{"fs", "read", nullptr},
       R"("kind":"mcp_tool_call","server":"fs","tool":"read","args_json":null)"},
      {"mcp call arguments kept as given", McpToolCall{"fs", "w", json::Json::parse(R"({"b":1,"a":[2]})")},
       R"("kind":"mcp_tool_call","server":"fs","tool":"w","args_json":{"b":1,"a":[2]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of(Action{ctx(), c.kind}), std::string("{") + kCtx + "," + c.rest + "}")
        << c.name;
  }
}

TEST(ArgvTreeJson, NodesWriteOnlyWhatTheyHold) {
  CommandNode full = cmd({"cat"});
  // The first redirect has no descriptor and must be written without an fd key, while the second
  // has descriptor 0 and must keep it. Only the here-document carries a body.
  full.redirects = {Redirect{std::nullopt, RedirectOp::Write, "out", std::nullopt},
                    Redirect{0, RedirectOp::HereDoc, "EOF", "body\n"},
                    Redirect{2, RedirectOp::Dup, "1", std::nullopt},
                    Redirect{std::nullopt, RedirectOp::HereString, "word", std::nullopt}};
  // The substitution is a whole tree, so it is expected as a nested command node, placed between
  // redirects and env.
  full.substitutions = {ArgvTree{cmd({"date"})}};
  full.env = {"A=1", "B+=2"};
  full.wrappers = {"sudo"};

  PipelineNode pipe;
  pipe.commands = {ArgvTree{cmd({"a"})}, ArgvTree{cmd({"b"})}};

  struct Case {
    const char* name;
    ArgvTree tree;
    std::string json;
  } cases[] = {
      {"bare command", ArgvTree{cmd({"ls", "-l"})}, R"({"node":"command","argv":["ls","-l"]})"},
      {"empty command keeps argv", ArgvTree{cmd({})}, R"({"node":"command","argv":[]})"},
      {"command with every part", ArgvTree{full},
       R"({"node":"command","argv":["cat"],"redirects":[{"op":"write","target":"out"},{"fd":0,"op":"here_doc","target":"EOF","body":"body\n"},{"fd":2,"op":"dup","target":"1"},{"op":"here_string","target":"word"}],"substitutions":[{"node":"command","argv":["date"]}],"env":["A=1","B+=2"],"wrappers":["sudo"]})"},
      {"empty pipeline", ArgvTree{PipelineNode{}}, R"({"node":"pipeline","commands":[]})"},
      {"pipeline", ArgvTree{pipe},
       R"({"node":"pipeline","commands":[{"node":"command","argv":["a"]},{"node":"command","argv":["b"]}]})"},
      {"list keeps node, op, left, right", ArgvTree{ListNode{ListOp::Or, ArgvTree{cmd({"a"})}, ArgvTree{cmd({"b"})}}},
       R"({"node":"list","op":"or","left":{"node":"command","argv":["a"]},"right":{"node":"command","argv":["b"]}})"},
      {"group", ArgvTree{GroupNode{ArgvTree{cmd({"x"})}}},
       R"({"node":"group","body":{"node":"command","argv":["x"]}})"},
      {"unparsed", ArgvTree{UnparsedNode{"echo $("}}, R"({"node":"unparsed","raw":"echo $("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(c.tree), c.json) << c.name;
}

TEST(ArgvTreeJson, ChainsWrittenFlatKeepEveryPartAndOperator) {
  // Each call makes a fresh tree, since list takes its operands by value and moves them into the
  // new node.
  const auto a = [] { return ArgvTree{cmd({"a"})}; };
  const auto b = [] { return ArgvTree{cmd({"b"})}; };
  const auto c = [] { return ArgvTree{cmd({"c"})}; };
  const auto list = [](ListOp op, ArgvTree l, ArgvTree r) {
    return ArgvTree{ListNode{op, std::move(l), std::move(r)}};
  };
  // The expected text of each leaf, reused below so that the tables show only the shape around the
  // leaves.
  const std::string A = R"({"node":"command","argv":["a"]})";
  const std::string B = R"({"node":"command","argv":["b"]})";
  const std::string C = R"({"node":"command","argv":["c"]})";
  // The first two trees group differently, a && (b || c) against (a && b) || c, yet both are
  // expected as ops [and, or] over a, b, c: the flat form keeps the text order and not the
  // nesting. The case with the group shows that a list below other nodes is flattened as well,
  // while the group and the pipeline stay.
  struct Case {
    const char* name;
    ArgvTree tree;
    std::string json;
  } cases[] = {
      {"chain down the right side", list(ListOp::And, a(), list(ListOp::Or, b(), c())),
       R"({"node":"chain","ops":["and","or"],"parts":[)" + A + "," + B + "," + C + "]}"},
      {"chain down the left side", list(ListOp::Or, list(ListOp::And, a(), b()), c()),
       R"({"node":"chain","ops":["and","or"],"parts":[)" + A + "," + B + "," + C + "]}"},
      {"both sides, in text order", list(ListOp::Then, list(ListOp::And, a(), b()), c()),
       R"({"node":"chain","ops":["and","then"],"parts":[)" + A + "," + B + "," + C + "]}"},
      {"inside a group and a pipeline",
       ArgvTree{PipelineNode{{ArgvTree{GroupNode{list(ListOp::Background, a(), b())}}, c()}}},
       R"({"node":"pipeline","commands":[{"node":"group","body":{"node":"chain","ops":["background"],"parts":[)" +
           A + "," + B + "]}}," + C + "]}"},
      {"no list, no change", ArgvTree{cmd({"a"})}, A},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(to_json(c.tree, ChainForm::Flat).value()), c.json) << c.name;
  }
}

TEST(ArgvTreeJson, DeepTreesConvertWithoutRecursion) {
  ArgvTree t{cmd({"leaf"})};
  // Each round moves the tree built so far into a new group, so the 200000 levels are made without
  // copying any of them.
  for (int i = 0; i < 200000; ++i) t = ArgvTree{GroupNode{std::move(t)}};
  auto v = to_json(t);
  ASSERT_TRUE(v);
  // Only the outermost node is looked at; the point is that the conversion returns at all at this
  // depth.
  EXPECT_EQ((*v)["node"], "group");
  // Tear the tree down iteratively too: unwrap the groups one by one.
  while (auto* g = std::get_if<GroupNode>(&t.node)) {
    // The body is moved to a local first. Assigning it straight to t would overwrite the group
    // that still owns the object being moved from.
    ArgvTree inner = std::move(*g->body);
    t = std::move(inner);
  }
  // Reaching the leaf with its argument intact shows that the conversion and the unwrapping left
  // the tree's content alone.
  EXPECT_EQ(std::get<CommandNode>(t.node).argv[0], "leaf");
}

TEST(ActionJson, NonUtf8PathFailsTheWholeConversion) {
  // The byte 0xff does not occur in valid UTF-8, so every path built from this string has to be
  // refused.
  std::string bad = "/tmp/\xff";
  // The file path is good here and only the cwd of the context is bad, so the refusal has to come
  // from the context.
  Action with_bad_cwd{AgentContext{AgentKind::Codex, "s", bad, true}, FileRead{"/ok"}};
  Action shell_bad_cwd{ctx(), Shell{ArgvTree{cmd({"ls"})}, "ls", bad, {}}};
  // The bad path sits one level down, in the body source, and its error has to travel up through
  // the network action.
  Action network_bad_body{ctx(), Network{std::nullopt, std::nullopt, std::nullopt,
                                         BodySource{FileBody{bad}}}};
  for (const Action& a : {Action{ctx(), FileRead{bad}}, Action{ctx(), FileWrite{bad}},
                          Action{ctx(), FileDelete{bad}}, with_bad_cwd, shell_bad_cwd,
                          network_bad_body}) {
    auto v = to_json(a);
    // The streamed text is evaluated only when the assertion fails, that is, when there is a value
    // to print.
    ASSERT_FALSE(v) << json::to_compact(*v);
    EXPECT_NE(v.error().message.find("not valid UTF-8"), std::string::npos);
  }
}

TEST(ArgvTree, CopiesAreDeep) {
  ArgvTree a{ListNode{ListOp::And, ArgvTree{cmd({"a"})}, ArgvTree{cmd({"b"})}}};
  ArgvTree b = a;
  // Changes a leaf below the list in the copy; a child shared between the two trees would show the
  // change in a as well.
  std::get<CommandNode>(std::get<ListNode>(b.node).left->node).argv[0] = "changed";
  EXPECT_EQ(std::get<CommandNode>(std::get<ListNode>(a.node).left->node).argv[0], "a");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrove_core::model::action
