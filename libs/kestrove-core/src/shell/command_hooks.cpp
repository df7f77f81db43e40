// Which options, operands, settings and environment variables of a program hold a command it
// runs or a script it reads; the script languages themselves are read in script_hooks.cpp.
#include "shell/command_hooks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/printed.hpp"

namespace kestrove_core::shell::hooks {

namespace {

using Kind = Hook::Kind;

// Works on a copy, so callers can compare keys without regard to case and still pass on the value
// as written. The cast to unsigned char is needed because std::tolower is undefined for negative
// char values.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Empty text is dropped here, so callers pass values on unchecked: "--rsh=" or a lone "!" adds
// nothing. Unknown is the exception, because it carries no text to begin with.
void add_hook(std::vector<Hook>& out, Kind kind, std::string_view text, bool dynamic) {
  if (kind != Kind::Unknown && text.empty()) return;
  out.push_back(Hook{kind, std::string(text), dynamic});
}

// The value of a long option `name` (without dashes) at args[i], written "--name=V" or
// "--name V" (`i` then moves onto V); gdb and sqlite3 also accept one dash.
std::optional<Word> long_value(const std::vector<Word>& args, std::size_t& i, std::string_view name,
                               bool one_dash = false) {
  std::string_view t = args[i].text;
  if (t.starts_with("--")) {
    t.remove_prefix(2);
  } else if (one_dash && t.starts_with("-")) {
    t.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  // The name has to match whole. For name "file", the word "--filename=x" leaves "name=x", which
  // is neither empty nor starts with "=", so the result is nullopt.
  if (!t.starts_with(name)) return std::nullopt;
  t.remove_prefix(name.size());
  // Only the text is cut down to the value; raw and dynamic still describe the whole option word.
  if (t.starts_with("=")) return Word{std::string(t.substr(1)), args[i].raw, args[i].dynamic};
  if (!t.empty() || i + 1 >= args.size()) return std::nullopt;
  // This is the one place where `i` moves. A failed call leaves it alone, so callers can try
  // several names in turn on the same word.
  return args[++i];
}

// The value of a short option `letter` in the option word args[i] ("-xV", "-abx V"), when the
// letters before it are flags (none of `valued`); `i` moves onto a separate value.
std::optional<Word> short_value(const std::vector<Word>& args, std::size_t& i, char letter,
                                std::string_view valued) {
  const std::string_view t = args[i].text;
  // A lone "-" and words starting with "--" are not short options.
  if (t.size() < 2 || t.front() != '-' || t[1] == '-') return std::nullopt;
  for (std::size_t k = 1; k < t.size(); ++k) {
    // The wanted letter is tested before `valued`. With letter 'e' and valued "fl", "-ne" takes
    // the next word and "-nep" yields "p", while "-fe" stops at f, because there the e is f's
    // value.
    if (t[k] == letter) {
      if (k + 1 < t.size()) return Word{std::string(t.substr(k + 1)), args[i].raw, args[i].dynamic};
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    }
    if (valued.find(t[k]) != std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

// A script read on standard input: its commands, or an unknown when the shell expands it.
template <typename Reader>
void stdin_script(const SimpleCommand& c, Reader&& read, std::vector<Hook>& out) {
  // No value means no standard input text was found for the command, and then nothing is added.
  // That differs from text that is there but not known, which becomes an Unknown hook.
  const std::optional<printed::Printed> in = printed::stdin_text(c);
  if (!in) return;
  if (!in->known) return add_hook(out, Kind::Unknown, {}, true);
  read(in->text, false, out);
}

// Whether vim reads ex commands, its standard input among them (ex, -e, -E, -es).
bool ex_mode(const SimpleCommand& c) {
  if (c.program.text == "ex") return true;
  // A bundle counts wherever the letter stands in it, so "-Re" is ex mode as well. Words with two
  // dashes are left out, since long names often contain an e.
  return std::any_of(c.args.begin(), c.args.end(), [](const Word& a) {
    return a.text.size() >= 2 && a.text.front() == '-' && a.text[1] != '-' &&
           a.text.find_first_of("eE") != std::string::npos;
  });
}

void vim(const SimpleCommand& c, std::vector<Hook>& out) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const Word& a = c.args[i];
    const std::string_view t = a.text;
    if (t == "--") break;
    if (t == "--cmd" && i + 1 < c.args.size()) {
      ++i;
      // The index has already moved onto the value, so the loop does not look at that word again
      // as an option or a "+" command.
      ex_script(c.args[i].text, c.args[i].dynamic, out);
    } else if (t.starts_with("+") && t.size() > 1 &&
               !std::all_of(t.begin() + 1, t.end(),
                            [](char ch) { return ch >= '0' && ch <= '9'; })) {
      // "+42" only names a line and a bare "+" holds no command, so both are passed over; "+!id"
      // gives the script "!id".
      ex_script(t.substr(1), a.dynamic, out);
    } else if (t.size() >= 2 && t.front() == '-' && t[1] != '-') {
      // Looking at the last letter covers bundles: in "-Rc" the c takes the next word as its ex
      // command.
      if (t.back() == 'c' && i + 1 < c.args.size()) {
        ++i;
        ex_script(c.args[i].text, c.args[i].dynamic, out);
      }
    }
  }
}

void ed(const SimpleCommand& c, std::vector<Hook>& out) {
  // A file operand written "!command" is that command's output.
  for (const Word& a : c.args) {
    if (a.text.starts_with("!"))
      add_hook(out, Kind::Shell, std::string_view(a.text).substr(1), a.dynamic);
  }
}

// Both "-ex V" and "--ex=V" are accepted, as one_dash is set. The names cannot be mistaken for one
// another, because long_value wants a full match, so their order is free. The break after a hit
// matters: `i` may have moved onto the value, which must not be tried against the remaining names.
void gdb(const SimpleCommand& c, std::vector<Hook>& out) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i].text == "--args") return;  // the rest is the program to debug
    for (std::string_view name : {"ex", "iex", "eval-command", "init-eval-command"}) {
      if (auto v = long_value(c.args, i, name, true)) {
        gdb_script(v->text, v->dynamic, out);
        break;
      }
    }
  }
}

