/*
 * Tests the agent catalog from the inside out: the fixed table, the rules for a single extra
 * entry, the JSON shapes, and finally full_catalog on a temporary home folder. The last group
 * compares Catalog pointers, not contents, to tell a cached result from a rebuilt one, and sets
 * file times by hand so that a change is sure to be noticed.
 */
#include "kestrove_core/protect/catalog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "paths/test_tree.hpp"

namespace kestrove_core::protect {
namespace {

using paths::testing::TempTree;

// Parameters follow the field order of ExtraAgent, and the lists a case does not care about
// default to empty.
ExtraAgent extra(std::string id, std::string name, std::vector<std::string> bundles,
                 std::vector<std::string> clis = {}, std::vector<std::string> markers = {}) {
  return {std::move(id), std::move(name), std::move(bundles), std::move(clis), std::move(markers)};
}

// Pins the size and a few positions, because the order of the table decides which entry wins a
// match. Adding or moving an entry means updating these numbers and the indexes 23 and 24 used
// further down.
TEST(AiAppCatalog, BuiltinTable) {
  const auto& table = *builtin_agents();
  ASSERT_EQ(table.size(), 23u);
  EXPECT_EQ(table.front().id, "github-copilot-vscode");
  EXPECT_EQ(table[12].cli_names, (std::vector<std::string>{"kiro-cli", "q"}));
  EXPECT_EQ(table.back().id, "cursor");
  for (const auto& a : table) {
    EXPECT_FALSE(a.team_id) << a.id;
    // The name and bundle id given here are acceptable, so the refusal comes from the id alone. It
    // also shows that each built-in id passes the character and length rule, which is tested
    // earlier and has another message.
    EXPECT_TRUE(validate_extra(extra(a.id, a.display_name, {"x.y"}))
                    .error()
                    .ends_with("is a built-in app"));
  }
}

// Each refused case breaks one rule and keeps the rest valid, since validate_extra stops at the
// first failure and the whole message is compared.
TEST(AiAppCatalog, ValidateExtra) {
  // One byte over the limit of 48.
  const std::string long_id(49, 'a');
  struct Case {
    const char* name;
    ExtraAgent e;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", extra("my-agent", " My Agent ", {"com.me.agent"}, {"myagent"}, {"lib/my/agent.js"}),
       ""},
      {"empty id", extra("", "X", {"a.b"}), "bad id ``"},
      {"long id", extra(long_id, "X", {"a.b"}), "bad id `" + long_id + "`"},
      {"id with slash", extra("a/b", "X", {"a.b"}), "bad id `a/b`"},
      {"non-ASCII id", extra("caf\xc3\xa9", "X", {"a.b"}), "bad id `caf\xc3\xa9`"},
      {"built-in id", extra("cursor", "X", {"a.b"}), "`cursor` is a built-in app"},
      {"built-in id other case", extra("Cursor", "X", {"a.b"}), ""},
      {"blank name", extra("x", " \t ", {"a.b"}), "bad display name"},
      {"control in name", extra("x", "a\x01", {"a.b"}), "bad display name"},
      {"C1 control in name",
       extra("x",
             "a\xc2\x85"
             "b",
             {"a.b"}),
       "bad display name"},
      {"long name", extra("x", std::string(61, 'n'), {"a.b"}), "bad display name"},
      {"names nothing", extra("x", "X", {}), "`x` names no app, command or script"},
      {"bundle without dot", extra("x", "X", {"nodot"}), "bad app id `nodot`"},
      {"bundle with space", extra("x", "X", {"a. b"}), "bad app id `a. b`"},
      {"com.apple alone", extra("x", "X", {"com.apple"}), ""},
      {"apple bundle", extra("x", "X", {"COM.APPLE.Terminal"}),
       "`COM.APPLE.Terminal` belongs to macOS or Tessiva Kestrove"},
      {"own bundle", extra("x", "X", {"com.Tessiva.Kestrove"}),
       "`com.Tessiva.Kestrove` belongs to macOS or Tessiva Kestrove"},
      {"generic command", extra("x", "X", {}, {"Python3"}),
       "`Python3` cannot be claimed by an AI app"},
      {"malformed command", extra("x", "X", {}, {"a b"}), "`a b` cannot be claimed by an AI app"},
      {"short marker", extra("x", "X", {}, {}, {"a/b.jsx"}), "bad script marker `a/b.jsx`"},
      {"marker without slash", extra("x", "X", {}, {}, {"abcdefghij"}),
       "bad script marker `abcdefghij`"},
  };
  for (const auto& c : cases) {
    auto got = validate_extra(c.e);
    if (c.want.empty()) {
      // The conditional keeps error() from being called on a result that holds no error.
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.want) << c.name;
    }
  }
}

