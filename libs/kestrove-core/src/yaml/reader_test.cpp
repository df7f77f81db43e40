/*
 * Tests parsing, navigation and typed reading through the public functions, mostly on short YAML
 * texts. Errors are compared as complete strings where path and position matter, so a changed
 * wording, path or column fails a test. The parse tests cover document count, scalar types,
 * nesting depth and alias expansion; the later ones cover key paths and the scalar, mapping and
 * sequence readers.
 */
#include "kestrove_core/yaml/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kestrove_core::yaml {
namespace {

// Returns a fixed marker on success, so one string comparison covers both outcomes.
std::string parse_error(std::string_view text) {
  auto doc = parse(text);
  return doc ? std::string("(parsed)") : doc.error().to_string();
}

// Builds depth sequences inside one another: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlParse, RefusesAnythingButExactlyOneDocument) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The NUL case gives its length of 7 explicitly, since a string built from the bare literal
  // would end at the NUL.
  const Case cases[] = {
      {"empty", "", "unexpected end of input: the text holds no YAML document at line 1 column 1"},
      {"comments only", "# one\n# two\n",
       "unexpected end of input: the text holds no YAML document at line 3 column 1"},
      {"two documents", "a: 1\n---\nb: 2\n",
       "the text holds more than one YAML document; only one document is read at line 2 column 1"},
      {"tab indentation", "a:\n\tb: 1\n",
       "found character that cannot start any token while scanning for the next token at line 2 "
       "column 1"},
      {"unclosed quote", "a: \"open\n",
       "found unexpected end of stream while scanning a quoted scalar at line 2 column 1"},
      {"nul byte", std::string("a: b\0c\n", 7),
       "control characters are not allowed (byte 0x00) at "
       "line 1 column 5"},
      {"invalid utf-8", "a: \xff\n", "invalid leading UTF-8 octet (byte 0xff) at line 1 column 4"},
      {"unknown anchor", "a: *nowhere\n", "unknown anchor `nowhere` at line 1 column 4"},
      {"custom tag", "a: !secret x\n", "unsupported YAML tag `!secret` at line 1 column 4"},
      {"integer tag", "a: !!int 5\n",
       "unsupported YAML tag `tag:yaml.org,2002:int` at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.name;
  // A lone "---" opens a document whose root is an empty plain scalar, so it counts as one
  // document where empty text counts as none. The "..." below ends a document without starting
  // another.
  EXPECT_EQ(parse_error("---\n"), "(parsed)");
  EXPECT_TRUE(Value(*parse("---\n")).is_empty());
  EXPECT_EQ(parse_error("a: 1\n...\n"), "(parsed)");
}

TEST(YamlParse, TypesPlainScalarsByTheCoreSchema) {
  struct Case {
    const char* text;
    ScalarType type;
  };
  // The near misses matter as much as the hits: nULL, yes, 0b1, "." and 1_000 must all stay
  // strings. The last five entries look like other types but are quoted, tagged or in block style,
  // which turns typing off.
  const Case cases[] = {
      {"x:", ScalarType::Null},
      {"x: ~", ScalarType::Null},
      {"x: null", ScalarType::Null},
      {"x: NULL", ScalarType::Null},
      {"x: nULL", ScalarType::String},
      {"x: true", ScalarType::Bool},
      {"x: False", ScalarType::Bool},
      {"x: yes", ScalarType::String},
      {"x: on", ScalarType::String},
      {"x: 12", ScalarType::Int},
      {"x: -3", ScalarType::Int},
      {"x: 0x1F", ScalarType::Int},
      {"x: 0o17", ScalarType::Int},
      {"x: 0b1", ScalarType::String},
      {"x: 1.0", ScalarType::Float},
      {"x: .5", ScalarType::Float},
      {"x: 5.", ScalarType::Float},
      {"x: 1e3", ScalarType::Float},
      {"x: -.inf", ScalarType::Float},
      {"x: .NaN", ScalarType::Float},
      {"x: .", ScalarType::String},
      {"x: 1_000", ScalarType::String},
      {"x: \"true\"", ScalarType::String},
      {"x: '12'", ScalarType::String},
      {"x: !!str 12", ScalarType::String},
      {"x: ! true", ScalarType::String},
      {"x: |\n  true\n", ScalarType::String},
  };
  for (const Case& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
    // The root is a view into the document, which has to live as long as the checks use it.
    Value root(*doc);
    EXPECT_EQ(root.find("x")->type(), c.type) << c.text;
  }
}

TEST(YamlParse, CapsNestingAtTheDepthLimit) {
  // 128 is the limit parse() applies when none is passed. It is inclusive, so the first refused
  // bracket is the 129th, in column 129.
  EXPECT_EQ(parse_error(nested(128)), "(parsed)");
  EXPECT_EQ(parse_error(nested(129)),
            "recursion limit exceeded: nesting deeper than 128 levels at line 1 column 129");
  // An alias does not copy text, but it nests its whole subtree where it stands.
  std::string text = "a: &deep " + nested(100) + "\nb: " + std::string(30, '[') + "*deep" +
                     std::string(30, ']') + "\n";
  // The mapping and 30 brackets are 31 open levels, and the anchored subtree adds 100, giving 131.
  // The alias sits in column 34, after "b: " and the 30 brackets.
  EXPECT_EQ(parse_error(text),
            "recursion limit exceeded: nesting deeper than 128 levels at line 2 column 34");
}

TEST(YamlParse, FollowsAliasesButBoundsTheirExpansion) {
  auto doc = parse("base: &b {x: 1}\ncopy: *b\n");
  ASSERT_TRUE(doc);
  Value root(*doc);
  // Reached through the alias, yet the text comes from the anchored node, since both keys share
  // it.
  EXPECT_EQ(root.find("copy")->find("x")->text(), "1");
  // Anchors are known only once their node is complete: no self-reference.
  EXPECT_EQ(parse_error("a: &a [*a]\n"), "unknown anchor `a` at line 1 column 8");

  // A chain of lists in which each line refers eight times to the one before, so the expanded size
  // grows about eightfold per line.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Counting each scalar as one node, a holds 11, b 89, c 713, d 5705 and e 45641. The aliases up
  // to e add up to 52144, so the second alias to e, inside f, passes 100000.
  for (char c = 'b'; c <= 'h'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n",
                          std::string(1, c), prev);
  }
  auto err = parse(laughs);
  ASSERT_FALSE(err);
  // Only the message is compared, which leaves the exact alias that trips the limit open.
  EXPECT_EQ(err.error().message, "aliases expand the document beyond 100000 nodes");
}

TEST(YamlValue, NamesEveryNodeByItsKeyPath) {
  auto doc = parse("rules:\n  - id: a\n    match:\n      paths: [x, {y: 1}]\n");
  ASSERT_TRUE(doc);
  Value root(*doc);
  // Every step gets its own variable because a Value points at its parent; path() on the last one
  // walks back through all of them.
  Value rules = *root.find("rules");
  Value rule = rules.item(0);
  Value match = *rule.find("match");
  Value paths = *match.find("paths");
  Value bad = paths.item(1);
  // The mapping is the second item, so its index is 1, and its opening brace is in column 18.
  Error e = invalid_type(bad, "a string");
  EXPECT_EQ(e.to_string(),
            "rules[0].match.paths[1]: invalid type: map, expected a string at line 4 column 18");
  // The root has an empty path, so the text starts with the message and no colon prefix.
  EXPECT_EQ(root.fail("x").to_string(), "x at line 1 column 1");
}

TEST(YamlRead, ScalarsOfEachTypeAndTheirRefusals) {
  auto doc = parse(
      "s: ~\nq: \"true\"\nb: TRUE\nyes: yes\nn: 4294967296\nneg: -1\nbig: 18446744073709551616\n"
      "f: 1.5\nhex: 0x10\nlist: [a]\n");
  ASSERT_TRUE(doc);
  Value root(*doc);
  // The returned Value keeps pointing at root, which outlives the calls below.
  auto at = [&](const char* key) { return *root.find(key); };
  // A null scalar still reads as the characters written in the file.
  EXPECT_EQ(*read_text(at("s")), "~");
  EXPECT_EQ(*read_text(at("q")), "true");
  EXPECT_EQ(read_text(at("list")).error().to_string(),
            "list: invalid type: sequence, expected a string at line 10 column 7");
  // TRUE is one of the accepted spellings; the quoted "true" and the plain yes below are strings
  // and are refused.
  EXPECT_TRUE(*read_bool(at("b")));
  EXPECT_EQ(read_bool(at("q")).error().message,
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_bool(at("yes")).error().message,
            "invalid type: string \"yes\", expected a boolean");
  // 4294967296 is 2^32, one more than a u32 holds, so the same entry passes as u64 and fails as
  // u32.
  EXPECT_EQ(*read_u64(at("n")), 4294967296u);
  EXPECT_EQ(read_u32(at("n")).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u64(at("neg")).error().message, "invalid type: integer `-1`, expected u64");
  // 2^64 is one past the u64 range. It is still an integer by type, hence "invalid value", while
  // -1 above is an "invalid type".
  EXPECT_EQ(read_u64(at("big")).error().message,
            "invalid value: integer `18446744073709551616`, expected u64");
  EXPECT_EQ(read_u64(at("f")).error().message, "invalid type: floating point `1.5`, expected u64");
  // The refusal must name u32 although read_u32 reads through read_u64.
  EXPECT_EQ(read_u32(at("q")).error().message, "invalid type: string \"true\", expected u32");
  EXPECT_EQ(*read_u64(at("hex")), 16u);
  EXPECT_EQ(*read_f64(at("f")), 1.5);
  // An integer scalar is accepted where a float is wanted, but a null is not.
  EXPECT_EQ(*read_f64(at("n")), 4294967296.0);
  EXPECT_EQ(read_f64(at("s")).error().message, "invalid type: null, expected f64");
}

TEST(YamlRead, MappingsWithDeclaredKeys) {
  constexpr std::array<std::string_view, 3> keys = {"id", "note", "level"};
  // Bits 0 and 2 are set, so id and level are required and note is optional.
  const Fields fields{"struct Thing", keys, 0b101};
  // Returns the fields handed to the callback as "name=text;" in call order, or the error text if
  // parsing or reading fails.
  auto read = [&](std::string_view text) -> std::string {
    auto doc = parse(text);
    if (!doc) return doc.error().to_string();
    Value root(*doc);
    Value thing = *root.find("thing");
    std::string seen;
    // The callback gets the key's index in keys, not its position in the text.
    auto r = read_mapping(thing, fields, [&](std::size_t key, const Value& value) {
      seen += std::string(keys[key]) + "=" + std::string(value.text()) + ";";
      return tl::expected<void, Error>();
    });
    return r ? seen : r.error().to_string();
  };
  // Fields arrive in document order, not in declaration order.
  EXPECT_EQ(read("thing: {level: 2, id: a}"), "level=2;id=a;");
  // The unknown key is reported even though level is missing as well.
  EXPECT_EQ(
      read("thing:\n  id: a\n  name: b\n"),
      "thing: unknown field `name`, expected one of `id`, `note`, `level` at line 3 column 3");
  EXPECT_EQ(read("thing:\n  id: a\n  id: b\n"), "thing: duplicate field `id` at line 3 column 3");
  // Both id and level are absent here; the one declared first is named.
  EXPECT_EQ(read("thing:\n  note: x\n"), "thing: missing field `id` at line 2 column 3");
  EXPECT_EQ(read("thing: {id: a}"), "thing: missing field `level` at line 1 column 8");
  // A key with nothing after it is read as an empty mapping, so the complaint is about a missing
  // field. An explicit ~ is refused as null instead.
  EXPECT_EQ(read("thing:\n"), "thing: missing field `id` at line 1 column 7");
  EXPECT_EQ(read("thing: ~\n"),
            "thing: invalid type: null, expected struct Thing at line 1 column 8");
  EXPECT_EQ(read("thing: [id]\n"),
            "thing: invalid type: sequence, expected struct Thing at line 1 column 8");
  // The bad key is reported under the mapping's path, with the key's own column.
  EXPECT_EQ(read("thing: {[id]: a}\n"),
            "thing: invalid type: sequence, expected a field name at line 1 column 9");
}

TEST(YamlRead, SequencesAndNames) {
  constexpr std::array<std::string_view, 2> names = {"red", "green"};
  auto doc = parse("a:\nb: []\nc: [red, 'green']\nd: red\ne: [Red]\n");
  ASSERT_TRUE(doc);
  Value root(*doc);
  // Runs read_name_index on each item, so success gives indices into names.
  auto colours = [&](const char* key) {
    return read_sequence(*root.find(key),
                         [&](const Value& v) { return read_name_index(v, names); });
  };
  // An empty value and an explicit [] both read as an empty list.
  EXPECT_TRUE(colours("a")->empty());
  EXPECT_TRUE(colours("b")->empty());
  // Quotes make no difference, because names are matched by text.
  EXPECT_EQ(*colours("c"), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(colours("d").error().to_string(),
            "d: invalid type: string \"red\", expected a sequence at line 4 column 4");
  // The match is case-sensitive, and the path points at the item rather than the list.
  EXPECT_EQ(colours("e").error().to_string(),
            "e[0]: unknown variant `Red`, expected `red` or `green` at line 5 column 5");
}

}  // namespace
}  // namespace kestrove_core::yaml
