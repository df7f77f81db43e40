// Brace expansion in the words of a command, checked against the words bash gives.
#include "kestrove_core/shell/braces.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"
#include "shell/bash_words_testing.hpp"

namespace kestrove_core::shell {
namespace {

using Strings = std::vector<std::string>;

// The words of the first simple command, program first.
tl::expected<Strings, ParseError> words_of(const std::string& text) {
  auto tree = parse(text);
  if (!tree) return tl::unexpected(tree.error());
  const auto commands = tree->simple_commands();
  if (commands.empty()) return Strings{};
  return commands.front()->argv();
}

TEST(BraceExpansion, WordsAsBashGivesThem) {
  struct Row {
    const char* word;
    Strings bash;  // from `bash -c 'printf "[%s]" WORD'`
  };
  const std::vector<Row> rows = {
      {"{a,b}", {"a", "b"}},
      {"src/{a,b}.c", {"src/a.c", "src/b.c"}},
      {"{a,b}{c,d}", {"ac", "ad", "bc", "bd"}},
      {"x{a,{b,c},d}y", {"xay", "xby", "xcy", "xdy"}},
      {"{~,x}", {"~", "x"}},  // the tilde is left as written, as in any word
      {"{1..3}", {"1", "2", "3"}},
      {"{3..1}", {"3", "2", "1"}},
      {"{a..e..2}", {"a", "c", "e"}},
      {"{1..10..-3}", {"1", "4", "7", "10"}},
      {"{05..1}", {"05", "04", "03", "02", "01"}},
      {"{-01..2}", {"-01", "000", "001", "002"}},
      {"{1..5..0}", {"1", "2", "3", "4", "5"}},
      {"{+1..3}", {"1", "2", "3"}},
      {"{a..Z..3}", {"a", "^", "["}},
      {"{Z..a}", {"Z", "[", "", "]", "^", "_", "`", "a"}},
      {"{1..3}{a,b}", {"1a", "1b", "2a", "2b", "3a", "3b"}},
      {"{a,}", {"a"}},
      {"{,a}", {"a"}},
      {"{a,''}", {"a", ""}},
      {"{a,b}}", {"a}", "b}"}},
      {"{{a,b}", {"{a", "{b"}},
      {"{a}{b,c}", {"{a}b", "{a}c"}},
      {"{a{b,c}}", {"{ab}", "{ac}"}},
      {"{a,\"b c\"}", {"a", "b c"}},
      // Kept as written.
      {"{}", {"{}"}},
      {"{a}", {"{a}"}},
      {"\"{a,b}\"", {"{a,b}"}},
      {"'{a,b}'", {"{a,b}"}},
      {"\\{a,b}", {"{a,b}"}},
      {"{a\\,b}", {"{a,b}"}},
      {"{a\"b,c\"d}", {"{ab,cd}"}},
      {"{1..a}", {"{1..a}"}},
      {"{a..c..}", {"{a..c..}"}},
      {"{1....3}", {"{1....3}"}},
      {"{Aa..Z}", {"{Aa..Z}"}},
  };
  for (const Row& row : rows) {
    auto got = words_of(std::string("echo ") + row.word);
    ASSERT_TRUE(got) << row.word << ": " << got.error().to_string();
    Strings want{"echo"};
    want.insert(want.end(), row.bash.begin(), row.bash.end());
    EXPECT_EQ(*got, want) << row.word;
  }
}

TEST(BraceExpansion, ProgramWordsAndMarks) {
  const std::vector<std::pair<std::string, Strings>> rows = {
      // The program word expands like the others: its extra words become the first arguments.
      {"r{m,m} -rf x", {"rm", "rm", "-rf", "x"}},
      // Words after a redirect's target expand too.
      {"rm > /dev/null -rf {~,x}", {"rm", "-rf", "~", "x"}},
      // A nested command string is expanded when it is parsed.
      {"bash -c 'rm -rf {~,x}'", {"rm", "-rf", "~", "x"}},
      {"sudo {,} rm -rf {~,x}", {"rm", "-rf", "~", "x"}},
      // A word that expands to nothing is gone; a command name too, and the next word runs.
      {"echo {,} x", {"echo", "x"}},
      {"X=1 {,} rm -rf ~", {"rm", "-rf", "~"}},
  };
  for (const auto& [text, want] : rows) {
    auto got = words_of(text);
    ASSERT_TRUE(got) << text << ": " << got.error().to_string();
    EXPECT_EQ(*got, want) << text;
  }

  auto tree = parse("echo {a,$(id)} b");
  ASSERT_TRUE(tree);
  const SimpleCommand& echo = *tree->simple_commands().back();
  ASSERT_EQ(echo.args.size(), 3u);
  EXPECT_FALSE(echo.args[0].dynamic);
  EXPECT_TRUE(echo.args[1].dynamic);
  EXPECT_EQ(echo.args[0].raw, "{a,$(id)}");  // each word keeps the word as written
  // The command inside is kept once, still run.
  EXPECT_EQ(tree->simple_commands().front()->program.text, "id");
}

TEST(BraceExpansion, PastTheBoundsTheCommandDoesNotParse) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "{a,b}";
  auto fits = words_of("echo " + ten);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 1u + 1024u);
  EXPECT_TRUE(words_of("echo {1..1024}"));
  EXPECT_TRUE(words_of("echo {a,{1..1023}}"));

