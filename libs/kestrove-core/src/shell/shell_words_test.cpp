// Command lines that the bash grammar reads as other words than bash does. Each must lower to
// the words bash gives (checked with `bash -c 'printf "[%s]\n" …'`) or fail to parse, so that
// the command is judged as unparsed rather than as some other command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

using Argvs = std::vector<std::vector<std::string>>;

struct Read {
  // argv() returns fresh strings, so these words stay usable after the tree they were read from is
  // gone.
  Argvs commands;  // the words of every simple command, in collection order
  // Counted over the whole tree, not per command, so a redirect attached to a different command
  // leaves this number unchanged.
  std::size_t redirects = 0;
};

// Flattens a tree into the two things the rows compare. The order of commands comes from
// simple_commands(), which lists the commands of a `$(…)` ahead of the command whose words hold
// it; expected rows must follow that order.
Read read(const CommandTree& tree) {
  Read out;
  for (const SimpleCommand* c : tree.simple_commands()) out.commands.push_back(c->argv());
  out.redirects = tree.redirects().size();
  return out;
}

// The redirect count defaults to zero, so a row that leaves it out still asserts that the parser
// made no redirect out of its words.
struct Row {
  const char* name;
  std::string text;
  Argvs words;
  std::size_t redirects = 0;
};

// ASSERT_TRUE returns from this helper at the first text that does not parse, which skips the
// later rows but not the rest of the calling test. The EXPECT checks let the loop go on, and the
// row name tells the failures apart.
void expect_words(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto tree = parse(row.text);
    // Must come before the dereference below, since a failed parse holds an error and no tree.
    ASSERT_TRUE(tree) << row.name << ": " << tree.error().to_string();
    const Read got = read(*tree);
    EXPECT_EQ(got.commands, row.words) << row.name;
    EXPECT_EQ(got.redirects, row.redirects) << row.name;
  }
}

// Outside `[[ ]]`, `==` and `=~` are plain arguments, and what follows them must still split at
// blanks, `;` and line feeds. In `echo == x; rm -rf ~; echo }` this gives three commands, so the
// `rm` stays visible as its own program.
TEST(ShellWords, TestOperatorsOutsideBracketsAreWords) {
  const std::vector<Row> rows = {
      {"regex across a quoted line feed",
       "rm -rf == /home/me '\n' ')'",
       {{"rm", "-rf", "==", "/home/me", "\n", ")"}}},
      {"no invented redirect or background list",
       "curl == r= 'r]4>' '&' x",
       {{"curl", "==", "r=", "r]4>", "&", "x"}}},
      {"a regex does not swallow the next commands",
       "echo == x; rm -rf ~; echo }",
       {{"echo", "==", "x"}, {"rm", "-rf", "~"}, {"echo", "}"}}},
      {"nor hide a substitution",
       "echo == $(rm -rf ~) }",
       {{"rm", "-rf", "~"}, {"echo", "==", "$(rm -rf ~)", "}"}}},
      {"=~ alike, over lines",
       "echo =~ x\nrm -rf ~ ]",
       {{"echo", "=~", "x"}, {"rm", "-rf", "~", "]"}}},
      {"test keeps its operands",
       "test a == b && echo ok",
       {{"test", "a", "==", "b"}, {"echo", "ok"}}},
      {"operator glued to a string", "x ==\"a b\" =~", {{"x", "==a b", "=~"}}},
      {"operator glued to a brace", "p k =~{ 2", {{"p", "k", "=~{", "2"}}},
      {"operator ending the text", "curl ==", {{"curl", "=="}}},
      {"operator ending a line", "test a =~\nls", {{"test", "a", "=~"}, {"ls"}}},
      {"several operators", "p == a ] == b }", {{"p", "==", "a", "]", "==", "b", "}"}}},
  };
  expect_words(rows);

  // Inside [[ ]] the operators and the regex stay the test's.
  auto test = parse("[[ $x =~ ^a\\ b$ ]] && rm -rf ~");
  ASSERT_TRUE(test);
  // The test expression arrives as one argument with its backslash kept and without the closing
  // `]]`, while the command after `&&` is still split into words.
  EXPECT_EQ(read(*test).commands, (Argvs{{"[[", "$x =~ ^a\\ b$"}, {"rm", "-rf", "~"}}));
}

