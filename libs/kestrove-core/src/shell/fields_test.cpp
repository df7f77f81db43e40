// Field splitting of known values: the words the lowering gives for unquoted and quoted
// expansions of variables assigned earlier in the same text, compared with bash on generated
// words, values and IFS settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"
#include "shell/bash_words_testing.hpp"

namespace kestrove_core::shell {
namespace {

using Strings = std::vector<std::string>;

struct Case {
  std::string ifs;  // as written after IFS=, or empty for the default
  std::string x;
  std::string y;
  std::string word;
};

std::string assignments(const Case& c) {
  std::string out;
  if (!c.ifs.empty()) out += "IFS=" + c.ifs + "; ";
  return out + "x='" + c.x + "'; y='" + c.y + "'; ";
}

TEST(Fields, SplitAsBashDoes) {
  const Strings ifs = {"", "','", "', '", "''", "':,'", "$'\\t'"};
  const Strings values = {"",    " ",      "a",     "a b",  " a ",  "a  b", "a,b",
                          ",a",  "a,",     "a,,b",  " , a", "a , b", "a\tb", "a:b, c"};
  const Strings templates = {"$x",     "\"$x\"",   "a$x",       "$x\"b\"", "${x}c", "$x$y",
                             "\"$x\"$y", "''$x",    "\"\"$x$y",  "$x-$y",   "\"$x-$y\""};
  std::vector<Case> cases;
  for (const std::string& i : ifs) {
    for (const std::string& t : templates) {
      for (const std::string& x : values) {
        // Two variables: a second value from a short list keeps the table small.
        for (const std::string& y : {std::string("b"), std::string(" b,"), std::string("")}) {
          if (t.find('y') == std::string::npos && y != "b") continue;
          cases.push_back({i, x, y, t});
        }
      }
    }
  }

  Strings lines;
  for (const Case& c : cases) lines.push_back("unset IFS; " + assignments(c) + "set -- " + c.word);
  const std::vector<Strings> by_bash = testing::bash_words("set -f", lines);
  ASSERT_EQ(by_bash.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Strings& bash = by_bash[i];
    const std::string text = assignments(c) + "echo " + c.word;
    auto tree = parse(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().to_string();
    const auto commands = tree->simple_commands();
    ASSERT_FALSE(commands.empty()) << text;
    Strings ours = commands.back()->argv();
    ours.erase(ours.begin());
    EXPECT_EQ(ours, bash) << text;
  }
}

// What stays unknown stays as written and dynamic; a program word made of values still says
// that a variable chose the program.
TEST(Fields, UnknownStaysAndProgramsFromValuesAreFlagged) {
  struct Row {
    const char* text;
    Strings argv;
    bool dynamic_last = false;  // the last argument is marked dynamic
    bool var_indirection = false;
  };
  const std::vector<Row> rows = {
      {"echo $unknown a", {"echo", "$unknown", "a"}},
      {"x='a b'; echo \"$x\" $x", {"echo", "a b", "a", "b"}},
      {"c='rm -rf /'; $c", {"rm", "-rf", "/"}, false, true},
      {"a=rm; b=-rf; $a $b ~", {"rm", "-rf", "~"}, false, true},
      {"IFS=,; c=rm,-rf,/; $c", {"rm", "-rf", "/"}, false, true},
      {"d=~/.ssh; cat $d/id_rsa", {"cat", "~/.ssh/id_rsa"}},
      {"x=~/.ssh/id_rsa; cat < $x", {"cat"}},
      {"x=1; y=$x; echo $y", {"echo", "1"}},
      {"empty=; $empty ls", {"ls"}, false, true},
      {"echo ${HOME:?} ${HOME:-/tmp} ${HOME:+set}", {"echo", "$HOME", "$HOME", "set"}},
      {"echo ${D:=~/.ssh}", {"echo", "~/.ssh"}, true},
      {"D=x; echo ${D:-y} ${D:+z} ${E-w}", {"echo", "x", "z", "w"}, true},
      {"E=; echo ${E:-y} ${E-w} ${E:=v} $E", {"echo", "y", "v", "v"}},
      {"echo ${U:?} ${U/a/b}", {"echo", "${U:?}", "${U/a/b}"}, true},
  };
  for (const Row& row : rows) {
    auto tree = parse(row.text);
    ASSERT_TRUE(tree) << row.text << ": " << tree.error().to_string();
    const SimpleCommand& c = *tree->simple_commands().back();
    EXPECT_EQ(c.argv(), row.argv) << row.text;
    if (!c.args.empty()) {
      EXPECT_EQ(c.args.back().dynamic, row.dynamic_last) << row.text;
    }
    EXPECT_EQ(tree->flags.var_indirection, row.var_indirection) << row.text;
  }
  auto redirected = parse("x=~/.ssh/id_rsa; cat < $x");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->redirects().front()->target.text, "~/.ssh/id_rsa");
}

}  // namespace
}  // namespace kestrove_core::shell