void sqlite(const SimpleCommand& c, std::vector<Hook>& out) {
  // Options whose next word is a value. Left out of this list, an option's value would be taken
  // for the database and the real database name for a script.
  static constexpr std::array<std::string_view, 9> kValued = {
      "init", "separator", "newline", "nullvalue", "vfs", "maxsize", "mmap", "escape", "cmd"};
  bool database = false;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const Word& a = c.args[i];
    // Tried before the other checks so that the value of -cmd is read as a script on either side
    // of the database name.
    if (auto v = long_value(c.args, i, "cmd", true)) {
      sqlite_script(v->text, v->dynamic, out);
      continue;
    }
    // Options are skipped only until the database has been seen. For "-init f db '.shell id'",
    // "-init" skips f, db becomes the database, and ".shell id" is read as a script.
    if (a.text.starts_with("-") && !database) {
      const std::string_view name =
          std::string_view(a.text).substr(a.text.starts_with("--") ? 2 : 1);
      if (std::find(kValued.begin(), kValued.end(), name) != kValued.end()) ++i;
      continue;
    }
    if (!database) {
      database = true;
      continue;
    }
    sqlite_script(a.text, a.dynamic, out);
  }
}

// Both spellings end in the makefile reader, as the text is makefile source and not shell text.
// The letters given to short_value keep "-fE" from counting as -E, since E is the file name there.
void make(const SimpleCommand& c, std::vector<Hook>& out) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    std::optional<Word> text = long_value(c.args, i, "eval");
    if (!text) text = short_value(c.args, i, 'E', "CfIjlWo");
    if (text) makefile(text->text, text->dynamic, out);
  }
}

// Whether make reads a makefile on its standard input (-f -).
bool make_reads_stdin(const SimpleCommand& c) {
  // Each failed attempt leaves `i` in place, so the three spellings can be tried in a row. "-f-",
  // "-kf -" and "--file=-" all match; in "-kf -" the k is passed as a flag and f takes the next
  // word.
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    std::optional<Word> file = long_value(c.args, i, "file");
    if (!file) file = long_value(c.args, i, "makefile");
    if (!file) file = short_value(c.args, i, 'f', "CEIjlWo");
    if (file && (file->text == "-" || file->text == "/dev/stdin")) return true;
  }
  return false;
}

