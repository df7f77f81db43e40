/*
 * Runs parse on whole command texts and checks the CommandTree or the ParseError that comes back.
 * A command inside a substitution is listed by simple_commands ahead of the command that holds it,
 * so tests take the outer one with back() or a later index. Failing input goes through error_of,
 * and single commands can be fetched through only_simple.
 */
#include "kestrove_core/shell/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrove_core::shell {
namespace {

// If the text parses after all, the test is marked failed and a default ParseError is returned, so
// the caller's later checks still run.
ParseError error_of(std::string_view text) {
  auto r = parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? ParseError{} : r.error();
}

// The reference points into the tree, so callers keep the parse result in a local. at(0) throws
// when the list is empty, where an index would read out of bounds.
const SimpleCommand& only_simple(const CommandTree& tree) {
  auto cmds = tree.simple_commands();
  EXPECT_EQ(cmds.size(), 1u);
  return *cmds.at(0);
}

TEST(Parse, EmptyTextIsEmptyRoot) {
  auto tree = parse("");
  ASSERT_TRUE(tree);
  EXPECT_TRUE(std::holds_alternative<Empty>(tree->root.value));
  EXPECT_EQ(tree->flags, ObfuscationFlags{});
  EXPECT_EQ(tree->source, "");
}

TEST(ParseError, Kinds) {
  // The explicit length 3 keeps the NUL inside the view; built from the literal alone, the view
  // would end after "a". Offsets count from 0 and columns from 1.
  const ParseError nul = error_of(std::string_view("a\0b", 3));
  EXPECT_EQ(nul.kind, ParseErrorKind::NulByte);
  EXPECT_EQ(nul.offset, 1u);
  EXPECT_EQ(nul.line, 1u);
  EXPECT_EQ(nul.column, 2u);
  EXPECT_EQ(nul.to_string(), "shell parse error (nul_byte) at 1:2: NUL byte in command text");

  const ParseError missing = error_of("if true; then x; ");
  EXPECT_EQ(missing.kind, ParseErrorKind::Syntax);
  EXPECT_EQ(missing.message, "missing `fi`");
  // The text is 17 bytes long, and the absent word is placed right after the last `;` (byte 15),
  // not after the trailing blank.
  EXPECT_EQ(missing.offset, 16u);

  // The first problem in document order, cut to 40 characters.
  const ParseError unexpected = error_of("ls; (echo a;\n  echo é b ) )");
  EXPECT_EQ(unexpected.message, "unexpected `)`");
  EXPECT_EQ(unexpected.line, 2u);
  EXPECT_EQ(unexpected.column, 14u);  // é counts once
  EXPECT_EQ(unexpected.offset, 27u);

  // Long error nodes show their first 40 characters.
  EXPECT_EQ(error_of(std::string(50, '(')).message, "unexpected `" + std::string(40, '(') + "`");
}

TEST(ParseError, PositionAndClamp) {
  const std::string text = "ab\ncd\nxyézw";  // é takes two bytes
  const ParseError e = ParseError::make(ParseErrorKind::Syntax, text, 11, "m");
  EXPECT_EQ(e.line, 3u);
  EXPECT_EQ(e.column, 5u);
  EXPECT_EQ(e.to_string(), "shell parse error (syntax) at 3:5: m");
  const ParseError clamped = ParseError::make(ParseErrorKind::Internal, "abc", 99, "m");
  EXPECT_EQ(clamped.offset, 3u);
  EXPECT_EQ(clamped.column, 4u);
}

TEST(Parse, ReadWriteRedirectRetryKeepsOperator) {
  // `<>` after a descriptor-less word trips the grammar; the retry lowers the original text.
  auto tree = parse("cat 0<> /dev/tty");
  ASSERT_TRUE(tree) << tree.error().to_string();
  const SimpleCommand& cat = only_simple(*tree);
  ASSERT_EQ(cat.redirects.size(), 1u);
  EXPECT_EQ(cat.redirects[0].kind, RedirectKind::ReadWrite);
  EXPECT_EQ(cat.redirects[0].fd, 0u);
  // When the retry does not help either, the first parse's error is reported.
  EXPECT_EQ(error_of("cat <> (").kind, ParseErrorKind::Syntax);
}

TEST(Parse, WordsAndFlags) {
  struct Case {
    std::string_view command;
    std::string text;
    bool dynamic;
    ObfuscationFlags flags;
  };
  const Case cases[] = {
      {"x foo\\ bar", "foo bar", false, {}},
      {"x \"a $y b\"", "a $y b", true, {}},
      {"x a\"b\"'c'", "abc", false, {}},
      {"x a$b", "a$b", true, {}},
      {"x {a}", "{a}", false, {}},  // a brace form bash keeps as written
      {"x $((1+2))", "$((1+2))", true, {}},
      {"x $'\\x41'", "A", false, {.hex_escape = true}},
      {"x $'\\n'", "\n", false, {}},
      {"x ${!ref}", "${!ref}", true, {.var_indirection = true}},
      {"x ${ref}", "${ref}", true, {}},
      {"x \"$(echo ${!r})\"", "$(echo ${!r})", true, {.var_indirection = true}},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.command);
    ASSERT_TRUE(tree) << c.command;
    const std::vector<const SimpleCommand*> cmds = tree->simple_commands();
    const SimpleCommand& x = *cmds.back();
    ASSERT_EQ(x.args.size(), 1u) << c.command;
    EXPECT_EQ(x.args[0].text, c.text) << c.command;
    EXPECT_EQ(x.args[0].raw, c.command.substr(2)) << c.command;
    EXPECT_EQ(x.args[0].dynamic, c.dynamic) << c.command;
    // The whole flag set is compared, so a flag raised without cause fails too: the \n in $'...'
    // must not count as a hex escape.
    EXPECT_EQ(tree->flags, c.flags) << c.command;
  }
}

