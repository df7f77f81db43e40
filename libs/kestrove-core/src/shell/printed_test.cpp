// Text fed to a shell on its standard input is parsed as the commands the shell runs.
#include "shell/printed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

using Argvs = std::vector<std::vector<std::string>>;

// The two lists run in parallel: the same index in both belongs to the same simple command.
struct Read {
  Argvs commands;
  std::vector<std::vector<std::string>> wrappers;
};

Read read(const CommandTree& tree) {
  Read out;
  for (const SimpleCommand* c : tree.simple_commands()) {
    out.commands.push_back(c->argv());
    out.wrappers.push_back(c->wrappers);
  }
  return out;
}

// A shell whose input is known disappears from the expected commands and the commands of its
// script take its place. When the text cannot be known, the shell stays as a command of its own
// and eval_dynamic is set. A shell that ignores the fed text also stays, but without the flag.
TEST(FedScripts, ShellsRunTheTextTheyRead) {
  struct Row {
    const char* name;
    std::string text;
    Argvs commands;
    // Rows that leave this out also check that the flag stays clear.
    bool eval_dynamic = false;
  };
  const std::vector<Row> rows = {
      {"here-string", "sh <<< 'rm -rf ~'", {{"rm", "-rf", "~"}}},
      {"here-string with -s", "zsh -s <<< 'rm -rf ~; ls'", {{"rm", "-rf", "~"}, {"ls"}}},
      {"behind sudo", "sudo bash <<< 'rm -rf /'", {{"rm", "-rf", "/"}}},
      {"echo into a shell", "echo 'rm -rf ~' | sh", {{"echo", "rm -rf ~"}, {"rm", "-rf", "~"}}},
      {"echo -n and words",
       "echo -n rm -rf ~ | bash",
       {{"echo", "-n", "rm", "-rf", "~"}, {"rm", "-rf", "~"}}},
      {"printf with its format",
       "printf '%s %s\\n' 'rm -rf' '~' | bash",
       {{"printf", "%s %s\\n", "rm -rf", "~"}, {"rm", "-rf", "~"}}},
      {"printf format used again",
       "printf '%s\\n' 'cd /' 'rm -rf x' | sh",
       {{"printf", "%s\\n", "cd /", "rm -rf x"}, {"cd", "/"}, {"rm", "-rf", "x"}}},
      {"cat of a here-document", "cat <<'EOF' | sh\nrm -rf ~\nEOF", {{"cat"}, {"rm", "-rf", "~"}}},
      {"cat of a here-string", "cat <<< 'rm -rf ~' | sh", {{"cat"}, {"rm", "-rf", "~"}}},
      // The shell's own script wins over what it is fed.
      {"a script file", "echo 'rm -rf ~' | sh x.sh", {{"echo", "rm -rf ~"}, {"sh", "x.sh"}}},
      {"a script file after --", "bash -- x.sh <<< 'rm -rf ~'", {{"bash", "--", "x.sh"}}},
      {"a -c string", "echo 'rm -rf ~' | sh -c ls", {{"echo", "rm -rf ~"}, {"ls"}}},
      {"its own standard input", "echo 'rm -rf ~' | sh < x.sh", {{"echo", "rm -rf ~"}, {"sh"}}},
      {"not a shell", "echo hi | cat", {{"echo", "hi"}, {"cat"}}},
      {"xargs makes arguments", "echo x | xargs sh", {{"echo", "x"}, {"sh", "x"}}},
      // Text that cannot be known from the words is a hidden command.
      {"an expansion", "echo \"$X\" | sh", {{"echo", "$X"}, {"sh"}}, true},
      {"echo escapes", "echo 'rm\\x20-rf ~' | sh", {{"echo", "rm\\x20-rf ~"}, {"sh"}}, true},
      {"a printf width", "printf '%5s' x | sh", {{"printf", "%5s", "x"}, {"sh"}}, true},
      {"an expanding here-document", "cat <<EOF | sh\nrm -rf $D\nEOF", {{"cat"}, {"sh"}}, true},
      {"a dynamic here-string", "bash <<< \"$X\"", {{"bash"}}, true},
  };
  for (const Row& row : rows) {
    auto tree = parse(row.text);
    // The error is read only when parsing failed, because the streamed message is evaluated only
    // then; the assertion also guards the dereferences below.
    ASSERT_TRUE(tree) << row.name << ": " << tree.error().to_string();
    EXPECT_EQ(read(*tree).commands, row.commands) << row.name;
    EXPECT_EQ(tree->flags.eval_dynamic, row.eval_dynamic) << row.name;
  }

  // The commands carry the shell as a wrapper.
  auto tree = parse("sudo sh <<< 'rm -rf ~'");
  ASSERT_TRUE(tree);
  // Wrappers are listed from the outside in, so sudo comes before the shell it starts.
  EXPECT_EQ(read(*tree).wrappers, (std::vector<std::vector<std::string>>{{"sudo", "sh"}}));
  // A here-string inside a fed script is read in turn, one nesting level deeper.
  auto two = parse("echo \"sh <<< 'rm -rf ~'\" | bash");
  ASSERT_TRUE(two) << two.error().to_string();
  // The echo command comes first in the tree, so the rm from the innermost script is the last
  // entry.
  EXPECT_EQ(read(*two).wrappers.back(), (std::vector<std::string>{"bash", "sh"}));
}

// Calls printed_text directly and tells its three outcomes apart: known text, a printing command
// whose text is unknown, and nothing for a command that is not followed.
TEST(FedScripts, PrintedText) {
  struct Row {
    const char* text;
    std::optional<printed::Printed> want;
  };
  // The two blanks in "echo a  b" only separate words, so one blank is printed. In -nx the x is no
  // option letter, so the word is printed and the newline kept. The format '%d|' runs once for
  // each of 1 and 2, while 'x%sy' without an argument fills in empty text. Octal 101 is 64 + 1 =
  // 65, the letter A. The row with zero bytes gives its length, 4, because a plain C string would
  // end at the first one.
  const std::vector<Row> rows = {
      {"echo a  b", printed::Printed{true, "a b\n"}},
      {"echo -nE a", printed::Printed{true, "a"}},
      {"echo -nx a", printed::Printed{true, "-nx a\n"}},
      {"printf 'x%sy'", printed::Printed{true, "xy"}},
      {"printf '%d|' 1 2", printed::Printed{true, "1|2|"}},
      {"printf '%c%%' abc", printed::Printed{true, "a%"}},
      {"printf -- '%b' 'a b'", printed::Printed{true, "a b"}},
      {"printf '\\101'", printed::Printed{true, "A"}},
      {"printf '%s\\0' a b", printed::Printed{true, std::string("a\0b\0", 4)}},
      {"printf '\\x41'", printed::Printed{false, ""}},
      {"printf '%d' x", printed::Printed{false, ""}},
      {"printf -v v x", std::nullopt},
      {"cat f", std::nullopt},
      {"cat", std::nullopt},
      {"ls", std::nullopt},
  };
  for (const Row& row : rows) {
    auto tree = parse(row.text);
    ASSERT_TRUE(tree) << row.text;
    const auto got = printed::printed_text(*tree->simple_commands().front());
    // Presence is compared before the contents, so past the next line both optionals hold a value
    // and can be dereferenced.
    ASSERT_EQ(got.has_value(), row.want.has_value()) << row.text;
    if (!got) continue;
    EXPECT_EQ(got->known, row.want->known) << row.text;
    // Unknown results carry empty text, which is why their rows expect "".
    EXPECT_EQ(got->text, row.want->text) << row.text;
  }
}

}  // namespace
}  // namespace kestrove_core::shell