// The first operand is a script only when no option has given one, which is known only after the
// scan. So operands are collected on the way and the choice is made at the end: in "sed -n 'e id'
// x" the script is "e id", but in "sed -e p x" the x is an input file.
void sed(const SimpleCommand& c, std::vector<Hook>& out) {
  bool scripts = false;
  std::vector<const Word*> texts;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t == "--sandbox") return;  // e, r and w are refused
    if (t == "--") break;
    if (auto v = long_value(c.args, i, "expression")) {
      scripts = true;
      sed_script(v->text, v->dynamic, out);
    } else if (auto v = short_value(c.args, i, 'e', "fl")) {
      scripts = true;
      sed_script(v->text, v->dynamic, out);
    } else if (long_value(c.args, i, "file") || short_value(c.args, i, 'f', "el")) {
      // A script file is not opened here, but it still means that the first operand is an input
      // file. The calls in the condition also step `i` over the file name; the empty branch that
      // follows does the same for the line length.
      scripts = true;
    } else if (long_value(c.args, i, "line-length") || short_value(c.args, i, 'l', "ef")) {
    } else if (!t.starts_with("-") || t == "-") {
      // The pointers stay valid because c.args is not changed while they are held.
      texts.push_back(&c.args[i]);
    }
  }
  if (!scripts && !texts.empty()) sed_script(texts.front()->text, texts.front()->dynamic, out);
}

void tar(const SimpleCommand& c, std::vector<Hook>& out) {
  static constexpr std::string_view kValued = "bCfFgHIKLNTVX";
  const std::vector<Word>& args = c.args;
  const auto value = [&](char letter, const Word& w) {
    if (letter == 'I' || letter == 'F') add_hook(out, Kind::Shell, w.text, w.dynamic);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (t == "--") break;
    if (t.starts_with("--")) {
      for (std::string_view name : {"to-command", "use-compress-program", "rsh-command",
                                    "info-script", "new-volume-script"}) {
        if (auto v = long_value(args, i, name)) {
          add_hook(out, Kind::Shell, v->text, v->dynamic);
          break;
        }
      }
      if (auto v = long_value(args, i, "checkpoint-action")) {
        // The checkpoint action has other forms that run no command, so only "exec=" counts;
        // substr(5) cuts off that prefix and leaves the command.
        if (v->text.starts_with("exec=")) {
          add_hook(out, Kind::Shell, std::string_view(v->text).substr(5), v->dynamic);
        }
      }
    } else if (t.size() >= 2 && t.front() == '-') {
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (kValued.find(t[k]) == std::string_view::npos) continue;
        if (k + 1 < t.size()) {
          value(t[k], Word{std::string(t.substr(k + 1)), args[i].raw, args[i].dynamic});
        } else if (i + 1 < args.size()) {
          value(t[k], args[++i]);
        }
        // Whatever followed the letter was its value, so reading on would take characters of that
        // value for options.
        break;
      }
    } else if (i == 0) {
      // An old-style bundle ("xIf zstd x.tar"): each letter that takes a value takes the
      // next argument in turn.
      std::size_t next = 1;
      for (char letter : t) {
        if (kValued.find(letter) == std::string_view::npos || next >= args.size()) continue;
        value(letter, args[next++]);
      }
      // One less than `next`, because the loop's own increment follows: after the example above,
      // `i` becomes 2 and the scan goes on at 3.
      i = next - 1;
    }
  }
}

void rsync(const SimpleCommand& c, std::vector<Hook>& out) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i].text == "--") break;
    std::optional<Word> v = long_value(c.args, i, "rsh");
    // In "-avze 'ssh -p 22'" the letters a, v and z are flags, so e takes the next word. In "-Me"
    // the e belongs to the value of M and no hook results.
    if (!v) v = short_value(c.args, i, 'e', "BfMT");
    if (v) add_hook(out, Kind::Shell, v->text, v->dynamic);
  }
}