TEST(Parse, SubstitutionKindsAndSites) {
  auto tree = parse("A=$(a) cmd `b` <(c) >(d) > $(e)");
  ASSERT_TRUE(tree);
  // The root is read directly because simple_commands would also list a, b, c, d and e.
  const SimpleCommand& cmd = std::get<SimpleCommand>(tree->root.value);
  ASSERT_EQ(cmd.substitutions.size(), 5u);
  // Argument sites count from the first word after the program, so `b` is 0, <(c) is 1 and >(d) is
  // 2.
  const std::pair<SubstSite, SubstKind> want[] = {
      {SubstSite::assignment(0), SubstKind::Dollar},  {SubstSite::argument(0), SubstKind::Backquote},
      {SubstSite::argument(1), SubstKind::ProcessIn}, {SubstSite::argument(2), SubstKind::ProcessOut},
      {SubstSite::redirect_word(0), SubstKind::Dollar}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cmd.substitutions[i].site, want[i].first) << i;
    EXPECT_EQ(cmd.substitutions[i].kind, want[i].second) << i;
  }
  EXPECT_EQ(cmd.env.at(0).substitutions.size(), 0u);  // moved onto the command
}

TEST(Parse, HeredocTargetsAndBodies) {
  auto quoted = parse("cat <<'EOF'\n$x\nEOF");
  ASSERT_TRUE(quoted);
  const Redirect& q = only_simple(*quoted).redirects.at(0);
  EXPECT_EQ(q.kind, RedirectKind::HereDoc);
  // Quotes around the delimiter stay in raw but not in the text, and they make the body literal,
  // so the word is not dynamic.
  EXPECT_EQ(q.target, (Word{"EOF", "'EOF'", false}));
  EXPECT_EQ(q.body, "$x\n");
  auto plain = parse("cat <<EOF\n$(id)\nEOF");
  ASSERT_TRUE(plain);
  const std::vector<const SimpleCommand*> cmds = plain->simple_commands();
  ASSERT_EQ(cmds.size(), 2u);
  // Without quotes the body is expanded: $(id) becomes a command of its own, and its substitution
  // is tied to the redirect's word.
  EXPECT_EQ(cmds[1]->redirects.at(0).target, (Word{"EOF", "EOF", true}));
  EXPECT_EQ(cmds[1]->substitutions.at(0).site, SubstSite::redirect_word(0));
}

