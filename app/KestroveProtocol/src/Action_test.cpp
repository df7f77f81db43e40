// Actions, argv trees and free JSON values: reading what the program writes and writing it
// back unchanged, and the depth bound on trees.

#include "KestroveProtocol/Action.hpp"

#include <gtest/gtest.h>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {
namespace {

// A bare member without the outer braces, so that each test can join it to the keys of a kind and
// wrap the two into one object.
const std::string kContext =
    R"("context":{"agent":"claude","session_id":"s1","cwd":"/w","autonomous":false})";

// Returns the text written for the action. A failed read comes back as "error: ..." text, so that
// the caller's comparison fails and shows the reason.
std::string roundTrip(const std::string& json) {
  auto a = ProtocolJSON::decode<Action>(json);
  if (!a) return "error: " + a.error().description();
  auto written = ProtocolJSON::encode(a->toJson().value()).value();
  // Reading what was written gives back an equal record.
  EXPECT_EQ(ProtocolJSON::decode<Action>(written).value(), *a) << written;
  return written;
}

// Cuts the context out so that the expected texts stay short. The literal differs from kContext
// because the writer sorts keys and writes "/" as "\/". Its trailing comma is always there, since
// "kind" sorts after "context" and so something follows it. Text without a match, such as an
// error, is returned whole.
std::string withoutContext(std::string written) {
  const std::string ctx =
      R"("context":{"agent":"claude","autonomous":false,"cwd":"\/w","session_id":"s1"},)";
  auto at = written.find(ctx);
  if (at != std::string::npos) written.erase(at, ctx.size());
  return written;
}

TEST(ActionTest, EachKindReadsAndWritesItsOwnKeys) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"shell without obfuscation",
       R"("kind":"shell","argv_tree":{"node":"command","argv":["ls"]},"raw":"ls","cwd":"/w")",
       R"({"argv_tree":{"argv":["ls"],"node":"command"},"cwd":"\/w","kind":"shell","raw":"ls"})"},
      {"shell with empty obfuscation",
       R"("kind":"shell","argv_tree":{"node":"command","argv":["ls"]},"raw":"ls","cwd":"/w","obfuscation":[])",
       R"({"argv_tree":{"argv":["ls"],"node":"command"},"cwd":"\/w","kind":"shell","raw":"ls"})"},
      {"shell with flags",
       R"("kind":"shell","argv_tree":{"node":"unparsed","raw":"x"},"raw":"x","cwd":"/","obfuscation":["hex_escape","eval_dynamic"])",
       R"({"argv_tree":{"node":"unparsed","raw":"x"},"cwd":"\/","kind":"shell","obfuscation":["hex_escape","eval_dynamic"],"raw":"x"})"},
      {"file read ignores keys of other kinds",
       R"("kind":"file_read","path":"/etc/hosts","url":"https://x")",
       R"({"kind":"file_read","path":"\/etc\/hosts"})"},
      {"network with nothing", R"("kind":"network","url":null)", R"({"kind":"network"})"},
      {"network with body",
       R"("kind":"network","url":"https://a/b","host":"a","method":"POST","body_source":{"type":"stdin","path":"/x"})",
       R"({"body_source":{"type":"stdin"},"host":"a","kind":"network","method":"POST","url":"https:\/\/a\/b"})"},
      {"mcp object args",
       R"("kind":"mcp_tool_call","server":"fs","tool":"read","args_json":{"b":[1,true,null],"a":"x"})",
       R"({"args_json":{"a":"x","b":[1,true,null]},"kind":"mcp_tool_call","server":"fs","tool":"read"})"},
      {"mcp number args", R"("kind":"mcp_tool_call","server":"s","tool":"t","args_json":7)",
       R"({"args_json":7,"kind":"mcp_tool_call","server":"s","tool":"t"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutContext(roundTrip("{" + kContext + "," + c.in + "}")), c.out) << c.name;
  }
}