void ssh(const SimpleCommand& c, std::vector<Hook>& out) {
  // Letters of ssh, scp and sftp that take a value; ssh's own words end at the host.
  static constexpr std::string_view kValued = "BbcDEeFIiJLlmOoPpQRSWw";
  const bool is_ssh = c.program.text == "ssh";
  // The -o options are held back until the scan is over, because LocalCommand counts only if
  // PermitLocalCommand is on, and that may be given after it.
  std::vector<Word> options;
  bool local_allowed = false;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t == "--") break;
    if (t.size() < 2 || t.front() != '-') {
      // For ssh, what follows the host runs on the other machine and must not be read as options.
      // scp and sftp have no such end, so their operands are stepped over and the scan goes on.
      if (is_ssh) break;
      continue;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (kValued.find(t[k]) == std::string_view::npos) continue;
      // Stays empty when the letter ends the last word. That is harmless further on: add_hook
      // drops empty text, and ssh_option returns when it finds no separator.
      Word v;
      if (k + 1 < t.size()) {
        v = Word{std::string(t.substr(k + 1)), c.args[i].raw, c.args[i].dynamic};
      } else if (i + 1 < c.args.size()) {
        // `i` moves on but `t` still views the option word, so t[k] below remains the letter that
        // took this value.
        v = c.args[++i];
      }
      if (t[k] == 'o') {
        const std::string key = lower_ascii(v.text.substr(0, v.text.find_first_of("= \t")));
        if (key == "permitlocalcommand") {
          local_allowed = lower_ascii(v.text).find("yes") != std::string::npos;
        }
        options.push_back(std::move(v));
      } else if (!is_ssh && (t[k] == 'S' || t[k] == 'D')) {
        // scp's and sftp's ssh program; sftp's local server program.
        add_hook(out, Kind::Shell, v.text, v.dynamic);
      }
      break;
    }
  }
  for (const Word& o : options) ssh_option(o.text, o.dynamic, local_allowed, out);
}

// A file a shell reads as its script, given to BASH_ENV or ENV: standard input's own text when
// it names that.
void shell_startup(const SimpleCommand& c, const Word& value, std::vector<Hook>& out) {
  // These names all stand for the shell's own standard input, so the script may be in the command
  // itself, as a here-document for example.
  if (one_of(value.text, {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})) {
    const std::optional<printed::Printed> in = printed::stdin_text(c);
    // Here a missing text is Unknown too, unlike in stdin_script: the shell has been told to read
    // its input as a script, and what arrives there cannot be seen.
    if (!in || !in->known) return add_hook(out, Kind::Unknown, {}, true);
    return add_hook(out, Kind::Shell, in->text, false);
  }
  add_hook(out, Kind::Source, value.text, value.dynamic);
}

// GIT_CONFIG_PARAMETERS: settings written 'key=value' or 'key'='value', blank-separated.
void git_parameters(std::string_view s, bool dynamic, std::vector<Hook>& out) {
  std::vector<std::string> parts;  // alternating: text, and whether "=" followed
  std::size_t i = 0;
  // Reads one quoted piece at `i` and moves `i` past its closing quote. It returns nullopt when
  // there is no opening quote or the text ends before the closing one. 'a'\''b' reads as a'b.
  const auto quoted = [&]() -> std::optional<std::string> {
    if (i >= s.size() || s[i] != '\'') return std::nullopt;
    std::string text;
    for (++i; i < s.size();) {
      if (s[i] != '\'') {
        text += s[i++];
        continue;
      }
      // '\'' is an escaped quote inside.
      if (s.substr(i, 4) == "'\\''") {
        text += '\'';
        i += 4;
        continue;
      }
      ++i;
      return text;
    }
    return std::nullopt;
  };
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::optional<std::string> key = quoted();
    // Anything that is not a quoted piece ends the reading; settings already found stay in `out`.
    // This also guarantees that the loop ends, since each further round has moved `i` forward.
    if (!key) return;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      // An unreadable value turns into an empty one, which git_setting ignores.
      value = quoted().value_or("");
    } else {
      const std::size_t eq = key->find('=');
      if (eq == std::string::npos) continue;
      // 'alias.x=!id' splits into key "alias.x" and value "!id". The value has to be copied out
      // first, because the resize that follows cuts it off the key. Splitting at the first "="
      // keeps later ones in the value.
      value = key->substr(eq + 1);
      key->resize(eq);
    }
    git_setting(*key, value, dynamic, out);
  }
}

