// Parameter expansion of known values: the words the lowering gives for every operator, for
// indirection, name references, arrays, positional parameters and the values builtins assign,
// compared with what bash gives for the same text.
#include "kestrove_core/shell/parameter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"
#include "shell/bash_words_testing.hpp"

namespace kestrove_core::shell {
namespace {

using Strings = std::vector<std::string>;

// The words of the last command of `text`, without its program.
Strings last_words(const std::string& text) {
  auto tree = parse(text);
  if (!tree) return {"parse error: " + tree.error().to_string()};
  const auto commands = tree->simple_commands();
  if (commands.empty()) return {"no command"};
  Strings words = commands.back()->argv();
  words.erase(words.begin());
  return words;
}

TEST(Parameter, OperatorsOnKnownValuesAsBashDoes) {
  const Strings values = {"/home/alice", "x/y/z.tar.gz", "Ab cD", "", "it's", "a.c"};
  const Strings templates = {
      "\"${x:0}\"",      "\"${x:1}\"",          "\"${x:1:3}\"",     "\"${x: -3}\"",
      "\"${x:2:-1}\"",   "\"${x:20}\"",         "\"${x#*/}\"",      "\"${x##*/}\"",
      "\"${x%/*}\"",     "\"${x%%.*}\"",        "\"${x%.c}\".o",    "\"${x#\"/\"}\"",
      "\"${x/a/b}\"",    "\"${x//[aeiou]/_}\"", "\"${x/#\\//}\"",   "\"${x/%z/Z}\"",
      "\"${x/'.'/-}\"",  "\"${x//\\//:}\"",     "\"${x/c}\"",       "\"${x/#/pre}\"",
      "\"${x^}\"",       "\"${x^^}\"",          "\"${x,,}\"",      
      "\"${x^^[a-c]}\"", "\"${x,}\"",           "\"${x@Q}\"",       "\"${x@U}\"",
      "\"${x@u}\"",      "\"${x@L}\"",          "\"${x@A}\"",       "\"${x@E}\"",
      "\"${#x}\"",       "\"${x:-d}\"",         "\"${x:+alt}\"",    "\"${x-d}\"",
      "\"${nope-d}\"",   "\"${nope:-d}x\"",     "${x%/*}/${x##*/}", "${x:1:4}${x: -2}"};
  Strings lines;
  Strings texts;
  for (const std::string& t : templates) {
    for (const std::string& v : values) {
      const std::string assign = "x=" + parameter::quoted(v) + "; ";
      lines.push_back("unset nope; " + assign + "set -- " + t);
      texts.push_back(assign + "echo " + t);
    }
  }
  const std::vector<Strings> by_bash = testing::bash_words("set -f", lines);
  ASSERT_EQ(by_bash.size(), lines.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(last_words(texts[i]), by_bash[i]) << texts[i];
  }
}

TEST(Parameter, ValuesFollowedAsBashDoes) {
  const Strings texts = {
      "x=/etc/hosts; n=x; echo \"${!n}\" ${!n%/*}",
      "x=a; declare -n r=x; y=\"$r\"${r^^}; r=b; echo $x $y",
      "a=(p 'q r' s); echo \"${a[1]}\" ${a[2]} ${#a[@]} $a",
      "a=(p 'q r' s); echo ${a[@]} ${a[*]}",
      "a=(p); a+=(q); echo \"${a[@]}\"",
      "set -- one 'two three'; echo \"$2\" $# $1",
      "set -- a b c; shift; echo \"$1\" $#",
      "read -r p q <<< '  first second third  '; echo \"$p\" \"$q\"",
      "read -r p <<< 'a\\b'; echo \"$p\"",
      "read -ra arr <<< 'x y z'; echo \"${arr[2]}\"",
      "mapfile -t lines <<< $'l1\\nl2'; echo \"${lines[1]}\" ${#lines[@]}",
      "printf -v p '%s-%s' a b; echo \"$p\"",
      "x=ab; x+=cd; echo $x",
      "echo \"$(dirname /a/b/c)\" \"$(basename /a/b/c.txt .txt)\" $(basename x/)",
      "out=''; for f in a b; do out=$out$f; done; echo $out",
  };
  Strings lines;
  for (const std::string& t : texts) {
    // The same text, its last echo setting the words instead.
    const std::size_t at = t.rfind("echo ");
    lines.push_back(t.substr(0, at) + "set -- " + t.substr(at + 5));
  }
  const std::vector<Strings> by_bash = testing::bash_words("set -f", lines);
  ASSERT_EQ(by_bash.size(), lines.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(last_words(texts[i]), by_bash[i]) << texts[i];
  }
}

// What is not known stays as written and dynamic; values of the request's own home are written
// out for the path checks, which know it.
TEST(Parameter, UnknownAndContextValues) {
  struct Row {
    const char* text;
    Strings words;
    bool dynamic = true;  // the last word
  };
  const std::vector<Row> rows = {
      {"echo ${!H*}", {"${!H*}"}},
      {"echo ${!unknown}", {"${!unknown}"}},
      {"echo ${x/a/\"$y\"}", {"${x/a/\"$y\"}"}},
      {"x=abc; echo ${x/b/&}", {"${x/b/&}"}},
      {"echo ${HOME:0} ${HOME%/}", {"$HOME", "$HOME"}},
      {"echo ${HOME,,}", {"${HOME,,}"}},
      {"echo ${HOME@Q}", {"'$HOME'"}},
      {"p=$HOME; p=${p%/*}/${p##*/}; echo $p", {"${HOME%/*}/${HOME##*/}"}},
      {"read -r p <<< $HOME/.ssh; echo $p", {"$HOME/.ssh"}},
      {"echo \"$(cd ~/x; pwd)\" $(pwd)", {"~/x", "$PWD"}},
      {"read -r p < file; echo $p", {"$p"}},
      {"x=1; read x; echo $x", {"$x"}},
  };
  for (const Row& row : rows) {
    auto tree = parse(row.text);
    ASSERT_TRUE(tree) << row.text << ": " << tree.error().to_string();
    const SimpleCommand& c = *tree->simple_commands().back();
    Strings words;
    for (const Word& w : c.args) words.push_back(w.text);
    EXPECT_EQ(words, row.words) << row.text;
    if (!c.args.empty()) {
      EXPECT_EQ(c.args.back().dynamic, row.dynamic) << row.text;
    }
  }
}

// Loops: a pattern stands for what it matches wherever the loop variable is used, quoted or
// not; lines read from fixed text each run the body.
TEST(Parameter, LoopsOverPatternsAndLines) {
  auto globbed = parse("for f in ~/.ss?/id_* *.txt; do cat \"$f\" \"$f.bak\"; done");
  ASSERT_TRUE(globbed);
  const auto cats = globbed->simple_commands();
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0]->args[0].pattern, "~/.ss?/id_*");
  EXPECT_EQ(cats[1]->args[0].pattern, "*.txt");

  auto lines = parse("while read -r a b; do cp \"$a\" \"$b\"; done <<EOF\nx y\nz w\nEOF");
  ASSERT_TRUE(lines);
  std::vector<Strings> copies;
  for (const SimpleCommand* c : lines->simple_commands()) {
    if (c->program.text == "cp") copies.push_back(c->argv());
  }
  EXPECT_EQ(copies, (std::vector<Strings>{{"cp", "x", "y"}, {"cp", "z", "w"}}));
}

}  // namespace
}  // namespace kestrove_core::shell
