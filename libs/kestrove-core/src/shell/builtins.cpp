// Builtins whose effect reaches past their own words: text they keep to run later (trap,
// aliases, mapfile's callback), names they point at another program (hash -p), code they load
// (enable -f), and the arithmetic bash evaluates on text it is given, where the command
// substitution in an array subscript runs. What such text runs is judged beside the command.
#include <algorithm>

#include "shell/lower.hpp"
#include "shell/syntax.hpp"

namespace kestrove_core::shell::lower {

namespace {

// How many values of variables one arithmetic text may lead through (a value naming another
// variable whose value is evaluated in turn).
constexpr std::size_t kMaxArithmeticDepth = 8;
// How many aliases may stand in front of one another in a command word.
constexpr std::size_t kMaxAliasLayers = 16;

bool builtin_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool builtin_name_char(char c) { return builtin_name_start(c) || (c >= '0' && c <= '9'); }

// One past the ")" that closes a "$(" whose body starts at `from`, reading quotes, escapes and
// nested parentheses as the shell does; npos when it never closes.
std::size_t closing_paren(std::string_view t, std::size_t from) {
  int depth = 1;
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\\') {
      ++i;
    } else if (c == '\'') {
      i = t.find('\'', i + 1);
      if (i == std::string_view::npos) return i;
    } else if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
      if (i >= t.size()) return std::string_view::npos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The index of the backquote that closes one opened just before `from`, or npos.
std::size_t closing_backquote(std::string_view t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '`') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_option_word(const Word& w) { return w.text.size() >= 2 && w.text.front() == '-'; }

// The name part of a declaration's NAME[SUBSCRIPT]=VALUE word (up to the "=" after the
// subscript), and the value after it, if any.
std::pair<std::string_view, std::optional<std::string_view>> declared(std::string_view t) {
  std::size_t eq = t.find('=');
  if (const std::size_t open = t.find('['); open < eq) {
    const std::size_t close = t.find(']', open);
    eq = close == std::string_view::npos ? close : t.find('=', close);
  }
  if (eq == std::string_view::npos) return {t, std::nullopt};
  std::string_view name = t.substr(0, eq);
  if (name.ends_with('+')) name.remove_suffix(1);
  return {name, t.substr(eq + 1)};
}

}  // namespace

Result<Node> Lower::run_text(std::string_view text, std::string_view name) {
  return nested(SimpleCommand{}, text, name);
}

Result<void> Lower::arithmetic_commands(std::string_view t, bool parsed, std::vector<Node>& out,
                                        std::size_t depth) {
  if (depth > kMaxArithmeticDepth) {
    flags_.eval_dynamic = true;
    unknown_code_ = true;
    return {};
  }
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '(') {
      const std::size_t end = closing_paren(t, i + 2);
      if (end == std::string_view::npos) {
        // Where the substitution ends cannot be told: what it runs is not known.
        if (!parsed) unknown_code_ = true;
        return {};
      }
      const std::string_view body = t.substr(i + 2, end - 1 - (i + 2));
      if (body.starts_with('(')) {
        KESTROVE_TRY_VOID(arithmetic_commands(body, parsed, out, depth));
      } else if (!parsed) {
        KESTROVE_TRY(node, run_text(body, "$("));
        out.push_back(std::move(node));
      }
      i = end;
    } else if (c == '`') {
      const std::size_t end = closing_backquote(t, i + 1);
      if (end == std::string_view::npos) {
        if (!parsed) unknown_code_ = true;
        return {};
      }
      if (!parsed) {
        KESTROVE_TRY(node, run_text(t.substr(i + 1, end - i - 1), "`"));
        out.push_back(std::move(node));
      }
      i = end + 1;
    } else if (builtin_name_start(c) && (i == 0 || !builtin_name_char(t[i - 1]))) {
      std::size_t end = i + 1;
      while (end < t.size() && builtin_name_char(t[end])) ++end;
      // A name in arithmetic stands for its variable's value, itself evaluated as arithmetic.
      const auto it = variables_.find(t.substr(i, end - i));
      if (it != variables_.end() && !context_values_.contains(it->first) &&
          it->second.find_first_not_of("0123456789 ") != std::string::npos) {
        KESTROVE_TRY_VOID(arithmetic_commands(it->second, false, out, depth + 1));
      }
      i = end;
    } else {
      ++i;
    }
  }
  return {};
}