void git(const SimpleCommand& c, std::vector<Hook>& out) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    // Only git's global options are of interest, and they stand before the subcommand. A -c after
    // it belongs to the subcommand and means something else.
    if (t.size() < 2 || t.front() != '-') return;  // the subcommand
    if (t == "-c" && i + 1 < c.args.size()) {
      const Word& kv = c.args[++i];
      // Without "=", substr(0, npos) gives the whole word as the key, and the value is empty, so
      // git_setting adds nothing.
      const std::size_t eq = kv.text.find('=');
      git_setting(
          std::string_view(kv.text).substr(0, eq),
          eq == std::string::npos ? std::string_view() : std::string_view(kv.text).substr(eq + 1),
          kv.dynamic, out);
    } else if (auto v = long_value(c.args, i, "config-env")) {
      // The value comes from a variable of the agent's environment, unknown here.
      const std::size_t eq = v->text.find('=');
      // "--config-env=core.pager=P" becomes the setting core.pager with the value "$P". It is
      // marked dynamic, as only the variable's name is known.
      git_setting(std::string_view(v->text).substr(0, eq), "$" + v->text.substr(eq + 1), true, out);
    } else if (one_of(t, {"-C", "--git-dir", "--work-tree", "--namespace", "--super-prefix"})) {
      // The value has to be skipped, or "-C dir" would make "dir" look like the subcommand and end
      // the scan before a later -c.
      ++i;
    }
  }
}

// Ignores case, and counts an empty value as a boolean.
bool is_bool(std::string_view v) {
  const std::string l = lower_ascii(v);
  return one_of(l, {"", "true", "false", "yes", "no", "on", "off", "1", "0"});
}

}  // namespace

