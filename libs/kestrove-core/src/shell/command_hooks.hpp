#pragma once
// Command hooks: the options, settings, script commands and environment variables through
// which a program runs other text (git's aliases and ssh command, an editor's `!cmd`, sed's
// `e`, tar's --to-command, EDITOR, BASH_ENV, …), and the files such script commands read or
// write. Lowering judges each as the command it holds, beside the program that runs it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::hooks {

struct Hook {
  enum class Kind {
    Shell,    // `text` is shell text that runs
    Read,     // the program reads the file `text`
    Write,    // the program writes the file `text`
    Source,   // a shell reads the file `text` as its script
    Unknown,  // the program runs code that cannot be known here (sed's bare `e`)
  };
  Kind kind = Kind::Shell;
  std::string text;
  bool dynamic = false;  // the text holds expansions whose value is not known here
  bool operator==(const Hook&) const = default;
};

// The hooks of `command`'s program, from its options and operands. Cheap for programs that
// have none.
void program_hooks(const SimpleCommand& command, std::vector<Hook>& out);

// The hooks of the script `command`'s program reads on its standard input, when a
// here-document or here-string gives it (ed, ex, gdb, sqlite3, make -f -).
void stdin_hooks(const SimpleCommand& command, std::vector<Hook>& out);

// The hooks of the assignments `env` that `command` runs with (EDITOR, GIT_SSH_COMMAND, git
// settings given through GIT_CONFIG_*, BASH_ENV reading the command's own standard input, …).
void env_hooks(const SimpleCommand& command, std::span<const EnvAssign> env,
               std::vector<Hook>& out);

// The readers of each program's own script language, each adding to `out`.
// One git setting: an alias, a program to run, a filter or driver, a hooks folder.
void git_setting(std::string_view key, std::string_view value, bool dynamic,
                 std::vector<Hook>& out);
// Ex commands as vim, ex and view run them from -c or an ex-mode script.
void ex_script(std::string_view text, bool dynamic, std::vector<Hook>& out);
// An ed script.
void ed_script(std::string_view text, bool dynamic, std::vector<Hook>& out);
// gdb commands.
void gdb_script(std::string_view text, bool dynamic, std::vector<Hook>& out);
// sqlite3's dot commands among SQL lines.
void sqlite_script(std::string_view text, bool dynamic, std::vector<Hook>& out);
// A makefile's recipes and $(shell …) calls.
void makefile(std::string_view text, bool dynamic, std::vector<Hook>& out);
// A GNU sed script's e, r, R, w and W commands and the e and w flags of s.
void sed_script(std::string_view text, bool dynamic, std::vector<Hook>& out);
// An ssh option (`Key=Value` or `Key Value`) given with -o; `local_allowed` says whether
// PermitLocalCommand is on.
void ssh_option(std::string_view option, bool dynamic, bool local_allowed, std::vector<Hook>& out);

}  // namespace kestrove_core::shell::hooks
