#include "shell/guess.hpp"

#include <algorithm>
#include <array>

#include "paths/programs.hpp"
#include "shell/lower.hpp"
#include "shell/wrappers.hpp"

namespace kestrove_core::shell::guess {

namespace {

// Programs that run code in a language of their own: their words go to their script.
constexpr std::array<std::string_view, 18> kInterpreters = {
    "python", "pypy", "ipython", "node", "nodejs", "bun",     "deno",  "tsx",  "ts-node",
    "ruby",   "perl", "php",     "lua",  "luajit", "Rscript", "tclsh", "wish", "osascript"};

// Programs the rules judge by their name whatever their words name.
constexpr std::array<std::string_view, 8> kNamed = {
    "kestrove", "kill", "pkill", "killall", "systemctl", "launchctl", "security", "diskutil"};

// The shell's own builtins: their words are names, values and texts the lowering reads itself
// (mapfile -C, trap, alias), never a command handed to another program.
constexpr std::array<std::string_view, 30> kBuiltins = {
    "mapfile", "readarray", "declare", "typeset", "local",  "export",   "readonly", "let",
    "read",    "alias",     "unalias", "hash",    "trap",   "history",  "enable",   "shopt",
    "set",     "unset",     "shift",   "getopts", "ulimit", "umask",    "wait",     "jobs",
    "disown",  "complete",  "compgen", "compopt", "bind",   "caller"};

constexpr std::array<std::string_view, 8> kTextOptions = {
    "-c", "-e", "-x", "-ex", "--command", "--exec", "--execute", "--eval"};

bool one_of(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// An interpreter's name without its version: python3.12 and lua5.4 are python and lua.
bool is_interpreter(std::string_view name) {
  std::string_view family = name;
  while (family.size() > 1 &&
         ((family.back() >= '0' && family.back() <= '9') || family.back() == '.')) {
    family.remove_suffix(1);
  }
  return one_of(kInterpreters, family);
}

}  // namespace

bool known_program(std::string_view name) {
  if (name.empty()) return false;
  if (lower::is_shell(name) || is_interpreter(name) || one_of(kNamed, name) ||
      wrappers::find(name) != nullptr) {
    return true;
  }
  // Rows of programs that name no file (echo, test, date) are left out: run by another
  // program they do nothing the judge looks at.
  const paths::extract::Program* row = paths::extract::find_program(name);
  return row != nullptr && (row->operands != paths::extract::Use::None ||
                            row->special != paths::extract::Special::None || !row->options.empty());
}

bool guessed(std::string_view program) {
  return !program.empty() && paths::extract::find_program(program) == nullptr &&
         !is_interpreter(program) && !one_of(kBuiltins, program);
}

std::optional<std::size_t> command_word(std::span<const Word> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Word& w = args[i];
    if (w.dynamic || w.text.empty() || w.text.front() == '-') continue;
    if (known_program(normalise_program(w.text))) return i;
  }
  return std::nullopt;
}

std::vector<Text> command_texts(std::span<const Word> args) {
  std::vector<Text> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (t.size() < 2 || t.front() != '-') continue;
    if (t == "--") break;
    const std::size_t eq = t.starts_with("--") ? t.find('=') : std::string_view::npos;
    if (!one_of(kTextOptions, t.substr(0, eq))) continue;
    if (eq != std::string_view::npos) {
      if (!args[i].dynamic) out.push_back({i, eq + 1});
    } else if (i + 1 < args.size()) {
      if (!args[i + 1].dynamic) out.push_back({i + 1, 0});
      ++i;
    }
  }
  return out;
}

}  // namespace kestrove_core::shell::guess
