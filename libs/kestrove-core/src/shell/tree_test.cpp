/*
 * Checks the shell command tree from both ends: small trees built by hand pin down flags, argv and
 * walk order, while parsed text exercises the same walks on real input. The hand-built cases share
 * one helper that makes a command from literal words. The last test runs the whole route, from
 * parsing through conversion, copying and comparison to path extraction, on a thread with little
 * stack, so call depth that grows with chain length shows up as a crash.
 */
#include "kestrove_core/shell/tree.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/score/features.hpp"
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
  // A bundle splits into one flag per letter, and "--" ends the options, so -x is not reported.
  EXPECT_EQ(with_args({"-rf", "--", "-x"}).flags(), (V{"-r", "-f"}));
  EXPECT_EQ(with_args({"--file=a.tar", "-xz"}).flags(), (V{"--file", "-x", "-z"}));
  // Letters are taken up to the first character that is not one: -n5 gives -n, -a1b gives only -a,
  // and -5 and a lone "-" give nothing.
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
  // The empty program keeps its slot, so arguments never shift into position 0.
  EXPECT_EQ(no_program.argv(), (std::vector<std::string>{"", "x"}));
}

TEST(NormaliseProgram, LastComponent) {
  EXPECT_EQ(normalise_program("/usr/bin/curl"), "curl");
  // Nothing follows the last slash here, so the word stays whole instead of becoming empty.
  EXPECT_EQ(normalise_program("dir/"), "dir/");
  EXPECT_EQ(normalise_program("ls"), "ls");
}

TEST(CommandTree, WalkOrders) {
  auto tree = parse("echo $(rm x > in1) > out1; if a; then b 2> e; fi > out2");
  ASSERT_TRUE(tree);
  std::vector<std::string> programs;
  for (const SimpleCommand* c : tree->simple_commands()) programs.push_back(c->program.text);
  // A substitution's commands come before the command that holds it, hence rm ahead of echo.
  EXPECT_EQ(programs, (std::vector<std::string>{"rm", "echo", "a", "b"}));
  std::vector<std::string> targets;
  for (const Redirect* r : tree->redirects()) targets.push_back(r->target.text);
  // Redirects on a compound follow those in its body: e, then out2.
  EXPECT_EQ(targets, (std::vector<std::string>{"in1", "out1", "e", "out2"}));
}

TEST(CommandTree, ExecSubstitutionsComeAfterTheirCommand) {
  SimpleCommand find = with_args({"."});
  find.program = Word::literal("find");
  // Pushed first yet expected last: the site decides the order, not the position in the vector.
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

// Runs `f` on a thread with a small stack, so that a walk that recursed once per command of a
// long chain would overflow it and crash the test.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t thread;
  auto* arg = const_cast<std::function<void()>*>(&f);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                arg),
            0);
  // The thread uses `f` and the caller's locals by pointer or reference, so it must end before
  // this returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of commands is as long as the text allows, with no depth of its own: parsing it,
// converting, copying, comparing, writing and walking it all take the same stack as for a
// few commands. A chain inside a subshell inside a substitution keeps its real nesting.
TEST(CommandTree, LongChainsCostNoCallDepth) {
  // Past the depth at which the parser used to refuse, within its token bound.
  constexpr int kCommands = 4'800;
  const struct {
    std::string_view name, joiner, top;
  } cases[] = {
      {"and", " && ", "list"},    {"or", " || ", "list"},        {"then", "; ", "list"},
      {"lines", "\n", "list"},    {"background", " & ", "list"}, {"pipe", " | ", "pipeline"},
      {"nested", " && ", "list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string joiner(c.joiner);
    std::string text = "cd /tmp";
    for (int i = 1; i < kCommands; ++i) text += joiner + (i % 2 ? "curl x" : "cat f");
    // The space after "$(" keeps "((" from reading as arithmetic.
    if (c.name == "nested") text = "echo $( (" + text + ") )";
    // The trees are also destroyed inside this lambda, so their destructors run on the small stack
    // too.
    on_small_stack([&] {
      auto tree = parse(text);
      ASSERT_TRUE(tree) << tree.error().to_string();
      // The nested case adds the outer echo: 4,801 instead of 4,800.
      EXPECT_EQ(tree->simple_commands().size(),
                static_cast<std::size_t>(kCommands) + (c.name == "nested" ? 1 : 0));
      const ArgvTree argv = tree->to_argv_tree();
      const CommandTree copy = *tree;
      EXPECT_TRUE(copy.root == tree->root);
      const ArgvTree argv_copy = argv;
      EXPECT_TRUE(argv_copy == argv);
      auto flat = model::action::to_json(argv, model::action::ChainForm::Flat);
      ASSERT_TRUE(flat);
      // The nested case has a single echo at its root, not a chain.
      if (c.name != "nested") {
        EXPECT_EQ((*flat)["node"], c.top == "list" ? "chain" : c.top);
      }
      EXPECT_FALSE(score::features::pipe_to_shell(tree->root));
      // `cat f` sits at even i from 2 to 4,798, which is 2,399 commands, and 4,799 / 2 rounds down
      // to the same number.
      EXPECT_EQ(paths::extract::extract_paths(*tree).size(), (kCommands - 1) / 2);
    });
  }
}

}  // namespace
}  // namespace kestrove_core::shell