// Covers both entry shapes in one text: an object with an unknown key, which is ignored, and a
// list that stops after its third value.
TEST(AiAppCatalog, ParseExtras) {
  auto both = parse_extras(R"([{"id":"a","display_name":"A","cli_names":["aa"],"other":1},
                               ["b","B",["b.c"]]])");
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0], extra("a", "A", {}, {"aa"}));
  EXPECT_EQ((*both)[1], extra("b", "B", {"b.c"}));
  // In order: no outer list, a missing name, a repeated key, null for a list, a number for a text,
  // one value, six values, and text after the end. One and six lie just outside the accepted 2 to
  // 5.
  const char* refused[] = {
      R"({"id":"a","display_name":"A"})",
      R"([{"id":"a"}])",
      R"([{"id":"a","display_name":"A","id":"b"}])",
      R"([{"id":"a","display_name":"A","bundle_ids":null}])",
      R"([{"id":1,"display_name":"A"}])",
      R"([["a"]])",
      R"([["a","A",[],[],[],[]]])",
      R"([] x)",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_extras(text)) << text;
}

// Each test gets a fresh temporary tree. The cache outlives the tests, but it is keyed by home
// path.
class FullCatalogTest : public ::testing::Test {
 protected:
  // The explicit time makes the cache key predictable: two writes in quick succession might
  // otherwise carry the same time on a coarse file system.
  void write(const std::string& name, const std::string& json, std::time_t mtime) {
    tree.file("home/.config/tessiva/kestrove/" + name, json);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, tree.path("home/.config/tessiva/kestrove/" + name).c_str(), times, 0),
        0);
  }
  std::string home() const { return tree.path("home"); }
  TempTree tree;
};

// Equality here is pointer equality, so the built-in table itself must come back and not a copy.
// The trailing slashes check that another spelling of the same home gives the same catalog.
TEST_F(FullCatalogTest, NoExtrasIsTheBuiltinTable) {
  tree.dir("home");
  Catalog first = full_catalog(home());
  EXPECT_EQ(first, builtin_agents());
  EXPECT_EQ(full_catalog(home() + "//"), first);
  // A file holding an object, not a list, adds nothing.
  write("agents.json", R"({"id":"x","display_name":"X","cli_names":["xx"]})", 1000);
  // The file now has a time where there was none, so the catalog is built again, and the refused
  // content leads back to the shared table.
  EXPECT_EQ(full_catalog(home()), builtin_agents());
}

// Five entries are written and two survive: the first "shared", from the remote file, and the
// first "mine". One is refused for a built-in id and two repeat an id already seen.
TEST_F(FullCatalogTest, ExtrasInFileOrderRemoteFirstAndRebuiltOnChange) {
  write("remote-agents.json",
        R"([{"id":"shared","display_name":"Remote","cli_names":["remote-one"]},
            {"id":"cursor","display_name":"Dropped","cli_names":["c2"]}])",
        1000);
  write("agents.json",
        R"([{"id":"shared","display_name":"Local","cli_names":["local-one"]},
            {"id":"mine","display_name":"  Mine  ","script_markers":["my/tool/main.js"]},
            {"id":"mine","display_name":"Second","cli_names":["m2"]}])",
        1000);
  Catalog c = full_catalog(home());
  // 23 built-in entries plus the two survivors, which therefore sit at indexes 23 and 24.
  ASSERT_EQ(c->size(), 25u);
  EXPECT_EQ((*c)[23].id, "shared");
  EXPECT_EQ((*c)[23].display_name, "Remote");
  EXPECT_EQ((*c)[24].display_name, "Mine");
  EXPECT_EQ((*c)[24].script_markers, (std::vector<std::string>{"my/tool/main.js"}));
  EXPECT_EQ(full_catalog(home()), c);  // cached: same catalog

  // Only the time of this file moves, from 1000 to 2000, and that alone must trigger the rebuild.
  write("agents.json", R"([{"id":"new","display_name":"New","cli_names":["newtool"]}])", 2000);
  Catalog rebuilt = full_catalog(home());
  ASSERT_NE(rebuilt, c);
  // Again 25: "shared" from the untouched remote file and "new" in place of "mine".
  ASSERT_EQ(rebuilt->size(), 25u);
  EXPECT_EQ((*rebuilt)[24].id, "new");
  EXPECT_EQ((*c)[24].id, "mine");  // the earlier catalog stays readable
}

}  // namespace
}  // namespace kestrove_core::protect
