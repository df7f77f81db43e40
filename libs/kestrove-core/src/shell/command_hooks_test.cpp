/*
 * Checks, in two tables, which further commands and file accesses follow from a command's options,
 * environment and scripts. The first test sends shell text through parse() and flattens the
 * resulting tree with ran(), so that options, variables and wrappers are covered together. The
 * second calls the script readers directly on raw script text, with no shell parsing in between,
 * and compares the hooks they append. Failure messages carry the row's text or name, so a broken
 * row can be found without counting.
 */
#include "shell/command_hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell::hooks {
namespace {

using Kind = Hook::Kind;

// The commands a parsed command runs beside its own program, as "program arg …", and whether
// it runs code nobody can read here.
struct Ran {
  // Kept in the order of simple_commands(), which the comparison with a row's `want` depends on.
  std::vector<std::string> commands;
  // Taken from the tree as a whole: it says that something in the text cannot be read, not which
  // command it belongs to.
  bool unknown = false;
};

// A text that does not parse is recorded as a failure and gives an empty Ran, so the table goes on
// with its next row.
Ran ran(std::string_view text) {
  auto tree = parse(text);
  EXPECT_TRUE(tree) << text;
  if (!tree) return {};
  Ran out;
  out.unknown = tree->unknown_code;
  const std::vector<const SimpleCommand*> all = tree->simple_commands();
  for (const SimpleCommand* c : all) {
    // A command reached through another one names it in its wrappers: `nice git commit`
    // contributes "git commit", while a plain `git commit` contributes nothing.
    if (c->wrappers.empty()) continue;  // the command as written
    std::string line;
    // Words are joined without quotes, so "app -ex shell rm x" no longer shows that `shell rm x`
    // was a single argument.
    for (const std::string& w : c->argv()) line += (line.empty() ? "" : " ") + w;
    out.commands.push_back(line);
  }
  return out;
}

// Rows with an empty list check settings that start no program, such as core.fsmonitor=true or
// ProxyCommand=none: they must add no command.
TEST(CommandHooks, CommandsRunThroughOptionsAndEnvironment) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
    // A row that leaves this out also checks that its text is not reported as unreadable.
    bool unknown = false;
  };
  const Case cases[] = {
      {"git -c alias.x='!rm -rf ~' x", {"rm -rf ~"}},
      {"git -c alias.st=status st", {"git status"}},
      {"git -c user.name=x -c core.autocrlf=false status", {}},
      {"git -c core.fsmonitor=true status", {}},
      {"git -c pager.log='rm x' log", {"rm x"}},
      {"git -c gpg.ssh.program=/tmp/sign commit", {"sign"}},
      {"git --config-env=core.sshCommand=CMD fetch", {}, true},
      {"GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=user.name GIT_CONFIG_VALUE_0=x "
       "GIT_CONFIG_KEY_1=diff.external GIT_CONFIG_VALUE_1='rm y' git diff",
       {"rm y"}},
      {"GIT_CONFIG_PARAMETERS=\"'core.pager'='rm z' 'user.name=x'\" git log", {"rm z"}},
      // Judged once, though nice was unwrapped first.
      {"EDITOR=vim nice git commit", {"git commit", "vim"}},
      {"SHELL=/bin/zsh make", {}},
      {"SHELL=/tmp/x make", {"x"}},
      {"LESSOPEN='||lesspipe %s' less f", {"lesspipe %s"}},
      {"BASH_ENV=~/.env.sh bash x.sh", {". ~/.env.sh"}},
      {"BASH_ENV=/dev/stdin bash x.sh <<< 'rm a'", {"rm a"}},
      {"BASH_ENV=/dev/stdin bash x.sh", {}, true},
      {"GIT_PAGER=\"$HOME/bin/p\" git log", {"p"}},
      {"GIT_PAGER=\"$P\" git log", {}, true},
      {"ssh -o ProxyCommand=none host", {}},
      {"ssh -o LocalCommand='rm x' host", {}},    // ignored unless PermitLocalCommand is on
      {"ssh host grep -o ProxyCommand=x f", {}},  // the remote command's own words
      {"rsync -avze 'ssh -p 2' a b:c", {"ssh -p 2"}},
      {"tar -cf x.tar -I 'zstd -19' d", {"zstd -19"}},
      {"tar --checkpoint-action=dot -cf x.tar d", {}},
      // The program gdb starts gets the -ex: not gdb's own, but a program without a row given
      // shell text is judged as running it.
      {"gdb -q --args ./app -ex 'shell rm x'", {"app -ex shell rm x", "shell rm x", "rm x"}},
      {"gdb -ex 'pipe bt | grep x' ./app", {"grep x"}},
      {"vim -c 'w >> ~/o' f", {"tee -- ~/o"}},
      {"vim -c 'normal! :r secret' f", {}},
      {"ed '!ls -l'", {"ls -l"}},
      {"sqlite3 -cmd \".read '|cat k'\" db", {"cat k"}},
      {"sqlite3 db '.backup main /tmp/b.db'", {"tee -- /tmp/b.db"}},
      {"make -f Makefile test <<< 'x'", {}},
      {"sed --sandbox 'e rm x' f", {}},
      {"sed -e 's/a/b/' -e '$r extra.txt' f", {"cat -- extra.txt"}},
  };
  for (const Case& c : cases) {
    const Ran got = ran(c.text);
    EXPECT_EQ(got.commands, c.want) << c.text;
    EXPECT_EQ(got.unknown, c.unknown) << c.text;
  }
}