Result<void> Lower::arithmetic_names(const SimpleCommand& command, std::vector<Node>& out) {
  const std::string_view program = command.program.text;
  const std::vector<Word>& args = command.args;
  const auto scan = [&](std::string_view text) { return arithmetic_commands(text, false, out); };
  const auto scan_name = [&](std::string_view text) -> Result<void> {
    if (text.find('[') == std::string_view::npos) return {};
    return scan(text);
  };
  if (program == "let") {
    for (const Word& w : args) KESTROVE_TRY_VOID(scan(w.text));
    return {};
  }
  if (program == "test" || program == "printf") {
    // test -v NAME, printf -v NAME: the name's subscript is evaluated.
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view t = args[i].text;
      if (t == "--" && program == "printf") break;
      if (t == "-v" && i + 1 < args.size()) KESTROVE_TRY_VOID(scan_name(args[i + 1].text));
      if (program == "printf" && t.size() > 2 && t.starts_with("-v")) {
        KESTROVE_TRY_VOID(scan_name(t.substr(2)));
      }
      if (program == "printf" && !is_option_word(args[i])) break;
    }
    return {};
  }
  const bool read = program == "read";
  const bool mapfile = program == "mapfile" || program == "readarray";
  if (read || mapfile || program == "unset") {
    // Options that take a value; read -a and mapfile's operand name arrays.
    const std::string_view valued = read ? "adinNptu" : mapfile ? "dnOsuCc" : "";
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view t = args[i].text;
      if (options && t == "--") {
        options = false;
        continue;
      }
      if (!options || !is_option_word(args[i])) {
        KESTROVE_TRY_VOID(scan_name(t));
        continue;
      }
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (valued.find(t[k]) == std::string_view::npos) continue;
        std::string_view value = t.substr(k + 1);
        if (value.empty() && i + 1 < args.size()) value = args[++i].text;
        if (t[k] == 'a') KESTROVE_TRY_VOID(scan_name(value));
        if (t[k] == 'C') {
          // mapfile's callback is shell text run for every so many lines.
          if (args[i].dynamic) {
            flags_.eval_dynamic = true;
            unknown_code_ = true;
          } else {
            KESTROVE_TRY(node, run_text(value, program));
            out.push_back(std::move(node));
          }
        }
        break;
      }
    }
    return {};
  }
  if (program == "declare" || program == "typeset" || program == "local" || program == "export" ||
      program == "readonly") {
    // With -i every value is arithmetic; a name with a subscript is evaluated in any case.
    bool integer = false;
    for (const Word& w : args) {
      const std::string_view t = w.text;
      if (is_option_word(w) && !t.starts_with("--")) {
        integer = integer || t.find('i') != std::string_view::npos;
        continue;
      }
      const auto [name, value] = declared(t);
      KESTROVE_TRY_VOID(scan_name(name));
      if (integer && value) KESTROVE_TRY_VOID(scan(*value));
    }
  }
  return {};
}

