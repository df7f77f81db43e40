/*
 * Checks how shell text is reduced to the commands that run behind wrappers such as sudo, env,
 * find and xargs. The first tests hand ready-made words to the low-level helpers; most later ones
 * go through parse() and read the resulting tree: the argv and wrappers of its simple commands,
 * plus the eval_dynamic flag, expected where the command to run cannot be read from the text. The
 * tests share no state, and the table-driven ones stream the row's input into failure messages so
 * that a failing row can be found.
 */
#include "kestrove_core/shell/unwrap.hpp"

#include <gtest/gtest.h>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell::unwrap {
namespace {

// The texts bypass the parser, so each one arrives as a single word with no quoting or splitting
// applied.
std::vector<Word> words(std::initializer_list<std::string_view> texts) {
  std::vector<Word> out;
  for (auto t : texts) out.push_back(Word::literal(t));
  return out;
}

TEST(SkipOptions, FindsTheProgramWord) {
  // The spec names only options that take a value. -i and --other are not in it, yet they are
  // still skipped, as flags one word long. In {"-iu", "root", "ls"} the i is passed over, u ends
  // the bundle and claims "root", so the program is at index 2.
  static constexpr char kShort[] = {'u', 'n'};
  static constexpr std::string_view kLong[] = {"user"};
  const OptionSpec spec{kShort, kLong};
  struct Case {
    std::vector<Word> args;
    // Index of the program word, or nullopt when the words run out first, as after a "-u" that
    // lacks its value.
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {words({"ls"}), 0},
      {words({"-u", "root", "ls"}), 2},        // value in the next word
      {words({"-uroot", "ls"}), 1},            // value attached
      {words({"-iu", "root", "ls"}), 2},       // value-taking letter last in a bundle
      {words({"--user", "root", "ls"}), 2},
      {words({"--user=root", "ls"}), 1},
      {words({"--other", "ls"}), 1},
      {words({"--", "-ls"}), 1},
      {words({"--"}), std::nullopt},
      {words({"-u"}), std::nullopt},
      {words({"-", "x"}), 0},                  // a lone dash is an operand
      {words({}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The row without words has no args[0] to print, hence the guard.
    EXPECT_EQ(skip_options(c.args, spec), c.want) << (c.args.empty() ? "" : c.args[0].text);
  }
}

TEST(TakeAssignments, ReadsNameValueWords) {
  const std::vector<Word> args = words({"x", "A=1", "B+=2", "_c=", "1D=3", "ls"});
  // Scanning starts at index 1, past "x". The second result is an index into the whole list, not a
  // count: three assignments from 1 give 4.
  auto [assigns, next] = take_assignments(args, 1);
  ASSERT_EQ(assigns.size(), 3u);
  EXPECT_EQ(assigns[0].display(), "A=1");
  EXPECT_EQ(assigns[1].display(), "B+=2");
  EXPECT_TRUE(assigns[1].append);
  EXPECT_EQ(assigns[2].display(), "_c=");
  EXPECT_EQ(next, 4u);  // 1D=3 is no assignment
  // "x" is no assignment, so the start index comes back unchanged.
  EXPECT_EQ(take_assignments(args, 0).second, 0u);
}

TEST(Nested, ErrorsWrapOncePerLevel) {
  // The outer error sits at 1:1, while the 1:17 in the message counts inside the quoted script,
  // where the last ';' is column 16.
  auto one = parse("bash -c 'if true; then x; '");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, ParseErrorKind::Nested);
  EXPECT_EQ(one.error().line, 1u);
  EXPECT_EQ(one.error().column, 1u);
  EXPECT_EQ(one.error().message,
            "inside `bash`: shell parse error (syntax) at 1:17: missing `fi`");
  // Each level adds one "inside" prefix and reports its own kind, so the middle error reads
  // "nested" and only the innermost "syntax". The offset is 0 although sh starts at offset 8, so
  // it does not locate the wrapper.
  auto two = parse("echo ok\nsh -c \"bash -c 'if true; then x; '\"");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().offset, 0u);
  EXPECT_EQ(two.error().message,
            "inside `sh`: shell parse error (nested) at 1:1: inside `bash`: shell parse error "
            "(syntax) at 1:17: missing `fi`");
}

TEST(Nested, RedirectedStatementAroundAWrapper) {
  auto tree = parse("sudo bash -c 'a; b' 2>$(id) > log");
  ASSERT_TRUE(tree) << tree.error().to_string();
  // The redirected statement attaches its redirects to the nested list's last command; the
  // substitution in a redirect target stays in the tree.
  std::vector<std::string> programs;
  for (const SimpleCommand* c : tree->simple_commands()) programs.push_back(c->program.text);
  // Commands of a substitution are listed ahead of the command that holds it, which is why back()
  // below yields b and not id.
  EXPECT_EQ(programs, (std::vector<std::string>{"a", "id", "b"}));
  const SimpleCommand& b = *tree->simple_commands().back();
  // Wrappers are listed from the outermost inwards.
  EXPECT_EQ(b.wrappers, (std::vector<std::string>{"sudo", "bash"}));
  EXPECT_EQ(b.redirects.size(), 2u);
}

TEST(Unwrap, SubstitutionSitesFollowTheStrip) {
  auto tree = parse("sudo -u $(who) $(which rm) -rf $(pwd)");
  ASSERT_TRUE(tree);
  const SimpleCommand& rm = std::get<SimpleCommand>(tree->root.value);
  EXPECT_EQ(rm.wrappers, (std::vector<std::string>{"sudo"}));
  ASSERT_EQ(rm.substitutions.size(), 3u);
  // Substitutions are not in text order: the wrapper's come first, then those in arguments, then
  // the one in the program word. Argument sites count from the word after the program, so -rf is 0
  // and $(pwd) is 1.
  EXPECT_EQ(rm.substitutions[0].site, SubstSite::wrapper_argument());  // who
  EXPECT_EQ(rm.substitutions[1].site, SubstSite::argument(1));         // pwd
  EXPECT_EQ(rm.substitutions[2].site, SubstSite::program());           // which rm
  EXPECT_TRUE(tree->flags.eval_dynamic);
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap

namespace kestrove_core::shell::unwrap {
namespace {

TEST(Unwrap, FindInsideFindCountsAsWrapperLayers) {
  std::string text;
  // Every find is listed as a command of its own, wrapped by the finds before it: the first has 0
  // wrappers and the 65th has 64. The ls would need a 65th layer, so it is not listed and the flag
  // is set instead.
  for (int i = 0; i < 65; ++i) text += "find . -exec ";
  auto tree = parse(text + "ls");
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_TRUE(tree->flags.eval_dynamic);  // the innermost command stays hidden, and says so
  const std::vector<const SimpleCommand*> cmds = tree->simple_commands();
  EXPECT_EQ(cmds.size(), 65u);
  EXPECT_EQ(cmds.back()->wrappers.size(), 64u);

  // Two levels are well within the bound, so ls is reached and the flag stays clear.
  auto within = parse("find . -exec find . -exec ls \\; \\;");
  ASSERT_TRUE(within);
  EXPECT_FALSE(within->flags.eval_dynamic);
  EXPECT_EQ(within->simple_commands().back()->program.text, "ls");
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap

namespace kestrove_core::shell::unwrap {
namespace {

// The words env -S makes (checked with `env -S"printf [%s] …"`), and the command it then runs.
TEST(EnvSplitString, SplitsAsEnvDoes) {
  struct Case {
    const char* string;
    // nullopt means the string is refused as a whole, as for an open quote, an unknown escape or a
    // $NAME without braces.
    std::optional<std::vector<std::string>> want;
  };
  // Doubled backslashes are C++ escaping. An escaped underscore separates words outside quotes (a,
  // b) but is a space inside double quotes ("a b"). A # starts a comment only at the start of a
  // word, so "a#b" survives, and \c drops everything after it.
  const Case cases[] = {
      {"rm -rf /", {{"rm", "-rf", "/"}}},
      {"a 'b c' \"d e\"", {{"a", "b c", "d e"}}},
      {"a\\_b", {{"a", "b"}}},
      {"\"a\\_b\"", {{"a b"}}},
      {"a #c d", {{"a"}}},
      {"a#b c", {{"a#b", "c"}}},
      {"a \\c b", {{"a"}}},
      {"x ${HOME} y", {{"x", "${HOME}", "y"}}},
      {"'a\\'b' \"c\\\"d\"", {{"a'b", "c\"d"}}},
      {"a\\tb", {{"a\tb"}}},
      {"", {{}}},
      {"'open", std::nullopt},
      {"a\\qb", std::nullopt},
      {"$HOME", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = env_split_string(c.string);
    // Both sides must agree before the skip below, so once got holds words, *c.want is valid too.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.string;
    if (!got) continue;
    std::vector<std::string> texts;
    for (const Word& w : *got) texts.push_back(w.text);
    EXPECT_EQ(texts, *c.want) << c.string;
  }

  struct Run {
    const char* text;
    std::vector<std::string> argv;
    std::vector<std::string> wrappers;
    bool eval_dynamic = false;
  };
  // Words after the option are appended to the split ones, and leading assignments stay out of
  // argv: 'FOO=1 rm -rf /' followed by x gives rm -rf / x. With "$CMD" the string is unknown, so
  // env remains the program, has no wrappers and sets the flag.
  const Run runs[] = {
      {"env -S 'rm -rf /'", {"rm", "-rf", "/"}, {"env"}},
      {"env --split-string='FOO=1 rm -rf /' x", {"rm", "-rf", "/", "x"}, {"env"}},
      {"env -iS'sudo rm x'", {"rm", "x"}, {"env", "sudo"}},
      {"env -S 'env -S \"rm y\"'", {"rm", "y"}, {"env", "env"}},
      {"env -S \"$CMD\"", {"env", "-S", "$CMD"}, {}, true},
      {"env -S 'echo hi'", {"echo", "hi"}, {"env"}},
  };
  for (const Run& r : runs) {
    auto tree = parse(r.text);
    ASSERT_TRUE(tree) << r.text << ": " << tree.error().to_string();
    const auto commands = tree->simple_commands();
    // Fatal, because the checks below index the first command.
    ASSERT_EQ(commands.size(), 1u) << r.text;
    EXPECT_EQ(commands[0]->argv(), r.argv) << r.text;
    EXPECT_EQ(commands[0]->wrappers, r.wrappers) << r.text;
    EXPECT_EQ(tree->flags.eval_dynamic, r.eval_dynamic) << r.text;
  }
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap

namespace kestrove_core::shell::unwrap {
namespace {

// The commands that really run behind more wrappers, find's actions, fixed text given to xargs
// and variables that hold the home folder: argv and wrappers of each simple command.
TEST(Unwrap, CommandsBehindWrappersFindAndFixedText) {
  struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> wrappers;
  };
  // A wrapper invocation that names no command, such as "flock -u 9" or "chrt -p 10 1234", is
  // expected as an ordinary command with no wrappers and a clear flag.
  struct Case {
    const char* text;
    std::vector<Command> want;
    // Quoted "$(printf 'rm x')" is one word with known output, so bash -c is unwrapped; unquoted,
    // bash stays the program and the flag is set.
    bool eval_dynamic = false;
  };
  // For xargs, the input's final newline matters: echo a | xargs -0 rm passes "a\n", since only
  // NUL separates, while default splitting drops it. Input that cannot be worked out, as from cat
  // f, adds no arguments and leaves the flag clear. Variables are followed through assignments, so
  // d=$HOME/a; e=$d turns $e into $HOME/a, but a later d=x$1 makes $d stay as written.
  const Case cases[] = {
      {"setsid -f rm -rf ~", {{{"rm", "-rf", "~"}, {"setsid"}}}},
      {"flock -w 5 /tmp/l rm x", {{{"rm", "x"}, {"flock"}}}},
      {"flock /tmp/l -c 'rm x; ls'", {{{"rm", "x"}, {"flock"}}, {{"ls"}, {"flock"}}}},
      {"flock --command='rm x' /tmp/l", {{{"rm", "x"}, {"flock"}}}},
      {"flock -u 9", {{{"flock", "-u", "9"}, {}}}},
      {"busybox rm x", {{{"rm", "x"}, {"busybox"}}}},
      {"busybox sh -c 'rm x'", {{{"rm", "x"}, {"busybox", "sh"}}}},
      {"chrt -f 10 rm x", {{{"rm", "x"}, {"chrt"}}}},
      {"chrt -p 10 1234", {{{"chrt", "-p", "10", "1234"}, {}}}},
      {"taskset -c 0,1 rm x", {{{"rm", "x"}, {"taskset"}}}},
      {"taskset -p 3 1234", {{{"taskset", "-p", "3", "1234"}, {}}}},
      {"unshare --map-user 0 -R /mnt -n rm x", {{{"rm", "x"}, {"unshare"}}}},
      {"runuser -u me -- rm x", {{{"rm", "x"}, {"runuser"}}}},
      {"runuser me -c 'rm x'", {{{"rm", "x"}, {"runuser"}}}},
      {"runuser me", {{{"runuser", "me"}, {}}}},
      {"doas -u root rm x", {{{"rm", "x"}, {"doas"}}}},
      {"watch -n 2 rm x", {{{"rm", "x"}, {"watch"}}}},
      {"watch -d 'rm x | wc -l'", {{{"rm", "x"}, {"watch"}}, {{"wc", "-l"}, {"watch"}}}},
      {"watch -x rm x", {{{"rm", "x"}, {"watch"}}}},
      {"watch \"$CMD\"", {{{"watch", "$CMD"}, {}}}, true},
      {"find a b -name '*.o' -delete",
       {{{"find", "a", "b", "-name", "*.o", "-delete"}, {}},
        {{"rm", "-rf", "--", "a", "b"}, {"find"}}}},
      {"find -delete", {{{"find", "-delete"}, {}}, {{"rm", "-rf", "--", "./*"}, {"find"}}}},
      {"find ./ ../ -delete",
       {{{"find", "./", "../", "-delete"}, {}}, {{"rm", "-rf", "--", "./*", "../*"}, {"find"}}}},
      {"find -L x y -exec cp {} {}.bak \\;",
       {{{"find", "-L", "x", "y", "-exec", "cp", "{}", "{}.bak", ";"}, {}},
        {{"cp", "x", "y", "x.bak", "y.bak"}, {"find"}}}},
      {"echo a b | xargs rm", {{{"echo", "a", "b"}, {}}, {{"rm", "a", "b"}, {"xargs"}}}},
      {"xargs -I% mv % %.old <<< f", {{{"mv", "f", "f.old"}, {"xargs"}}}},
      {"printf 'x\\ny\\n' | xargs -I{} rm {}",
       {{{"printf", "x\\ny\\n"}, {}}, {{"rm", "{}"}, {"xargs"}}}},
      {"echo \"a'b\" | xargs rm", {{{"echo", "a'b"}, {}}, {{"rm"}, {"xargs"}}}},
      {"echo a | xargs -0 rm", {{{"echo", "a"}, {}}, {{"rm", "a\n"}, {"xargs"}}}},
      {"printf '%s\\0' 'a b' c | xargs --null rm",
       {{{"printf", "%s\\0", "a b", "c"}, {}}, {{"rm", "a b", "c"}, {"xargs"}}}},
      {"xargs -d '\\n' rm <<< 'a b'", {{{"rm", "a b"}, {"xargs"}}}},
      {"xargs --delimiter=, rm <<< 'a,b'", {{{"rm", "a", "b\n"}, {"xargs"}}}},
      {"xargs -d ab rm <<< 'a'", {{{"rm"}, {"xargs"}}}},
      {"xargs -0 -I{} rm {}.o < <(printf 'a\\0')",
       {{{"printf", "a\\0"}, {}}, {{"rm", "a.o"}, {"xargs"}}}},
      {"echo a | xargs -n1 rm", {{{"echo", "a"}, {}}, {{"rm", "a"}, {"xargs"}}}},
      {"cat f | xargs rm", {{{"cat", "f"}, {}}, {{"rm"}, {"xargs"}}}},
      {"bash -c \"$(printf 'rm x')\"", {{{"printf", "rm x"}, {}}, {{"rm", "x"}, {"bash"}}}},
      {"bash -c $(printf 'rm x')",
       {{{"printf", "rm x"}, {}}, {{"bash", "-c", "$(printf 'rm x')"}, {}}},
       true},
      {"d=$HOME; rm -rf \"$d\"/x", {{{"rm", "-rf", "$HOME/x"}, {}}}},
      {"d=$HOME/a; e=$d; rm $e", {{{"rm", "$HOME/a"}, {}}}},
      {"d=$HOME; d=x$1; rm $d", {{{"rm", "$d"}, {}}}},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.text);
    ASSERT_TRUE(tree) << c.text << ": " << tree.error().to_string();
    const auto commands = tree->simple_commands();
    // Fatal, since the loop uses one index for both lists.
    ASSERT_EQ(commands.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(commands[i]->argv(), c.want[i].argv) << c.text;
      EXPECT_EQ(commands[i]->wrappers, c.want[i].wrappers) << c.text;
    }
    EXPECT_EQ(tree->flags.eval_dynamic, c.eval_dynamic) << c.text;
  }
}

// A value known only where the action runs stays dynamic where it is used.
TEST(Unwrap, HomeHeldInAVariableStaysDynamic) {
  auto tree = parse("d=$HOME; rm -rf \"$d\"");
  ASSERT_TRUE(tree);
  const SimpleCommand& rm = *tree->simple_commands().back();
  ASSERT_EQ(rm.args.size(), 2u);
  // The variable is replaced by $HOME, but that text is itself not a final path, so the word must
  // keep its dynamic mark.
  EXPECT_EQ(rm.args[1].text, "$HOME");
  EXPECT_TRUE(rm.args[1].dynamic);
  // The counterpart: a fixed value leaves nothing open, so the mark is gone.
  auto literal = parse("d=build; rm -rf \"$d\"");
  ASSERT_TRUE(literal);
  EXPECT_FALSE(literal->simple_commands().back()->args[1].dynamic);
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap

namespace kestrove_core::shell::unwrap {
namespace {

// Start folders times "{}" words could grow a short command without end: past the bound the
// words stay as written.
TEST(Unwrap, FilledInWordsAreBounded) {
  std::string starts;
  for (int i = 0; i < 3000; ++i) starts += " d" + std::to_string(i);
  std::string braces;
  for (int i = 0; i < 3000; ++i) braces += " {}";
  // Full expansion would give 3000 × 3000 = 9,000,000 arguments; the 3000 expected below are the
  // untouched braces.
  auto tree = parse("find" + starts + " -exec echo" + braces + " \\;");
  ASSERT_TRUE(tree) << tree.error().to_string();
  const SimpleCommand& echo = *tree->simple_commands().back();
  EXPECT_EQ(echo.args.size(), 3000u);
  EXPECT_EQ(echo.args.front().text, "{}");

  // Here the word count is small but the text is not: -Ix makes every x a placeholder, so 20,000
  // of them times 20,000 characters would be 400 million. Counting words alone would not catch
  // this.
  auto xargs = parse("xargs -Ix echo " + std::string(20000, 'x') + " <<< " +
                     std::string(20000, 'y'));
  ASSERT_TRUE(xargs) << xargs.error().to_string();
  EXPECT_EQ(xargs->simple_commands().back()->args.front().text, std::string(20000, 'x'));
}

}  // namespace
}  // namespace kestrove_core::shell::unwrap