// The path in parentheses runs from the outermost key inwards. A missing key is named in the
// message and the path holds only its parents, so a command without argv is "at argv_tree". A bad
// value has its own key on the path, so an unknown node is "at argv_tree.node".
TEST(ActionTest, ReadingFailuresNameTheirKey) {
  struct Case {
    const char* name;
    std::string in;
    std::string description;
  };
  // The last two cases fix the spelling of operators: a list takes words such as "and", not "&&",
  // and a redirect takes "read_write", not the enumerator's name. The 0 in "redirects.0.op" is the
  // index in the array.
  const Case cases[] = {
      {"unknown kind", R"("kind":"exec")", "unknown action kind exec (at kind)"},
      {"mcp without args", R"("kind":"mcp_tool_call","server":"s","tool":"t")",
       R"(No value associated with key "args_json")"},
      {"command without argv",
       R"("kind":"shell","argv_tree":{"node":"command"},"raw":"","cwd":"/")",
       R"(No value associated with key "argv" (at argv_tree))"},
      {"unknown node", R"("kind":"shell","argv_tree":{"node":"loop"},"raw":"","cwd":"/")",
       "unknown argv_tree node loop (at argv_tree.node)"},
      {"unknown body type", R"("kind":"network","body_source":{"type":"pipe"})",
       "unknown body_source type pipe (at body_source.type)"},
      {"operator symbol as list op",
       R"("kind":"shell","argv_tree":{"node":"list","op":"&&","left":{"node":"unparsed","raw":"a"},"right":{"node":"unparsed","raw":"b"}},"raw":"","cwd":"/")",
       "Cannot initialize ListOp from invalid String value && (at argv_tree.op)"},
      {"case name as redirect op",
       R"("kind":"shell","argv_tree":{"node":"command","argv":[],"redirects":[{"op":"readWrite","target":"f"}]},"raw":"","cwd":"/")",
       "Cannot initialize RedirectOp from invalid String value readWrite (at "
       "argv_tree.redirects.0.op)"},
  };
  for (const auto& c : cases) {
    auto a = ProtocolJSON::decode<Action>("{" + kContext + "," + c.in + "}");
    // This must stop the test, because error() may not be used on a result that holds a value.
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error().description(), c.description) << c.name;
  }
}

// The descriptor is optional and must be a whole number that fits 32 unsigned bits. 2.0 counts as
// 2, and a null is dropped on writing. The refused values are a negative number, 4294967296 (one
// above the largest), a fraction and a string.
TEST(ArgvTreeTest, RedirectsKeepWhatIsGiven) {
  auto read = [](const std::string& r) { return ProtocolJSON::decode<Redirect>(r); };
  EXPECT_EQ(read(R"({"fd":2,"op":"dup","target":"1"})")->fd, 2u);
  EXPECT_EQ(read(R"({"fd":2.0,"op":"dup","target":"1"})")->fd, 2u);
  EXPECT_EQ(read(R"({"op":"read_write","target":"f"})")->op, RedirectOp::readWrite);
  EXPECT_EQ(
      ProtocolJSON::encode(read(R"({"op":"write","target":"f","fd":null})")->toJson()).value(),
      R"({"op":"write","target":"f"})");
  for (const char* bad : {"-1", "4294967296", "1.5", "\"1\""}) {
    EXPECT_FALSE(read(std::string(R"({"op":"dup","target":"1","fd":)") + bad + "}")) << bad;
  }
}

// The trees cover a command with no words, lists nested on the right and on the left, a group, and
// a pipeline whose first command has env, substitutions and wrappers.
TEST(ArgvTreeTest, EmptyArgvCommandAndNestedListsRoundTrip) {
  for (
      const std::string tree : {
          R"({"argv":[],"node":"command","redirects":[{"op":"write","target":"out"}]})",
          R"({"argv":["a"],"node":"command"})",
          R"({"left":{"argv":["a"],"node":"command"},"node":"list","op":"and","right":{"left":{"argv":["b"],"node":"command"},"node":"list","op":"or","right":{"argv":["c"],"node":"command"}}})",
          R"({"left":{"left":{"argv":["a"],"node":"command"},"node":"list","op":"then","right":{"argv":["b"],"node":"command"}},"node":"list","op":"background","right":{"body":{"raw":"x","node":"unparsed"},"node":"group"}})",
          R"({"commands":[{"argv":["a"],"env":["X=1"],"node":"command","substitutions":[{"argv":["d"],"node":"command"}],"wrappers":["sudo"]},{"argv":["b"],"node":"command"}],"node":"pipeline"})",
      }) {
    auto t = ProtocolJSON::decode<ArgvTree>(tree);
    ASSERT_TRUE(t) << t.error().description();
    EXPECT_EQ(*t, *t);
    auto written = ProtocolJSON::encode(t->toJson().value()).value();
    // The input is parsed and encoded as well, so only content is compared and key order does not
    // count. The group's body above has "raw" before "node" and still matches.
    EXPECT_EQ(written, ProtocolJSON::encode(ProtocolJSON::parse(tree).value()).value());
  }
}

// Both trees hold the same two substitutions, swapped in one of them, so an equality that ignored
// order would fail here.
TEST(ArgvTreeTest, EqualityIsOrderSensitive) {
  auto t = [](const char* subs) {
    return ProtocolJSON::decode<ArgvTree>(
               std::string(R"({"node":"command","argv":["x"],"substitutions":)") + subs + "}")
        .value();
  };
  auto a = t(R"([{"node":"unparsed","raw":"1"},{"node":"unparsed","raw":"2"}])");
  auto b = t(R"([{"node":"unparsed","raw":"2"},{"node":"unparsed","raw":"1"}])");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, t(R"([{"node":"unparsed","raw":"1"},{"node":"unparsed","raw":"2"}])"));
}