// The rows with a redirect expect its target to be absent from the words: `p ]4>y x 4 k` keeps
// `]4`, `x`, `4` and `k`, drops `y`, and counts one redirect.
TEST(ShellWords, OtherMisreadsGiveTheShellsWords) {
  const std::vector<Row> rows = {
      {"line feeds and blanks inside double quotes",
       "curl \"a\n \" \"\n\" \" \"",
       {{"curl", "a\n ", "\n", " "}}},
      {"a number after a redirect's target keeps its place",
       "p ]4>y x 4 k",
       {{"p", "]4", "x", "4", "k"}},
       1},
      {"a locale string is its text", "p $\"a b\" x\"y\"$\"z\"", {{"p", "a b", "xyz"}}},
      {"a lone dash the grammar drops before a here-document",
       "python3 - <<'PY'\nprint(1)\nPY",
       {{"python3", "-"}},
       1},
      {"and before a redirect with a descriptor", "rm -rf ~ - 2>x", {{"rm", "-rf", "~", "-"}}, 1},
      {"words after a redirect of a list's last command",
       "p || q >> f [24",
       {{"p"}, {"q", "[24"}},
       1},
  };
  expect_words(rows);
}

// Where the grammar's tree cannot be mapped back to the shell's words, the text does not parse.
TEST(ShellWords, UnmappableReadingsDoNotParse) {
  struct Refused {
    const char* name;
    std::string text;
    Argvs shell;  // what bash reads, for the record
  };
  const std::vector<Refused> rows = {
      {"escaped blank starting a word", "rm 4 \\ \\?", {{"rm", "4", " ?"}}},
      {"escaped blank as a whole word", "p \\  || q", {{"p", " "}, {"q"}}},
      {"escaped carriage return before a line feed",
       "echo x \\\r\nrm -rf ~",
       {{"echo", "x", "\r"}, {"rm", "-rf", "~"}}},
      {"escaped tab inside a word", "echo a\\\tb", {{"echo", "a\tb"}}},
      {"blank inside a word node", "rm -rf { }~", {{"rm", "-rf", "{", "}~"}}},
      {"words run together", "rm '|;'\\(\\&", {{"rm", "|;(&"}}},
      {"bare dollar before a blank", "curl 2> $ -f", {{"curl", "-f"}}},
      {"dollar and quote apart", "rm $\\ \"a\"", {{"rm", "$ a"}}},
      {"close followed by a word", "curl a >&--", {{"curl", "a", "-"}}},
      {"dequoted twice", "p >& \\\\\\>", {{"p"}}},
      {"no valid name, no assignment", "p | @r=x", {{"p"}, {"@r=x"}}},
      {"digit name", "p || 2=~", {{"p"}, {"2=~"}}},
      {"bang inside a word", "p & !$'x'", {{"p"}, {"!x"}}},
      {"ANSI-C string past its quote", "p $'a\\\\' '\\''x'", {{"p", "a\\", "\\x"}}},
      {"here-string word over a line continuation", "p <<< \\\n\\]\\\n\\}", {{"p"}}},
  };
  for (const Refused& row : rows) {
    auto tree = parse(row.text);
    // EXPECT rather than ASSERT lets the remaining rows run, so the error may be read only under
    // the check below.
    EXPECT_FALSE(tree) << row.name;
    if (!tree) {
      EXPECT_EQ(tree.error().kind, ParseErrorKind::Syntax) << row.name;
      // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
      // It tells this refusal from other syntax errors and leaves the reported position open.
      EXPECT_EQ(tree.error().message.rfind("words read unlike the shell at ", 0), 0u)
          << row.name << ": " << tree.error().message;
    }
  }
}

}  // namespace
}  // namespace kestrove_core::shell
