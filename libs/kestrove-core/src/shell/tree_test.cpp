#include "kestrove_core/shell/tree.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

SimpleCommand with_args(std::vector<std::string_view> args) {
  SimpleCommand c;
  c.program = Word::literal("p");
  for (auto a : args) c.args.push_back(Word::literal(a));
  return c;
}

TEST(SimpleCommand, Flags) {
  using V = std::vector<std::string>;
  EXPECT_EQ(with_args({"-rf", "--", "-x"}).flags(), (V{"-r", "-f"}));
  EXPECT_EQ(with_args({"--file=a.tar", "-xz"}).flags(), (V{"--file", "-x", "-z"}));
  EXPECT_EQ(with_args({"-n5", "-5", "x", "-", "-a1b"}).flags(), (V{"-n", "-a"}));
  const SimpleCommand c = with_args({"x", "-v"});
  EXPECT_TRUE(c.has_flag("-v"));
  EXPECT_FALSE(c.has_flag("x"));
  constexpr std::string_view any[] = {"-l", "-v"};
  EXPECT_TRUE(c.has_any_flag(any));
}

TEST(SimpleCommand, Argv) {
  SimpleCommand none;
  EXPECT_TRUE(none.argv().empty());
  SimpleCommand no_program;
  no_program.args.push_back(Word::literal("x"));
  EXPECT_EQ(no_program.argv(), (std::vector<std::string>{"", "x"}));
}

TEST(NormaliseProgram, LastComponent) {
  EXPECT_EQ(normalise_program("/usr/bin/curl"), "curl");
  EXPECT_EQ(normalise_program("dir/"), "dir/");
  EXPECT_EQ(normalise_program("ls"), "ls");
}

TEST(CommandTree, WalkOrders) {
  auto tree = parse("echo $(rm x > in1) > out1; if a; then b 2> e; fi > out2");
  ASSERT_TRUE(tree);
  std::vector<std::string> programs;
  for (const SimpleCommand* c : tree->simple_commands()) programs.push_back(c->program.text);
  EXPECT_EQ(programs, (std::vector<std::string>{"rm", "echo", "a", "b"}));
  std::vector<std::string> targets;
  for (const Redirect* r : tree->redirects()) targets.push_back(r->target.text);
  EXPECT_EQ(targets, (std::vector<std::string>{"in1", "out1", "e", "out2"}));
}

TEST(CommandTree, ExecSubstitutionsComeAfterTheirCommand) {
  SimpleCommand find = with_args({"."});
  find.program = Word::literal("find");
  find.substitutions.push_back(Substitution{SubstSite::exec(), Node(with_args({})), SubstKind::Exec});
  find.substitutions.push_back(
      Substitution{SubstSite::argument(0), Node(with_args({"inner"})), SubstKind::Dollar});
  const Node root(find);
  std::vector<const SimpleCommand*> out;
  root.collect_simple(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->args.at(0).text, "inner");
  EXPECT_EQ(out[1]->program.text, "find");
  EXPECT_TRUE(out[2]->args.empty());
}

TEST(CommandTree, EmptyRoot) {
  CommandTree tree;
  EXPECT_TRUE(tree.simple_commands().empty());
  EXPECT_TRUE(tree.redirects().empty());
  EXPECT_EQ(tree.to_argv_tree(), ArgvTree{model::action::CommandNode{}});
}

TEST(ObfuscationFlags, ToVecInOrder) {
  using F = model::action::ObfuscationFlag;
  const ObfuscationFlags f{.base64_decode = false, .hex_escape = true, .var_indirection = false,
                           .eval_dynamic = true};
  EXPECT_EQ(f.to_vec(), (std::vector<F>{F::HexEscape, F::EvalDynamic}));
}

}  // namespace
}  // namespace kestrove_core::shell