TEST(Parse, ProgramFromRecordedVariable) {
  struct Case {
    std::string_view command;
    std::string program;
  };
  const Case cases[] = {
      {"X=rm; $X -rf /", "rm"},
      {"X=/bin/rm; ${X} x", "rm"},
      {"X=a; X+=b; $X", "ab"},        // += appends to a known value
      {"Y=$(cmd); $Y", "$Y"},         // so does a dynamic value
      {"FOO=1 cmd; $FOO", "1"},       // a prefix assignment is recorded for the rest
      {"export Z=curl; $Z x", "curl"},
      {"$UNSET x", "$UNSET"},
  };
  for (const Case& c : cases) {
    auto tree = parse(c.command);
    ASSERT_TRUE(tree) << c.command;
    EXPECT_EQ(tree->simple_commands().back()->program.text, c.program) << c.command;
    // A variable in program position raises the flag whether or not its value is known; $UNSET
    // does so too.
    EXPECT_TRUE(tree->flags.var_indirection) << c.command;
  }
  auto computed = parse("$(echo rm) x");
  ASSERT_TRUE(computed);
  EXPECT_TRUE(computed->flags.eval_dynamic);
  EXPECT_EQ(computed->simple_commands().back()->substitutions.at(0).site, SubstSite::program());
}

TEST(Parse, DeepInputEndsInTreeOrError) {
  for (const std::string_view unit : {"(", "$(", "a && ", "{ ", "\"$(", "if ", "${a:-", "a;"}) {
    std::string text;
    // Each unit holds at least one token, so 100,000 of them pass the bound of 20,000 and the text
    // is refused before the grammar runs; for "(" that happens at byte 20,000.
    for (int i = 0; i < 100'000; ++i) text += unit;
    const ParseError e = error_of(text);
    EXPECT_EQ(e.kind, ParseErrorKind::Syntax) << unit;
    EXPECT_LE(e.offset, text.size());
  }
  // Deep but closed: within the token bound, stopped by the nesting limit.
  std::string nested;
  // `$(` counts as two tokens and `)` as one, which makes 6,000 + 1 + 3,000 = 9,001.
  for (int i = 0; i < 3'000; ++i) nested += "$(";
  nested += "x";
  for (int i = 0; i < 3'000; ++i) nested += ")";
  EXPECT_EQ(error_of(nested).message, "command nests too deeply");
  // A long flat && chain folds without recursion.
  std::string chain = "a";
  for (int i = 0; i < 2'000; ++i) chain += " && a";
  auto tree = parse(chain);
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->simple_commands().size(), 2'001u);
}

TEST(Parse, LongWordWithinBound) {
  // A run of word bytes counts as one token whatever its length, so this 1 MiB word uses no more
  // of the token bound than echo does.
  const std::string blob(1 << 20, 'Q');
  auto tree = parse("echo " + blob + " | base64 -d > out.bin");
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->simple_commands().at(0)->args.at(0).text.size(), blob.size());
  // Past 4 MiB the text is refused before the runtime reads it, however few its words.
  const ParseError e = error_of("echo " + std::string(5 << 20, 'Q'));
  EXPECT_EQ(e.message, "command text is too long");
  EXPECT_EQ(e.offset, 4u << 20);
}

TEST(Parse, ThreadsParseIndependently) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so nothing reallocates and each thread writes only its own
  // element. Neighbouring vector<bool> bits could share a byte and race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i) {
        auto tree = parse("cat <<EOF | grep x && echo $(ls " + std::to_string(i) + ")\nb\nEOF");
        // The four are cat, grep, echo and the ls inside echo's substitution.
        if (tree && tree->simple_commands().size() == 4) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ok[t], 200);
}

}  // namespace
}  // namespace kestrove_core::shell