Result<void> Lower::builtin_effects(SimpleCommand& command, TSNode node) {
  std::vector<Node> runs;
  const Word& word = command.program;
  const std::string& program = word.text;
  const std::vector<Word>& args = command.args;
  const auto unknown = [&] {
    flags_.eval_dynamic = true;
    unknown_code_ = true;
  };
  if (!word.dynamic && !program.empty()) {
    if (!ts_node_is_null(node) && !aliases_.empty()) {
      KESTROVE_TRY_VOID(expand_alias(node, runs));
    }
    // A name hashed to a path runs that program with the command's words.
    if (const auto it = hashed_.find(program);
        it != hashed_.end() && word.raw.find('/') == std::string::npos) {
      if (!it->second) {
        unknown();
      } else {
        SimpleCommand as_hashed = command;
        as_hashed.substitutions.clear();
        set_program(as_hashed, LoweredWord{Word::literal(*it->second), {}});
        KESTROVE_TRY(hashed, unwrap_command(std::move(as_hashed)));
        runs.push_back(std::move(hashed));
      }
    }
  }
  if (program == "alias") {
    for (const Word& w : args) {
      const std::size_t eq = w.text.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::optional<std::string> value;
      if (!w.dynamic || only_context_values(w.text)) value = w.text.substr(eq + 1);
      aliases_.insert_or_assign(w.text.substr(0, eq), std::move(value));
    }
  } else if (program == "hash") {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view t = args[i].text;
      if (t == "--" || !is_option_word(args[i])) break;
      const std::size_t p = t.find('p');
      if (p == std::string_view::npos) continue;
      std::string_view path = t.substr(p + 1);
      bool dynamic = args[i].dynamic;
      if (path.empty() && i + 1 < args.size()) {
        path = args[++i].text;
        dynamic = args[i].dynamic;
      }
      if (i + 1 < args.size() && args[i + 1].text == "--") ++i;
      for (std::size_t n = i + 1; n < args.size(); ++n) {
        std::optional<std::string> target;
        if (!dynamic) target = std::string(path);
        hashed_.insert_or_assign(args[n].text, std::move(target));
      }
      break;
    }
  } else if (program == "enable") {
    // enable -f FILE NAME loads a builtin's machine code from FILE.
    for (const Word& w : args) {
      if (w.text == "--" || !is_option_word(w)) break;
      if (w.text.find('f') != std::string::npos) unknown();
    }
  } else if (program == "trap") {
    // trap [--] ACTION SIGNAL…: ACTION runs when a signal comes or the shell exits.
    std::size_t i = 0;
    if (!args.empty() && (args[0].text == "-l" || args[0].text == "-p" || args[0].text == "-P")) {
      i = args.size();
    }
    if (i < args.size() && args[i].text == "--") ++i;
    if (i + 2 <= args.size() && args[i].text != "-" && !args[i].text.empty()) {
      if (args[i].dynamic && !only_context_values(args[i].text)) {
        unknown();
      } else {
        KESTROVE_TRY(node, run_text(args[i].text, "trap"));
        runs.push_back(std::move(node));
      }
    }
  } else {
    KESTROVE_TRY_VOID(arithmetic_names(command, runs));
  }
  for (Node& n : runs) {
    command.substitutions.push_back(Substitution{SubstSite::exec(), std::move(n), SubstKind::Exec});
  }
  return {};
}

Result<void> Lower::expand_alias(TSNode node, std::vector<Node>& out) {
  TSNode name{};
  for (TSNode child : syntax::named_children(node)) {
    if (syntax::kind(child) == "command_name") {
      name = child;
      break;
    }
  }
  if (ts_node_is_null(name)) return {};
  const std::string_view written = text(name);
  // Only a word written plainly is looked up as an alias.
  if (written.find_first_of("$`'\"\\") != std::string_view::npos) return {};
  std::string line(source_.substr(syntax::end(name), syntax::end(node) - syntax::end(name)));
  std::string first(written);
  std::vector<std::string> used;
  for (std::size_t layer = 0; layer < kMaxAliasLayers; ++layer) {
    const auto it = aliases_.find(first);
    if (it == aliases_.end() || std::find(used.begin(), used.end(), first) != used.end()) break;
    if (!it->second) {
      flags_.eval_dynamic = true;
      unknown_code_ = true;
      return {};
    }
    used.push_back(first);
    const std::string& value = *it->second;
    const std::size_t blank = value.find_first_of(" \t");
    line = value.substr(blank == std::string::npos ? value.size() : blank) + line;
    first = value.substr(0, blank);
  }
  if (used.empty()) return {};
  KESTROVE_TRY(node_run, run_text(first + line, "alias"));
  out.push_back(std::move(node_run));
  return {};
}

}  // namespace kestrove_core::shell::lower