// Hooks are compared as whole vectors, so a row fixes the order in which a reader reports them as
// well as their kind and text.
TEST(CommandHooks, ScriptReadersFindOnlyWhatRunsOrTouchesFiles) {
  using Reader = void (*)(std::string_view, bool, std::vector<Hook>&);
  struct Case {
    const char* name;
    Reader read;
    const char* script;
    std::vector<Hook> want;
  };
  const Case cases[] = {
      {"sed labels, y and text commands hold no file",
       sed_script,
       ":a;N;$!ba;y/ab/cd/;1i\\\nw not a file\n/x/c\\\nr neither",
       {}},
      {"sed w ends the s flags", sed_script, "s|a|b|gw out.txt", {{Kind::Write, "out.txt"}}},
      {"sed escaped delimiter", sed_script, "s/\\/e/x/;2R in.txt", {{Kind::Read, "in.txt"}}},
      {"sed e flag with a back reference",
       sed_script,
       "s/\\(.*\\)/echo \\1/e",
       {{Kind::Shell, "echo \\1"}, {Kind::Unknown, ""}}},
      {"sed address with bang and braces", sed_script, "/k/!{e id\n}", {{Kind::Shell, "id"}}},
      {"ex range and abbreviations",
       ex_script,
       "1,$!sort|red|wq! out",
       {{Kind::Shell, "sort|red|wq! out"}}},
      {"ex read and write with options",
       ex_script,
       "r ++enc=utf8 in | sav out",
       {{Kind::Read, "in"}, {Kind::Write, "out"}}},
      {"ex comment", ex_script, "\" r secret", {}},
      {"ed text mode skips appended lines",
       ed_script,
       "a\n!not run\nr nor read\n.\nw out",
       {{Kind::Write, "out"}}},
      {"ed wq with a file and a global command",
       ed_script,
       "wq out\ng/x/r !date",
       {{Kind::Write, "out"}, {Kind::Shell, "date"}}},
      {"gdb shell and bang",
       gdb_script,
       "break main\nshell id\n!uname",
       {{Kind::Shell, "id"}, {Kind::Shell, "uname"}}},
      {"sqlite dot commands among SQL",
       sqlite_script,
       "select 1;\n.once '/tmp/a b'\n.system 'ls -l' x\n.import data.csv t\n.output stdout",
       {{Kind::Write, "/tmp/a b"}, {Kind::Shell, "\"ls -l\" x"}, {Kind::Read, "data.csv"}}},
      {"makefile recipes, inline recipe and $(shell)",
       makefile,
       "V := $(shell id -u)\nall: x ; echo $$HOME\nx:\n\t@-echo \\\n  done\n\t$(CC) x.c",
       {{Kind::Shell, "id -u"},
        {Kind::Shell, "echo $HOME"},
        {Kind::Shell, "echo    done"},
        {Kind::Shell, "$(CC) x.c", true}}},
  };
  for (const Case& c : cases) {
    std::vector<Hook> got;
    // Readers append to the vector they are given. Each row has a fresh one, so hooks of one
    // script cannot show up in the next.
    c.read(c.script, false, got);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kestrove_core::shell::hooks