void ssh_option(std::string_view option, bool dynamic, bool local_allowed, std::vector<Hook>& out) {
  const std::size_t sep = option.find_first_of("= \t");
  if (sep == std::string_view::npos) return;
  const std::string key = lower_ascii(option.substr(0, sep));
  std::string_view value = option.substr(sep);
  // Strips any mix of separators, so "ProxyCommand=nc" and "ProxyCommand = nc" both leave "nc".
  while (!value.empty() &&
         (value.front() == '=' || value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  // "none" switches such an option off, so there is no program to report.
  if (lower_ascii(value) == "none") return;
  if (key == "proxycommand" || key == "knownhostscommand" ||
      (key == "localcommand" && local_allowed)) {
    return add_hook(out, Kind::Shell, value, dynamic);
  }
  if (key == "match") {
    // Match … exec "command" …: the command runs to test the condition.
    const std::size_t at = lower_ascii(value).find("exec");
    if (at == std::string_view::npos) return;
    std::string_view rest = value.substr(at + 4);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with("\"")) {
      const std::size_t close = rest.find('"', 1);
      return add_hook(out, Kind::Shell,
                      rest.substr(1, close == std::string_view::npos ? close : close - 1), dynamic);
    }
    add_hook(out, Kind::Shell, rest.substr(0, rest.find_first_of(" \t")), dynamic);
  }
}

void git_setting(std::string_view key, std::string_view value, bool dynamic,
                 std::vector<Hook>& out) {
  // The section ends at the first dot and the name starts after the last, so a subsection may
  // contain dots itself: diff.a.b.textconv has section "diff" and name "textconv". Section and
  // name are lowered, since git ignores case there, which is why the table below is in lower case.
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos || value.empty()) return;
  const std::string section = lower_ascii(key.substr(0, first));
  const std::string name = lower_ascii(key.substr(last + 1));
  const bool sub = first != last;  // a subsection such as the driver's name
  if (section == "alias") {
    // "!text" is shell text; anything else is more git words.
    if (value.starts_with("!")) return add_hook(out, Kind::Shell, value.substr(1), dynamic);
    // The prefix makes the text a full command line: alias.co=checkout gives "git checkout".
    return add_hook(out, Kind::Shell, "git " + std::string(value), dynamic);
  }
  if (section == "core" && name == "hookspath") {
    // Whatever hooks that folder holds run; /dev/null turns them off.
    if (value != "/dev/null") add_hook(out, Kind::Unknown, {}, dynamic);
    return;
  }
  if (section == "credential" && name == "helper") {
    // "!text" is shell text, a path a program; a bare name is one of git's own helpers.
    if (value.starts_with("!")) return add_hook(out, Kind::Shell, value.substr(1), dynamic);
    // A bare name such as "store" adds nothing.
    if (value.find('/') != std::string_view::npos) add_hook(out, Kind::Shell, value, dynamic);
    return;
  }
  struct Setting {
    std::string_view section;
    std::string_view name;
    int sub;  // 0: without a subsection, 1: with one, 2: either
  };
  static constexpr Setting kPrograms[] = {
      {"core", "sshcommand", 0},
      {"core", "pager", 0},
      {"core", "editor", 0},
      {"core", "fsmonitor", 0},
      {"core", "askpass", 0},
      {"core", "gitproxy", 0},
      {"sequence", "editor", 0},
      {"diff", "external", 0},
      {"diff", "command", 1},
      {"diff", "textconv", 1},
      {"merge", "driver", 1},
      {"filter", "clean", 1},
      {"filter", "smudge", 1},
      {"filter", "process", 1},
      {"gpg", "program", 2},
      {"interactive", "difffilter", 0},
      {"difftool", "cmd", 1},
      {"mergetool", "cmd", 1},
      {"difftool", "path", 1},
      {"mergetool", "path", 1},
      {"browser", "cmd", 1},
      {"browser", "path", 1},
      {"man", "cmd", 1},
      {"man", "path", 1},
      {"remote", "uploadpack", 1},
      {"remote", "receivepack", 1},
      {"sendemail", "tocmd", 2},
      {"sendemail", "cccmd", 2},
      {"sendemail", "smtpserver", 2},
      {"uploadpack", "packobjectshook", 0},
      {"pager", "", 0},
      {"web", "browser", 0},
  };
  // The first row that fits decides, and the function ends there. A row whose name is empty fits
  // any name in its section, so pager.log is found through the "pager" row. Rows with sub 0 reject
  // a key with a subsection, so core.x.pager does not count as core.pager.
  for (const Setting& s : kPrograms) {
    if (section != s.section) continue;
    if ((s.sub == 0 && sub) || (s.sub == 1 && !sub)) continue;
    if (!s.name.empty() && name != s.name) continue;
    // Settings that also take a boolean (core.fsmonitor, pager.<cmd>) start nothing then.
    if ((section == "pager" || name == "fsmonitor") && is_bool(value)) return;
    // sendemail.smtpServer and web.browser name a program only as a path.
    if ((name == "smtpserver" || name == "browser") && !value.starts_with("/")) return;
    return add_hook(out, Kind::Shell, value, dynamic);
  }
}

void program_hooks(const SimpleCommand& command, std::vector<Hook>& out) {
  const std::string_view p = command.program.text;
  // A quick way out for most programs. The bounds are the shortest and longest names handled
  // below, "ed" with 2 letters and "sqlite3" or "vimdiff" with 7, so a new name outside them needs
  // the bounds changed here and, if its input is read, in stdin_hooks.
  if (p.size() < 2 || p.size() > 7) return;
  if (p == "git") return git(command, out);
  if (one_of(p, {"vim", "vi", "nvim", "ex", "view", "vimdiff", "gvim", "rvim"})) {
    return vim(command, out);
  }
  if (p == "ed" || p == "red") return ed(command, out);
  if (p == "gdb") return gdb(command, out);
  if (p == "sqlite3") return sqlite(command, out);
  if (p == "make" || p == "gmake") return make(command, out);
  if (p == "sed" || p == "gsed") return sed(command, out);
  if (p == "tar" || p == "gtar" || p == "bsdtar") return tar(command, out);
  if (p == "rsync") return rsync(command, out);
  if (p == "ssh" || p == "scp" || p == "sftp") return ssh(command, out);
}