  struct Row {
    const char* name;
    std::string text;
    const char* message;
  };
  std::string nested = "x";
  for (int i = 0; i < 70; ++i) nested = "{a," + nested + "}";
  std::string many;
  for (int i = 0; i < 17; ++i) many += " {1..1000}";
  const std::vector<Row> rows = {
      {"words from one word", "echo " + ten + "{a,b}", "more than 1024 words"},
      {"items of one sequence", "rm -rf {1..1025}", "more than 1024 items"},
      {"a huge sequence", "echo {1..9223372036854775807}", "more than 1024 items"},
      {"a list and a sequence", "echo {a,{1..1024}}", "more than 1024 words"},
      {"nesting", "echo " + nested, "nest more than 64 deep"},
      {"words of one command", "echo" + many, "in one command"},
      {"inside a nested string", "bash -c 'rm -rf {1..5000}'", "more than 1024 items"},
  };
  for (const Row& row : rows) {
    auto got = parse(row.text);
    ASSERT_FALSE(got) << row.name;
    EXPECT_NE(got.error().message.find(row.message), std::string::npos)
        << row.name << ": " << got.error().message;
  }
}

// Random words built from brace syntax, quotes and escapes, expanded by us and by bash.
TEST(BraceExpansion, GeneratedWordsMatchBash) {
  if (std::system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  const Strings tokens = {"{",       "{",   "{",   "}",   "}",  "}",     ",",  ",", ",", "a",
                          "b",       "1",   "3",   "0",   "-",  "..",    "..", ".", "x", "'c,d'",
                          "\"e{f\"", "\\,", "\\{", "\\}", "''", "\"}\"", "+",  "Z", "/"};
  std::mt19937 rng(20251216);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, 9);
  Strings generated;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (int n = length(rng); n > 0; --n) word += tokens[pick(rng)];
    generated.push_back(word);
  }

  Strings lines;
  for (const std::string& w : generated) lines.push_back("set -- " + w);
  const std::vector<Strings> by_bash = testing::bash_words("", lines);
  ASSERT_EQ(by_bash.size(), generated.size());
  std::size_t compared = 0;
  for (std::size_t i = 0; i < generated.size(); ++i) {
    const std::string& w = generated[i];
    const Strings& bash = by_bash[i];
    auto ours = words_of("echo " + w);
    if (!ours) continue;  // judged as unparsed, never as other words
    ++compared;
    ours->erase(ours->begin());
    EXPECT_EQ(*ours, bash) << "word: " << w;
  }
  // Most words must parse for the comparison to mean something.
  EXPECT_GT(compared, generated.size() * 3 / 4);
}

}  // namespace
}  // namespace kestrove_core::shell