// A list chain of `levels` nodes, the shape the parser makes for a long `a; b; c; ...` line.
std::string listChain(std::size_t levels) {
  // Each round opens a list node and leaves it unclosed at its "right" value; the leaf then ends
  // the chain and levels - 1 braces close it. For 3 that is two lists around the leaf "z". The
  // argument must be at least 1, since 0 - 1 wraps around to a huge count.
  std::string text;
  for (std::size_t i = 1; i < levels; ++i)
    text += R"({"node":"list","op":"then","left":{"node":"unparsed","raw":"a"},"right":)";
  text += R"({"node":"unparsed","raw":"z"})";
  text += std::string(levels - 1, '}');
  return text;
}

// Wraps a leaf from the inside out, so building needs no recursion and no JSON text, and the
// parser's nesting limit does not apply. groupChain(1) is the leaf alone.
ArgvTree groupChain(std::size_t levels) {
  ArgvTree t{ArgvTree::Unparsed{"z"}};
  for (std::size_t i = 1; i < levels; ++i) t = ArgvTree{ArgvTree::Group{std::move(t)}};
  return t;
}

TEST(ArgvTreeTest, DepthBoundHoldsForReadingWritingAndEquality) {
  // The strict parser allows 512 levels of JSON nesting; the deepest tree it lets through
  // reads, compares and writes back.
  auto deepest = ProtocolJSON::decode<ArgvTree>(listChain(512));
  ASSERT_TRUE(deepest) << deepest.error().description();
  // Each level of the tree costs one JSON object here, so 512 levels of nesting give a tree of
  // depth 512.
  EXPECT_EQ(deepest->depth(), 512u);
  EXPECT_EQ(*deepest, *deepest);
  auto written = deepest->toJson();
  ASSERT_TRUE(written);
  EXPECT_EQ(ProtocolJSON::decode<ArgvTree>(ProtocolJSON::encode(*written).value()).value(),
            *deepest);
  // One level more than the limit is refused.
  EXPECT_FALSE(ProtocolJSON::decode<ArgvTree>(listChain(513)));

  // A tree built in memory deeper than any reader accepts is refused by the writer, and
  // comparing it does not recurse.
  auto tooDeep = groupChain(2000);
  EXPECT_EQ(tooDeep.depth(), 2000u);
  auto refused = tooDeep.toJson();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EncodingError::Kind::tooDeep);
  // Equal depth compares equal and one level less does not, so the comparison looks at the whole
  // chain and does not give up at the writer's bound.
  EXPECT_EQ(tooDeep, groupChain(2000));
  EXPECT_NE(tooDeep, groupChain(1999));
  // The bound is inclusive: a tree of exactly 512 levels is still written.
  EXPECT_TRUE(groupChain(512).toJson());
}

// The Json value is built in memory and handed straight to fromJson, so no parser limit can refuse
// it first. What is tested is the reader's own bound.
TEST(ArgvTreeTest, ReaderRefusesTreesDeeperThanTheBoundEvenFromAPermissiveParser) {
  Json j = Json::object({{"node", "unparsed"}, {"raw", "z"}});
  // Each round moves the value so far into the "body" of a new group before assigning it back. 600
  // groups around the leaf make 601 levels.
  for (int i = 0; i < 600; ++i) j = Json::object({{"node", "group"}, {"body", std::move(j)}});
  auto r = ArgvTree::fromJson(j);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().debugDescription.find("deeper than 512"), std::string::npos);
}

// Numbers compare by value, so 2 equals 2.0, but a boolean never equals a number, not even true
// and 1. Key order in an object does not count, while order in an array does. Empty arrays and
// empty objects are written back as different things.
TEST(JSONValueTest, ReadsEveryFormAndComparesByValue) {
  auto v = [](const char* text) { return ProtocolJSON::decode<JSONValue>(text).value(); };
  EXPECT_EQ(v("1"), JSONValue{1.0});
  EXPECT_EQ(v("true"), JSONValue{true});
  EXPECT_NE(v("true"), v("1"));
  EXPECT_NE(v("0"), v("false"));
  EXPECT_EQ(v(R"({"a":1,"b":[2,3]})"), v(R"({"b":[2.0,3],"a":1.0})"));
  EXPECT_NE(v("[1,2]"), v("[2,1]"));
  // A default-made value is null.
  EXPECT_EQ(v("null"), JSONValue{});
  EXPECT_EQ(ProtocolJSON::encode(v("[]").toJson()).value(), "[]");
  EXPECT_EQ(ProtocolJSON::encode(v("{}").toJson()).value(), "{}");
  auto nested = v(R"({"x":[{"y":{"z":"a/b"}}]})");
  EXPECT_EQ(v(ProtocolJSON::encode(nested.toJson()).value().c_str()), nested);
  // Every number is a double, so precision ends at 2^53.
  EXPECT_EQ(v("9007199254740993"), v("9007199254740992"));
}

}  // namespace
}  // namespace KestroveProtocol