// Complements program_hooks, which looks at the words only. Programs missing here, such as sed or
// tar, do not take a script this way in the cases handled. The names of the vim family are listed
// in both functions and have to be kept the same.
void stdin_hooks(const SimpleCommand& command, std::vector<Hook>& out) {
  const std::string_view p = command.program.text;
  if (p.size() < 2 || p.size() > 7) return;
  if (one_of(p, {"vim", "vi", "nvim", "ex", "view", "vimdiff", "gvim", "rvim"})) {
    // Outside ex mode vim does not run its standard input as a script of ex commands, so the text
    // is left alone.
    if (ex_mode(command)) stdin_script(command, ex_script, out);
  } else if (p == "ed" || p == "red") {
    stdin_script(command, ed_script, out);
  } else if (p == "gdb") {
    stdin_script(command, gdb_script, out);
  } else if (p == "sqlite3") {
    stdin_script(command, sqlite_script, out);
  } else if ((p == "make" || p == "gmake") && make_reads_stdin(command)) {
    stdin_script(command, makefile, out);
  }
}

void env_hooks(const SimpleCommand& command, std::span<const EnvAssign> env,
               std::vector<Hook>& out) {
  // Variables whose value is a command line that a program runs.
  static constexpr std::string_view kCommands[] = {"EDITOR",
                                                   "VISUAL",
                                                   "PAGER",
                                                   "MANPAGER",
                                                   "GIT_SSH_COMMAND",
                                                   "GIT_SSH",
                                                   "GIT_PAGER",
                                                   "GIT_EDITOR",
                                                   "GIT_SEQUENCE_EDITOR",
                                                   "GIT_EXTERNAL_DIFF",
                                                   "GIT_ASKPASS",
                                                   "GIT_PROXY_COMMAND",
                                                   "SSH_ASKPASS",
                                                   "SUDO_ASKPASS",
                                                   "RSYNC_RSH",
                                                   "PROMPT_COMMAND",
                                                   "FCEDIT",
                                                   "BROWSER",
                                                   "SYSTEMD_PAGER",
                                                   "SHELL"};
  // Only whether the variable is present matters. The pairs are read after the loop because they
  // may stand before or after it in `env`.
  const EnvAssign* count = nullptr;
  for (const EnvAssign& a : env) {
    const std::string_view name = a.name;
    if (name == "BASH_ENV" || name == "ENV") {
      shell_startup(command, a.value, out);
    } else if (name == "LESSOPEN" || name == "LESSCLOSE") {
      // "|cmd %s", "||cmd %s" and "|-cmd %s" pipe; "cmd %s" names a file it makes.
      std::string_view v = a.value.text;
      while (v.starts_with("|")) v.remove_prefix(1);
      // Comes after the pipes are gone, as the dash follows them: "|-cmd %s" ends up as "cmd %s".
      if (v.starts_with("-")) v.remove_prefix(1);
      add_hook(out, Kind::Shell, v, a.value.dynamic);
    } else if (name == "GIT_CONFIG_PARAMETERS") {
      git_parameters(a.value.text, a.value.dynamic, out);
    } else if (name == "GIT_CONFIG_COUNT") {
      count = &a;
    } else if (std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands)) {
      // A shell as SHELL is what every program expects there.
      if (name == "SHELL" && one_of(normalise_program(a.value.text),
                                    {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "fish"})) {
        continue;
      }
      add_hook(out, Kind::Shell, a.value.text, a.value.dynamic);
    }
  }
  // Git looks at the numbered pairs only when the count is set, so without it they have no effect.
  if (count == nullptr) return;
  // GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n>: every pair is read, whatever the count says.
  for (const EnvAssign& k : env) {
    if (!k.name.starts_with("GIT_CONFIG_KEY_")) continue;
    // 15 is the length of "GIT_CONFIG_KEY_", so GIT_CONFIG_KEY_0 is paired with
    // GIT_CONFIG_VALUE_0. A key without a matching value adds nothing.
    const std::string value_name = "GIT_CONFIG_VALUE_" + k.name.substr(15);
    for (const EnvAssign& v : env) {
      if (v.name == value_name) {
        // One unknown half is enough to make the whole setting dynamic. If a value name is
        // assigned more than once, each assignment is read.
        git_setting(k.value.text, v.value.text, k.value.dynamic || v.value.dynamic, out);
      }
    }
  }
}

}  // namespace kestrove_core::shell::hooks
