// Program words and wrapper programs: the program that really runs, behind sudo, env, nice,
// xargs, shells with -c, eval, find -exec and the like.
#include "kestrove_core/shell/unwrap.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <type_traits>
#include <utility>

#include "shell/guess.hpp"
#include "shell/lower.hpp"
#include "shell/printed.hpp"
#include "shell/wrapper_folder.hpp"
#include "shell/wrappers.hpp"

namespace kestrove_core::shell {

namespace unwrap {

std::optional<std::size_t> skip_options(std::span<const Word> args, const OptionSpec& spec) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view t = args[i].text;
    if (t == "--") {
      if (i + 1 < args.size()) return i + 1;
      return std::nullopt;
    }
    if (t.size() < 2 || t.front() != '-') return i;
    std::size_t skip = 1;
    if (t.starts_with("--")) {
      const std::string_view rest = t.substr(2);
      const std::size_t eq = rest.find('=');
      const std::string_view name = rest.substr(0, eq);
      const bool takes_value = std::find(spec.long_with_value.begin(), spec.long_with_value.end(),
                                         name) != spec.long_with_value.end();
      if (takes_value && eq == std::string_view::npos) skip = 2;
    } else {
      for (std::size_t k = 1; k < t.size(); ++k) {
        const bool takes_value =
            std::find(spec.short_with_value.begin(), spec.short_with_value.end(), t[k]) !=
            spec.short_with_value.end();
        if (takes_value) {
          skip = k + 1 == t.size() ? 2 : 1;
          break;
        }
      }
    }
    i += skip;
  }
  return std::nullopt;
}

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::pair<std::vector<EnvAssign>, std::size_t> take_assignments(std::span<const Word> args,
                                                                std::size_t start) {
  std::vector<EnvAssign> out;
  std::size_t i = start;
  for (; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || eq == 0) break;
    const bool append = t[eq - 1] == '+';
    const std::string_view name = t.substr(0, append ? eq - 1 : eq);
    if (name.empty() || !is_name_start(name.front()) ||
        !std::all_of(name.begin(), name.end(), is_name_char)) {
      break;
    }
    EnvAssign a;
    a.name = std::string(name);
    a.append = append;
    a.value = Word{std::string(t.substr(eq + 1)), args[i].raw, args[i].dynamic};
    out.push_back(std::move(a));
  }
  return {std::move(out), i};
}

std::optional<std::vector<Word>> env_split_string(std::string_view t) {
  std::vector<Word> out;
  Word word;
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) out.push_back(std::move(word));
    word = Word{};
    in_word = false;
  };
  char quote = '\0';
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = '\0';
      } else if (c == '\\' && i + 1 < t.size() && (t[i + 1] == '\\' || t[i + 1] == '\'')) {
        word.text += t[++i];
      } else {
        word.text += c;
      }
      continue;
    }
    if (c == '\\') {
      if (++i >= t.size()) return std::nullopt;
      const char e = t[i];
      if (e == 'c') break;
      if (e == '_') {
        if (quote == '"') {
          word.text += ' ';
        } else {
          end_word();
        }
        continue;
      }
      static constexpr std::string_view kFrom = "\"'\\$#fnrtv";
      static constexpr std::string_view kTo = "\"'\\$#\f\n\r\t\v";
      const std::size_t at = kFrom.find(e);
      if (at == std::string_view::npos) return std::nullopt;
      word.text += kTo[at];
      in_word = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = '\0';
        continue;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      end_word();
      continue;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
      continue;
    }
    if (c == '$') {
      // Only ${NAME} is read; its value is not known here.
      const std::size_t close = t.find('}', i);
      if (i + 1 >= t.size() || t[i + 1] != '{' || close == std::string_view::npos ||
          close == i + 2) {
        return std::nullopt;
      }
      word.text += t.substr(i, close + 1 - i);
      word.dynamic = true;
      in_word = true;
      i = close;
      continue;
    }
    word.text += c;
    in_word = true;
  }
  if (quote != '\0') return std::nullopt;
  end_word();
  for (Word& w : out) w.raw = w.text;
  return out;
}

namespace {

// Visits every node below and including `root` without recursion; `into_substitutions` says
// whether to go into a simple command's substitutions, and `f` may refuse that for one command
// by returning false.
template <typename F>
void walk_simple(Node& root, bool into_substitutions, F&& f) {
  std::vector<Node*> stack{&root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    auto& v = n->value;
    if (auto* s = std::get_if<SimpleCommand>(&v)) {
      bool inside = into_substitutions;
      if constexpr (std::is_same_v<decltype(f(*s)), bool>) {
        inside = f(*s) && inside;
      } else {
        f(*s);
      }
      if (inside) {
        for (auto& sub : s->substitutions) stack.push_back(&sub.node);
      }
    } else if (auto* p = std::get_if<Pipeline>(&v)) {
      for (Node& stage : p->stages) stack.push_back(&stage);
    } else if (auto* c = std::get_if<Compound>(&v)) {
      for (Node& b : c->body) stack.push_back(&b);
    } else if (auto* l = std::get_if<List>(&v)) {
      stack.push_back(&*l->left);
      stack.push_back(&*l->right);
    } else if (auto* sub = std::get_if<Subshell>(&v)) {
      stack.push_back(&*sub->body);
    } else if (auto* g = std::get_if<Group>(&v)) {
      stack.push_back(&*g->body);
    } else if (auto* a = std::get_if<Assignments>(&v); a && into_substitutions) {
      for (EnvAssign& e : a->assignments) {
        for (auto& s : e.substitutions) stack.push_back(&s.node);
      }
    }
  }
}

}  // namespace

void prefix_wrappers(Node& node, std::span<const std::string> names) {
  walk_simple(node, true, [&](SimpleCommand& c) {
    c.wrappers.insert(c.wrappers.begin(), names.begin(), names.end());
    for (WrapperFolder& f : c.folders) f.layer += names.size();
  });
}

void prefix_folders(Node& node, std::span<const WrapperFolder> folders) {
  walk_simple(node, true, [&](SimpleCommand& c) {
    c.folders.insert(c.folders.begin(), folders.begin(), folders.end());
  });
}

void place_unplaced(Node& node, text::ByteSpan place) {
  walk_simple(node, true, [&](SimpleCommand& c) {
    if (c.place) return false;
    c.place = place;
    return true;
  });
}

void prefix_env(Node& node, std::span<const EnvAssign> assignments) {
  walk_simple(node, false, [&](SimpleCommand& c) {
    c.env.insert(c.env.begin(), assignments.begin(), assignments.end());
  });
}

}  // namespace unwrap

namespace lower {

namespace {

using unwrap::OptionSpec;

// A shell would still stop after this many wrapper layers; so do we.
constexpr int kMaxWrapperLayers = 64;
// Command strings handed to shells, su and eval are parsed down to this depth.
constexpr std::uint32_t kMaxNestedDepth = 5;
// Words filled in from find's start folders or xargs' input grow the command by at most this
// many bytes.
constexpr std::size_t kMaxGrownText = 64 * 1024;

constexpr std::string_view kEnvLong[] = {"unset",          "chdir",         "split-string",
                                         "default-signal", "ignore-signal", "block-signal"};
constexpr char kXargsShort[] = {'a', 'd', 'E', 'I', 'L', 'n', 'P', 's', 'S'};
constexpr std::string_view kXargsLong[] = {"arg-file",  "delimiter", "eof",
                                           "max-args",  "max-lines", "max-procs",
                                           "max-chars", "replace",   "process-slot-var"};
constexpr std::string_view kShells[] = {"sh", "bash", "rbash", "dash", "zsh", "ksh", "ash", "mksh"};

bool contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool any_substitution(const SimpleCommand& c, std::initializer_list<SubstKind> kinds) {
  return std::any_of(c.substitutions.begin(), c.substitutions.end(), [&](const Substitution& s) {
    return std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end();
  });
}

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_name_char(char c) { return is_ascii_word_char(c); }

// The NAME of "$NAME" or "${NAME}", or empty when the text is not just that.
std::string_view plain_variable(std::string_view t) {
  std::string_view name;
  if (t.starts_with("${") && t.ends_with("}") && t.size() > 3) {
    name = t.substr(2, t.size() - 3);
  } else if (t.starts_with("$") && t.size() > 1) {
    name = t.substr(1);
  } else {
    return {};
  }
  return std::all_of(name.begin(), name.end(), is_name_char) ? name : std::string_view{};
}

// Whether argument `index` holds a process substitution whose output is a script that cannot
// be known here (source <(…), bash <(…)).
bool reads_unknown_script(const SimpleCommand& c, std::size_t index) {
  return std::any_of(c.substitutions.begin(), c.substitutions.end(), [&](const Substitution& s) {
    return s.site == SubstSite::argument(index) && s.kind == SubstKind::ProcessIn &&
           unknown_script(s.node);
  });
}

// The command substitution that is all of argument `index` (`$(…)` or `` `…` ``, quoted or
// not), when the command has no other substitution there.
const Substitution* whole_argument(const SimpleCommand& c, std::size_t index) {
  const Substitution* found = nullptr;
  for (const Substitution& s : c.substitutions) {
    if (s.site != SubstSite::argument(index)) continue;
    if (found != nullptr) return nullptr;
    found = &s;
  }
  if (found == nullptr || index >= c.args.size()) return nullptr;
  const std::string_view t = c.args[index].text;
  std::string_view open;
  std::string_view close = ")";
  switch (found->kind) {
    case SubstKind::Dollar:
      open = "$(";
      break;
    case SubstKind::Backquote:
      open = close = "`";
      break;
    default:
      return nullptr;
  }
  if (t.size() < open.size() + close.size() || !t.starts_with(open) || !t.ends_with(close)) {
    return nullptr;
  }
  // Nothing but the one substitution: its body holds no other expansion or bracket.
  const std::string_view body = t.substr(open.size(), t.size() - open.size() - close.size());
  return body.find_first_of("$`()") == std::string_view::npos ? found : nullptr;
}

// Programs that print set-up code for the person's own shell (agents, version managers,
// prompts, completions) when given these words: eval or source of that output runs what the
// installed program chose, not text an agent wrote. After the words come only options and, for
// rows with words, shell names.
struct SetupPrinter {
  std::string_view program;
  std::string_view words;  // space-separated; empty: options only
};
constexpr SetupPrinter kSetupPrinters[] = {
    {"ssh-agent", ""},
    {"direnv", "hook"},
    {"pyenv", "init"},
    {"pyenv", "virtualenv-init"},
    {"rbenv", "init"},
    {"nodenv", "init"},
    {"brew", "shellenv"},
    {"starship", "init"},
    {"zoxide", "init"},
    {"mise", "activate"},
    {"fnm", "env"},
    {"conda", "shell.bash hook"},
    {"kubectl", "completion"},
    {"helm", "completion"},
    {"gh", "completion"},
};

bool prints_setup_code(const SimpleCommand& c) {
  if (c.program.dynamic || !c.substitutions.empty() ||
      std::any_of(c.args.begin(), c.args.end(), [](const Word& w) { return w.dynamic; })) {
    return false;
  }
  static constexpr std::string_view kShellNames[] = {"sh",  "bash", "dash", "zsh",
                                                     "ksh", "fish", "tcsh"};
  for (const SetupPrinter& row : kSetupPrinters) {
    if (c.program.text != row.program) continue;
    std::size_t at = 0;
    for (std::string_view words = row.words; !words.empty();) {
      const std::size_t space = words.find(' ');
      if (at >= c.args.size() || c.args[at].text != words.substr(0, space)) return false;
      ++at;
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    return std::all_of(c.args.begin() + static_cast<long>(at), c.args.end(), [&](const Word& w) {
      return w.text.starts_with('-') || (!row.words.empty() && contains(kShellNames, w.text));
    });
  }
  return false;
}

// `cat` of named files prints those files: a script read from it is a file, as `bash FILE`.
// Its own input and other streams (/dev/stdin, /proc/self/fd/0) are not files.
bool prints_files(const SimpleCommand& c) {
  return c.program.text == "cat" && !c.args.empty() && c.substitutions.empty() &&
         std::all_of(c.args.begin(), c.args.end(), [](const Word& w) {
           return !w.dynamic && w.text != "-" && !w.text.starts_with("/dev/") &&
                  !w.text.starts_with("/proc/");
         });
}

// The NAME a program word made only of `$(which NAME)` or `$(command -v NAME)` stands for: it
// prints where NAME is found, so NAME runs.
std::optional<std::string> located_program(const Word& word, const std::vector<Found>& found) {
  const std::string_view t = word.text;
  const std::size_t open = t.starts_with("$(") ? 2 : 1;
  const bool whole =
      (open == 2 && t.ends_with(")")) || (t.size() > 1 && t.starts_with('`') && t.ends_with('`'));
  if (found.size() != 1 || !whole ||
      t.substr(open, t.size() - open - 1).find_first_of("$`()") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto* c = std::get_if<SimpleCommand>(&found.front().node.value);
  if (c == nullptr || !c->substitutions.empty() || c->program.dynamic) return std::nullopt;
  std::size_t at = 0;
  if (c->program.text == "command" && !c->args.empty() && c->args[0].text == "-v") {
    at = 1;
  } else if (c->program.text != "which") {
    return std::nullopt;
  }
  if (c->args.size() != at + 1 || c->args[at].dynamic || c->args[at].text.starts_with('-') ||
      c->args[at].text.empty()) {
    return std::nullopt;
  }
  return std::string(normalise_program(c->args[at].text));
}

// Whether a program word built by a substitution leaves the program's name to it: nothing
// fixed follows the last "/" outside the substitutions ($(npm bin)/eslint names eslint).
bool name_from_substitution(std::string_view t) {
  std::size_t depth = 0;
  bool quoted = false;  // inside backquotes
  std::size_t name_at = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '`') {
      quoted = !quoted;
    } else if (c == '$' && i + 1 < t.size() && (t[i + 1] == '(' || t[i + 1] == '{')) {
      ++depth;
      ++i;
    } else if ((c == '(' || c == '{') && depth > 0) {
      ++depth;
    } else if ((c == ')' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '/' && depth == 0 && !quoted) {
      name_at = i + 1;
    }
  }
  return t.substr(name_at).find_first_of("$`") != std::string_view::npos;
}

}  // namespace

bool is_shell(std::string_view program) { return contains(kShells, program); }

// Whether a script that a command's output makes is text that cannot be known here.
bool unknown_script(const Node& printer) {
  const auto* simple = std::get_if<SimpleCommand>(&printer.value);
  return simple == nullptr || (!prints_setup_code(*simple) && !prints_files(*simple));
}

bool reads_script_from_stdin(std::span<const Word> args) {
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view t = args[i].text;
    // After "--" or "-" the next word is the script file.
    if (t == "--" || t == "-") return i + 1 >= args.size();
    if (t.size() < 2 || (t.front() != '-' && t.front() != '+')) return false;
    if (t == "-o" || t == "+o" || t == "--rcfile" || t == "--init-file") {
      i += 2;
    } else if (t.starts_with("--")) {
      i += 1;
    } else if (t.front() == '-' && t.find('c', 1) != std::string_view::npos) {
      return false;
    } else if (t.front() == '-' && t.find('s', 1) != std::string_view::npos) {
      return true;  // -s: the words after it are the script's arguments
    } else {
      i += 1;
    }
  }
  return true;
}

std::optional<std::vector<Word>> split_ifs_words(const Word& word) {
  const std::string_view t = word.text;
  if (!word.dynamic ||
      (t.find("$IFS") == std::string_view::npos && t.find("${IFS}") == std::string_view::npos)) {
    return std::nullopt;
  }
  std::string spaced;
  bool replaced = false;
  for (std::size_t i = 0; i < t.size();) {
    if (t.substr(i).starts_with("${IFS}")) {
      spaced += ' ';
      i += 6;
      replaced = true;
    } else if (t.substr(i).starts_with("$IFS") &&
               (i + 4 == t.size() || !is_ascii_word_char(t[i + 4]))) {
      spaced += ' ';
      i += 4;
      replaced = true;
    } else {
      spaced += t[i++];
    }
  }
  if (!replaced) return std::nullopt;
  std::vector<Word> pieces;
  std::size_t start = 0;
  while (start <= spaced.size()) {
    std::size_t end = spaced.find(' ', start);
    if (end == std::string::npos) end = spaced.size();
    if (end > start) {
      std::string piece = spaced.substr(start, end - start);
      const bool dynamic = piece.find_first_of("$`") != std::string::npos;
      pieces.push_back(Word{std::move(piece), word.raw, dynamic});
    }
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

void Lower::set_program(SimpleCommand& command, LoweredWord word) {
  const bool computed = !word.substitutions.empty();
  const std::optional<std::string> located =
      computed ? located_program(word.word, word.substitutions) : std::nullopt;
  for (Found& f : word.substitutions) {
    command.substitutions.push_back(Substitution{SubstSite::program(), std::move(f.node), f.kind});
  }
  Word program = std::move(word.word);
  if (computed) {
    flags_.eval_dynamic = true;
    if (located) {
      program.text = *located;
      program.dynamic = false;
    } else if (name_from_substitution(program.text)) {
      unknown_code_ = true;
    }
    command.program = std::move(program);
    return;
  }
  // Split at $IFS before the program is cut to its last path component, so that
  // cat${IFS}/etc/passwd runs cat on /etc/passwd rather than a program named passwd.
  if (auto pieces = split_ifs_words(program)) {
    const std::size_t added = pieces->size() - 1;
    for (Substitution& s : command.substitutions) {
      if (s.site.kind == SubstSite::Kind::Argument) s.site.index += added;
    }
    command.args.insert(command.args.begin(), std::make_move_iterator(pieces->begin() + 1),
                        std::make_move_iterator(pieces->end()));
    program = std::move(pieces->front());
    flags_.var_indirection = true;
  }
  if (program.dynamic) {
    const std::string_view name = plain_variable(program.text);
    if (!name.empty()) {
      if (auto it = variables_.find(name); it != variables_.end()) {
        program.text = it->second;
        flags_.var_indirection = true;
        program.dynamic = false;
      }
    }
  }
  program.text = std::string(normalise_program(program.text));
  if (program.dynamic) {
    if (program.text.find_first_of("$`") != std::string::npos) {
      flags_.var_indirection = true;
      unknown_code_ = true;  // the program's name is a value nobody knows here
    } else {
      program.dynamic = false;
    }
  }
  command.program = std::move(program);
}

void Lower::split_arguments(SimpleCommand& command) {
  const auto has_substitution = [&](std::size_t i) {
    return std::any_of(command.substitutions.begin(), command.substitutions.end(),
                       [&](const Substitution& s) { return s.site == SubstSite::argument(i); });
  };
  std::vector<Word> args;
  std::vector<std::size_t> new_index(command.args.size());
  bool split = false;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    new_index[i] = args.size();
    std::optional<std::vector<Word>> pieces;
    if (!has_substitution(i)) pieces = split_ifs_words(command.args[i]);
    if (pieces) {
      split = true;
      for (Word& w : *pieces) args.push_back(std::move(w));
    } else {
      args.push_back(std::move(command.args[i]));
    }
  }
  if (!split) {
    command.args = std::move(args);
    return;
  }
  for (Substitution& s : command.substitutions) {
    if (s.site.kind == SubstSite::Kind::Argument && s.site.index < new_index.size()) {
      s.site.index = new_index[s.site.index];
    }
  }
  command.args = std::move(args);
  flags_.var_indirection = true;
}

void Lower::strip_wrapper(SimpleCommand& command, std::size_t start, std::string_view name) {
  assert(start < command.args.size() && "start < args.len()");
  command.wrappers.emplace_back(normalise_program(name));
  LoweredWord program{std::move(command.args[start]), {}};
  command.args.erase(command.args.begin(), command.args.begin() + static_cast<long>(start) + 1);
  std::vector<Substitution> kept;
  for (Substitution& s : command.substitutions) {
    if (s.site.kind == SubstSite::Kind::Argument && s.site.index == start) {
      program.substitutions.push_back(Found{s.kind, std::move(s.node)});
      continue;
    }
    if (s.site.kind == SubstSite::Kind::Program ||
        (s.site.kind == SubstSite::Kind::Argument && s.site.index < start)) {
      s.site = SubstSite::wrapper_argument();
    } else if (s.site.kind == SubstSite::Kind::Argument) {
      s.site.index -= start + 1;
    }
    kept.push_back(std::move(s));
  }
  command.substitutions = std::move(kept);
  set_program(command, std::move(program));
}

std::optional<bool> Lower::split_env_string(SimpleCommand& command) {
  std::vector<Word>& args = command.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (t == "--" || t.size() < 2 || t.front() != '-') return std::nullopt;
    std::string kept;  // the options written in front of S in the same word
    std::size_t value_at = i + 1;
    std::optional<std::string> inline_value;
    if (t == "--split-string") {
    } else if (t.starts_with("--split-string=")) {
      inline_value = std::string(t.substr(15));
    } else if (t.starts_with("--")) {
      const std::string_view name = t.substr(2, t.find('=') - 2);
      if (t.find('=') == std::string_view::npos &&
          std::find(std::begin(kEnvLong), std::end(kEnvLong), name) != std::end(kEnvLong)) {
        ++i;
      }
      continue;
    } else {
      std::size_t k = 1;
      for (; k < t.size() && t[k] != 'S'; ++k) {
        if (t[k] == 'u' || t[k] == 'C') break;
      }
      if (k >= t.size() || t[k] != 'S') {
        // -u and -C take the rest of the word or the next one.
        if (k < t.size() && k + 1 == t.size()) ++i;
        continue;
      }
      if (k > 1) kept = std::string(t.substr(0, k));
      if (k + 1 < t.size()) inline_value = std::string(t.substr(k + 1));
    }
    const std::size_t last = inline_value ? i : value_at;
    if (last >= args.size()) return std::nullopt;
    if (args[last].dynamic) {
      flags_.eval_dynamic = true;
      unknown_code_ = true;
      return false;
    }
    auto words = unwrap::env_split_string(inline_value ? *inline_value : args[last].text);
    if (!words) return false;
    std::vector<Word> made;
    if (!kept.empty()) made.push_back(Word{kept, args[i].raw, false});
    for (Word& w : *words) {
      w.raw = args[last].raw;
      made.push_back(std::move(w));
    }
    const std::size_t removed = last + 1 - i;
    for (Substitution& s : command.substitutions) {
      if (s.site.kind != SubstSite::Kind::Argument || s.site.index < i) continue;
      s.site.index = s.site.index > last ? s.site.index - removed + made.size() : i;
    }
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(last) + 1);
    args.insert(args.begin() + static_cast<long>(i), std::make_move_iterator(made.begin()),
                std::make_move_iterator(made.end()));
    return true;
  }
  return std::nullopt;
}

Result<Node> Lower::unwrap_command(SimpleCommand command) {
  split_arguments(command);
  std::size_t env_seen = 0;
  for (int removed = 0;; ++removed) {
    KESTROVE_TRY_VOID(add_command_hooks(command, env_seen));
    KESTROVE_TRY(finished, unwrap_pass(command, removed >= kMaxWrapperLayers));
    if (finished) return std::move(*finished);
  }
}

// One layer: nothing when a wrapper was removed from `command`, else the finished node.
Result<std::optional<Node>> Lower::unwrap_pass(SimpleCommand& command, bool limit_reached) {
  const std::string program = command.program.text;
  const auto finish = [&]() -> Result<std::optional<Node>> { return Node(std::move(command)); };
  // Past the layer limit a wrapper stays in place; the engine is told a command hides behind it.
  const auto hidden = [&]() -> Result<std::optional<Node>> {
    flags_.eval_dynamic = true;
    unknown_code_ = true;
    return finish();
  };
  const auto strip = [&](std::size_t start) -> Result<std::optional<Node>> {
    if (limit_reached) return hidden();
    strip_wrapper(command, start, program);
    return std::optional<Node>();
  };
  const auto nest = [&](std::string_view text,
                        std::string_view name) -> Result<std::optional<Node>> {
    if (limit_reached) return hidden();
    KESTROVE_TRY(node, nested(std::move(command), text, name));
    return std::optional<Node>(std::move(node));
  };
  // A command string whose value is not known here: judged as written when its only unknowns
  // are the request's own $HOME, $PWD and $USER; otherwise the command runs code nobody sees.
  const auto unknown_string = [&](std::string text,
                                  std::string_view name) -> Result<std::optional<Node>> {
    flags_.eval_dynamic = true;
    if (only_context_values(text)) return nest(text, name);
    unknown_code_ = true;
    return finish();
  };
  const std::vector<Word>& args = command.args;
  // The folder the wrapper's own options (the words before `end`) move its command into.
  const auto note_folder = [&](std::size_t end, const OptionSpec& spec) {
    if (auto folder = unwrap::wrapper_folder(
            program, std::span<const Word>(args).first(std::min(end, args.size())), spec)) {
      command.folders.push_back(WrapperFolder{command.wrappers.size(), std::move(*folder)});
    }
  };

  // A script that a process substitution in argument `index` prints from fixed text is that
  // text, judged as commands; nothing when the script is anything else.
  const auto printed_script = [&](std::size_t index) -> std::optional<std::string> {
    if (index >= args.size() || command.substitutions.size() != 1) return std::nullopt;
    const Substitution& s = command.substitutions.front();
    const auto* simple = std::get_if<SimpleCommand>(&s.node.value);
    if (s.kind != SubstKind::ProcessIn || s.site != SubstSite::argument(index) ||
        simple == nullptr || !simple->substitutions.empty()) {
      return std::nullopt;
    }
    auto fed = printed::printed_text(*simple);
    if (!fed || !fed->known) return std::nullopt;
    command.substitutions.clear();
    return std::move(fed->text);
  };

  if (program == "." || program == "source") {
    if (auto text = printed_script(0)) return nest(*text, program);
    if (any_substitution(command, {SubstKind::Dollar, SubstKind::ProcessIn})) {
      flags_.eval_dynamic = true;
    }
    // A script read from a command's output: unknown unless a known program prints it.
    if (reads_unknown_script(command, 0)) unknown_code_ = true;
    return finish();
  }

  if (contains(kShells, program)) {
    // With -c (alone or in a bundle, before or after other options) the first word after the
    // options, or after "--", is the command string.
    bool string_given = false;
    std::size_t i = 0;
    while (i < args.size()) {
      const std::string_view t = args[i].text;
      if (t == "--") {
        ++i;
        break;
      }
      if (t.size() < 2 || (t.front() != '-' && t.front() != '+')) break;
      if (t == "-o" || t == "+o") {
        i += 2;
        continue;
      }
      if (!t.starts_with("--") && t.front() == '-' &&
          t.substr(1).find('c') != std::string_view::npos) {
        string_given = true;
      }
      i += 1;
    }
    if (string_given) {
      if (i >= args.size()) return finish();
      const std::string text = args[i].text;
      if (args[i].dynamic) return unknown_string(text, program);
      return nest(text, program);
    }
    if (auto text = printed_script(i)) return nest(*text, program);
    if (any_substitution(command, {SubstKind::ProcessIn})) flags_.eval_dynamic = true;
    // The script is a command's output (bash <(…)).
    if (reads_unknown_script(command, i)) unknown_code_ = true;
    // A here-string is the script of a shell that reads it from standard input.
    const Redirect* in = printed::stdin_redirect(command);
    if (in != nullptr && in->kind == RedirectKind::HereString && reads_script_from_stdin(args)) {
      const std::string text = in->target.text;
      const bool dynamic = in->target.dynamic;
      if (dynamic && !only_context_values(text)) return unknown_string(text, program);
      std::erase_if(command.redirects, [&](const Redirect& r) { return &r == in; });
      if (dynamic) return unknown_string(text, program);
      return nest(text, program);
    }
    return finish();
  }

  if (program == "env") {
    if (auto split = split_env_string(command)) {
      if (!*split) return finish();
      if (limit_reached) return hidden();
      return std::optional<Node>();
    }
  }

  if (const wrappers::Row* row = wrappers::find(program)) {
    const wrappers::Runs runs = wrappers::read(*row, args);
    // The folder its own options name (env -C, sudo -D, unshare --wd) is where the command runs.
    if (runs.kind != wrappers::Runs::Kind::Nothing) note_folder(runs.at, OptionSpec{});
    switch (runs.kind) {
      case wrappers::Runs::Kind::Nothing:
        return finish();
      case wrappers::Runs::Kind::String: {
        std::string text = args[runs.at].text.substr(runs.from);
        if (args[runs.at].dynamic) return unknown_string(std::move(text), program);
        return nest(text, program);
      }
      case wrappers::Runs::Kind::Text: {
        // The words are one command text for a shell, as eval reads them.
        std::string text;
        bool dynamic = false;
        for (std::size_t i = runs.at; i < args.size(); ++i) {
          if (i > runs.at) text += ' ';
          text += args[i].text;
          dynamic = dynamic || args[i].dynamic;
        }
        if (dynamic) return unknown_string(std::move(text), program);
        return nest(text, program);
      }
      case wrappers::Runs::Kind::Words:
        break;
    }
    if (!runs.assignments) return strip(runs.at);
    auto [assigns, next] = unwrap::take_assignments(args, runs.at);
    if (next >= args.size()) return finish();
    if (limit_reached) return hidden();
    for (EnvAssign& a : assigns) command.env.push_back(std::move(a));
    return strip(next);
  }

  if (program == "xargs") {
    const std::optional<std::size_t> start =
        unwrap::skip_options(args, OptionSpec{kXargsShort, kXargsLong});
    std::optional<std::string> piped = std::exchange(piped_text_, std::nullopt);
    std::vector<Word> found = std::exchange(piped_found_, {});
    if (start) {
      if (!limit_reached) feed_xargs(command, *start, std::move(piped), std::move(found));
      return strip(*start);
    }
    if (limit_reached) return hidden();
    // xargs with nothing to run runs echo.
    SimpleCommand echo;
    echo.program = Word::literal("echo");
    echo.env = std::move(command.env);
    echo.redirects = std::move(command.redirects);
    echo.wrappers = std::move(command.wrappers);
    echo.folders = std::move(command.folders);
    echo.wrappers.emplace_back("xargs");
    // Commands in xargs' own words (say `-a <(curl ...)`) still run.
    for (Substitution& s : command.substitutions) {
      s.site = SubstSite::wrapper_argument();
      echo.substitutions.push_back(std::move(s));
    }
    command = std::move(echo);
    return std::optional<Node>();
  }

  if (program == "eval") {
    if (args.empty()) return finish();
    std::string text;
    bool dynamic = false;
    bool setup = true;  // every word of unknown value is set-up code a known program prints
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) text += ' ';
      text += args[i].text;
      if (!args[i].dynamic) continue;
      dynamic = true;
      const Substitution* s = whole_argument(command, i);
      setup = setup && s != nullptr && std::holds_alternative<SimpleCommand>(s->node.value) &&
              prints_setup_code(std::get<SimpleCommand>(s->node.value));
    }
    if (!dynamic) return nest(text, "eval");
    if (setup) {
      flags_.eval_dynamic = true;
      return finish();
    }
    return unknown_string(std::move(text), "eval");
  }

  if (program == "find") {
    if (limit_reached) {
      static constexpr std::string_view kActions[] = {"-exec", "-execdir", "-ok", "-okdir"};
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (contains(kActions, args[i].text) && args[i + 1].text != ";" &&
            args[i + 1].text != "+") {
          return hidden();
        }
      }
      return finish();
    }
    KESTROVE_TRY_VOID(add_find_actions(command));
    return finish();
  }

  // Set-up code printers name the shell they print for, which they do not run.
  if (!limit_reached && !command.program.dynamic && guess::guessed(program) &&
      !prints_setup_code(command)) {
    KESTROVE_TRY_VOID(add_guessed(command));
  }
  return finish();
}

namespace {

// The folders find starts from: the words after its own options (-H, -L, -P, -D list, -O
// level) up to the first expression word; "." when there are none.
std::vector<Word> find_starts(const std::vector<Word>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view t = args[i].text;
    if (t == "-H" || t == "-L" || t == "-P" || (t.starts_with("-O") && t.size() > 2)) {
      ++i;
    } else if (t == "-D") {
      i += 2;
    } else {
      break;
    }
  }
  std::vector<Word> starts;
  for (; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (t.starts_with("-") || t == "(" || t == "!" || t == ")" || t == ",") break;
    starts.push_back(args[i]);
  }
  if (starts.empty()) starts.push_back(Word::literal("."));
  return starts;
}

// What find hands its actions from a start folder: the folder itself, or for "." and ".."
// (which find never passes as a match of a deeper name) what lies inside it.
std::string found_below(std::string_view start) {
  std::string_view name = start;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "." || last == "..") return std::string(name) + "/*";
  return std::string(start);
}

// The words of a find action with "{}" standing for each start folder in turn.
std::vector<Word> with_starts(const Word& word, const std::vector<Word>& starts) {
  if (word.text.find("{}") == std::string::npos) return {word};
  std::vector<Word> out;
  for (const Word& start : starts) {
    Word w = word;
    w.text.clear();
    const std::string_view t = word.text;
    for (std::size_t at = 0; at < t.size();) {
      if (t.substr(at).starts_with("{}")) {
        w.text += found_below(start.text);
        at += 2;
      } else {
        w.text += t[at++];
      }
    }
    w.dynamic = w.dynamic || start.dynamic;
    w.below = true;
    out.push_back(std::move(w));
  }
  return out;
}

// The replacement string of xargs -I R, -iR or --replace[=R] among its own words, if any.
std::optional<std::string> xargs_replace(const SimpleCommand& command, std::size_t start) {
  std::optional<std::string> replace;
  for (std::size_t i = 0; i < start; ++i) {
    const std::string_view t = command.args[i].text;
    if (t == "-I" && i + 1 < start) {
      replace = command.args[i + 1].text;
    } else if (t.starts_with("-I") && t.size() > 2) {
      replace = std::string(t.substr(2));
    } else if (t == "-i" || t == "--replace") {
      replace = "{}";
    } else if (t.starts_with("-i")) {
      replace = std::string(t.substr(2));
    } else if (t.starts_with("--replace=")) {
      replace = std::string(t.substr(10));
    }
  }
  return replace;
}

// Whether xargs reads its items from a file (-a, --arg-file) rather than its input.
bool xargs_reads_file(const SimpleCommand& command, std::size_t start) {
  for (std::size_t i = 0; i < start; ++i) {
    const std::string_view t = command.args[i].text;
    if (t.starts_with("--arg-file")) return true;
    if (t.starts_with("--") || !t.starts_with("-")) continue;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == 'a') return true;
      if (std::find(std::begin(kXargsShort), std::end(kXargsShort), t[k]) !=
          std::end(kXargsShort)) {
        break;
      }
    }
  }
  return false;
}

// Gives xargs, whose items are not known as text, what `found` holds (what a find before it
// printed), and with -I R, R's place: each of `found`, or after a folder in a path whatever lies
// below that folder (ls DIR | xargs -I{} cat DIR/{}).
void feed_unknown_xargs(SimpleCommand& command, std::size_t start, std::vector<Word> found) {
  // Only a pipe into xargs itself brings it what find printed.
  if (printed::stdin_redirect(command) != nullptr || xargs_reads_file(command, start)) {
    found.clear();
  }
  const std::optional<std::string> replace = xargs_replace(command, start);
  if (!replace || replace->empty()) {
    for (Word& w : found) command.args.push_back(std::move(w));
    return;
  }
  // Each further item's word goes right after the first one's; substitutions in later words
  // move with them.
  std::size_t grown = 0;
  for (std::size_t i = start + 1; i < command.args.size(); ++i) {
    Word& word = command.args[i];
    const std::size_t at = word.text.find(*replace);
    if (at == std::string::npos) continue;
    if (found.empty()) {
      const std::size_t slash = word.text.rfind('/', at);
      if (slash == std::string::npos) continue;
      word.text = word.text.substr(0, slash + 1) + "*";
      word.below = true;
      continue;
    }
    std::vector<Word> items;
    for (const Word& item : found) {
      Word w = word;
      w.text.clear();
      for (std::size_t k = 0; k < word.text.size();) {
        if (word.text.compare(k, replace->size(), *replace) == 0) {
          w.text += item.text;
          k += replace->size();
        } else {
          w.text += word.text[k++];
        }
      }
      w.below = true;
      grown += w.text.size();
      items.push_back(std::move(w));
    }
    // Past the bound the words are left as written rather than grown without end.
    if (grown > kMaxGrownText) return;
    const std::size_t added = items.size() - 1;
    for (Substitution& s : command.substitutions) {
      if (s.site.kind == SubstSite::Kind::Argument && s.site.index > i) s.site.index += added;
    }
    word = std::move(items.front());
    command.args.insert(command.args.begin() + static_cast<long>(i) + 1,
                        std::make_move_iterator(items.begin() + 1),
                        std::make_move_iterator(items.end()));
    i += added;
  }
}

}  // namespace

std::vector<Word> find_prints(const SimpleCommand& command) {
  if (command.program.text != "find") return {};
  std::vector<Word> out = find_starts(command.args);
  for (Word& w : out) {
    w.text = found_below(w.text);
    w.raw = w.text;
    w.pattern.clear();
    w.below = true;
  }
  return out;
}

void Lower::feed_xargs(SimpleCommand& command, std::size_t start, std::optional<std::string> piped,
                       std::vector<Word> found) {
  std::optional<printed::Printed> input = printed::stdin_text(command);
  if (!input && piped) input = printed::Printed{true, std::move(*piped)};
  if (!input || !input->known) {
    return feed_unknown_xargs(command, start, input ? std::vector<Word>() : std::move(found));
  }
  // -0 and -d read items ended by one byte, taken as they are; other ways of reading the input
  // (a file, an end marker, a delimiter xargs spells otherwise) are not followed.
  std::optional<char> ended_by;
  const auto delimiter = [&](std::string_view d) {
    static constexpr std::string_view kFrom = "0nt\\";
    static constexpr std::string_view kTo = std::string_view("\0\n\t\\", 4);
    if (d.size() == 1) {
      ended_by = d.front();
    } else if (d.size() == 2 && d.front() == '\\' && kFrom.find(d[1]) != std::string_view::npos) {
      ended_by = kTo[kFrom.find(d[1])];
    } else {
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < start; ++i) {
    const std::string_view t = command.args[i].text;
    if (t.starts_with("--")) {
      const std::size_t eq = t.find('=');
      const std::string_view name = t.substr(2, eq - 2);
      if (name == "null") {
        ended_by = '\0';
        continue;
      }
      if (name == "delimiter") {
        const bool inline_value = eq != std::string_view::npos;
        if (!inline_value && i + 1 >= start) return feed_unknown_xargs(command, start, {});
        if (!delimiter(inline_value ? t.substr(eq + 1) : command.args[++i].text))
          return feed_unknown_xargs(command, start, {});
        continue;
      }
      if (name == "arg-file" || name == "eof") return feed_unknown_xargs(command, start, {});
      if (eq == std::string_view::npos && contains(kXargsLong, name)) {
        ++i;
      }
      continue;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == '0') {
        ended_by = '\0';
        continue;
      }
      if (t[k] == 'd') {
        if (k + 1 == t.size() && i + 1 >= start) return feed_unknown_xargs(command, start, {});
        if (!delimiter(k + 1 < t.size() ? t.substr(k + 1) : command.args[++i].text))
          return feed_unknown_xargs(command, start, {});
        break;
      }
      if (std::string_view("aEe").find(t[k]) != std::string_view::npos)
        return feed_unknown_xargs(command, start, {});
      if (std::find(std::begin(kXargsShort), std::end(kXargsShort), t[k]) !=
              std::end(kXargsShort) ||
          t[k] == 'i') {
        if (k + 1 == t.size() && t[k] != 'i') ++i;
        break;
      }
    }
  }
  // -I R, -iR, --replace[=R]: each input line runs the command once with R replaced by it.
  const std::optional<std::string> replace = xargs_replace(command, start);
  // The items of such input: each piece between two delimiters, whatever it holds.
  std::vector<std::string_view> items;
  if (ended_by) {
    std::string_view rest = input->text;
    while (!rest.empty()) {
      const std::size_t end = rest.find(*ended_by);
      if (end != 0) items.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  if (replace) {
    std::vector<std::string_view> lines = items;
    std::string_view rest = ended_by ? std::string_view() : std::string_view(input->text);
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() != 1 || replace->empty()) return;
    std::vector<std::string> replaced;
    std::size_t total = 0;
    for (std::size_t i = start + 1; i < command.args.size(); ++i) {
      const std::string& t = command.args[i].text;
      std::string out;
      for (std::size_t at = 0; at < t.size();) {
        if (t.compare(at, replace->size(), *replace) == 0) {
          out += lines.front();
          at += replace->size();
        } else {
          out += t[at++];
        }
        // Past the bound the words are left as written rather than grown without end.
        if (total + out.size() > kMaxGrownText) return;
      }
      total += out.size();
      replaced.push_back(std::move(out));
    }
    for (std::size_t i = start + 1; i < command.args.size(); ++i) {
      command.args[i].text = std::move(replaced[i - start - 1]);
    }
    return;
  }
  if (ended_by) {
    std::size_t total = 0;
    for (std::string_view item : items) {
      if ((total += item.size()) > kMaxGrownText) return;
    }
    for (std::string_view item : items) {
      command.args.push_back(Word{std::string(item), std::string(item), false});
    }
    return;
  }
  auto words = printed::xargs_words(input->text);
  if (!words) return;
  for (std::string& w : *words) command.args.push_back(Word{w, w, false});
}

Result<void> Lower::add_find_actions(SimpleCommand& command) {
  static constexpr std::string_view kActions[] = {"-exec", "-execdir", "-ok", "-okdir"};
  const std::vector<Word> starts = find_starts(command.args);
  if (std::any_of(command.args.begin(), command.args.end(),
                  [](const Word& w) { return w.text == "-delete"; })) {
    // -delete removes what it finds, the start folders themselves included when they match:
    // at worst a recursive delete of each of them. A start named "." or ".." is never removed
    // itself, only what is inside it.
    SimpleCommand remove;
    remove.wrappers = command.wrappers;
    remove.folders = command.folders;
    remove.wrappers.emplace_back("find");
    remove.program = Word::literal("rm");
    remove.args.push_back(Word::literal("-rf"));
    remove.args.push_back(Word::literal("--"));
    for (const Word& start : starts) {
      Word target = start;
      target.text = found_below(start.text);
      target.below = true;
      remove.args.push_back(std::move(target));
    }
    command.substitutions.push_back(
        Substitution{SubstSite::exec(), Node(std::move(remove)), SubstKind::Exec});
  }
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (!contains(kActions, command.args[i].text)) continue;
    std::size_t end = i + 1;
    while (end < command.args.size() && command.args[end].text != ";" &&
           command.args[end].text != "+") {
      ++end;
    }
    if (end > i + 1 && find_layers_ >= kMaxWrapperLayers) {
      // Each level copies the rest of the words, so find inside find counts as a wrapper
      // layer: past the limit the command stays hidden, and is flagged as such.
      flags_.eval_dynamic = true;
      unknown_code_ = true;
    } else if (end > i + 1) {
      SimpleCommand action;
      action.wrappers = command.wrappers;
      action.folders = command.folders;
      action.wrappers.emplace_back("find");
      LoweredWord program{command.args[i + 1], {}};
      std::vector<Substitution> kept;
      std::vector<Substitution> moved;
      for (Substitution& s : command.substitutions) {
        const bool in_clause =
            s.site.kind == SubstSite::Kind::Argument && s.site.index > i && s.site.index < end;
        if (!in_clause) {
          kept.push_back(std::move(s));
        } else if (s.site.index == i + 1) {
          program.substitutions.push_back(Found{s.kind, std::move(s.node)});
        } else {
          s.site = SubstSite::argument(s.site.index - (i + 2));
          moved.push_back(std::move(s));
        }
      }
      command.substitutions = std::move(kept);
      // Substitutions keep their word's place; the words "{}" grows to come after them.
      // Past the bound "{}" stays as written rather than grow the command without end.
      std::size_t grown = 0;
      for (std::size_t k = i + 2; k < end; ++k) {
        if (command.args[k].text.find("{}") == std::string::npos) continue;
        for (const Word& start : starts) grown += command.args[k].text.size() + start.text.size();
      }
      const bool fill = grown <= kMaxGrownText;
      std::vector<std::size_t> new_index(end > i + 2 ? end - (i + 2) : 0);
      for (std::size_t k = i + 2; k < end; ++k) {
        new_index[k - (i + 2)] = action.args.size();
        if (!fill) {
          action.args.push_back(command.args[k]);
          continue;
        }
        for (Word& w : with_starts(command.args[k], starts)) action.args.push_back(std::move(w));
      }
      for (Substitution& s : moved) s.site.index = new_index[s.site.index];
      action.substitutions = std::move(moved);
      set_program(action, std::move(program));
      Nest nest(*this, 1);
      if (nest.too_deep())
        return tl::unexpected(error_at(0, ParseErrorKind::Syntax, "command nests too deeply"));
      ++find_layers_;
      auto node = unwrap_command(std::move(action));
      --find_layers_;
      if (!node) return tl::unexpected(std::move(node.error()));
      command.substitutions.push_back(
          Substitution{SubstSite::exec(), std::move(*node), SubstKind::Exec});
    }
    i = end;
  }
  return {};
}

Result<void> Lower::add_guessed(SimpleCommand& command) {
  const std::optional<std::size_t> word = guess::command_word(command.args);
  const std::vector<guess::Text> texts = guess::command_texts(command.args);
  if (!word && texts.empty()) return {};
  std::vector<std::string> wrappers = command.wrappers;
  wrappers.push_back(command.program.text);
  std::vector<Node> run;
  // Option values read as shell text count only when they parse; a value that is no command
  // (a config file, a SQL statement that is not shell) is left to the program's own verdict.
  for (const guess::Text& t : texts) {
    if ((word && t.at > *word) || depth_ + 1 > kMaxNestedDepth) continue;
    const std::string_view text = std::string_view(command.args[t.at].text).substr(t.from);
    auto inner =
        parse_nested(text, depth_ + 1, variables_,
                     Budget{budget_.tree_depth + 2, budget_.nesting + 1, budget_.brace_words});
    if (!inner || inner->unknown_code) continue;
    std::vector<const SimpleCommand*> programs;
    inner->root.collect_simple(programs);
    if (programs.empty()) continue;
    unwrap::prefix_wrappers(inner->root, wrappers);
    run.push_back(std::move(inner->root));
  }
  if (word) {
    SimpleCommand inner;
    inner.wrappers = std::move(wrappers);
    inner.env = command.env;
    inner.args.assign(command.args.begin() + static_cast<long>(*word) + 1, command.args.end());
    set_program(inner, LoweredWord{command.args[*word], {}});
    Nest nest(*this, 1);
    if (!nest.too_deep()) {
      KESTROVE_TRY(node, unwrap_command(std::move(inner)));
      run.push_back(std::move(node));
    }
  }
  for (Node& node : run) {
    command.substitutions.push_back(
        Substitution{SubstSite::exec(), std::move(node), SubstKind::Exec});
  }
  return {};
}

Result<Node> Lower::nested(SimpleCommand command, std::string_view text, std::string_view name) {
  if (depth_ + 1 > kMaxNestedDepth) {
    // The string is left unparsed; say so rather than let it pass as harmless.
    flags_.eval_dynamic = true;
    unknown_code_ = true;
    return Node(std::move(command));
  }
  std::vector<std::string> inner_wrappers = command.wrappers;
  inner_wrappers.emplace_back(name);
  auto inner =
      parse_nested(text, depth_ + 1, variables_,
                   Budget{budget_.tree_depth + 2, budget_.nesting + 1, budget_.brace_words});
  if (!inner) {
    return tl::unexpected(
        error_at(0, ParseErrorKind::Nested,
                 "inside `" + std::string(name) + "`: " + inner.error().to_string()));
  }
  flags_.merge(inner->flags);
  unknown_code_ = unknown_code_ || inner->unknown_code;
  Node root = std::move(inner->root);
  unwrap::prefix_wrappers(root, inner_wrappers);
  if (!command.folders.empty()) unwrap::prefix_folders(root, command.folders);
  if (!command.env.empty()) unwrap::prefix_env(root, command.env);
  if (!command.substitutions.empty()) {
    for (Substitution& s : command.substitutions) s.site = SubstSite::wrapper_argument();
    if (auto* simple = std::get_if<SimpleCommand>(&root.value)) {
      for (Substitution& s : command.substitutions) simple->substitutions.push_back(std::move(s));
    } else {
      SimpleCommand holder;
      holder.substitutions = std::move(command.substitutions);
      root = list_node(std::move(root), ListOp::Then, Node(std::move(holder)));
    }
  }
  if (!command.redirects.empty()) {
    if (auto* simple = std::get_if<SimpleCommand>(&root.value)) {
      for (Redirect& r : command.redirects) simple->redirects.push_back(std::move(r));
    } else {
      root = Node(Group{std::move(command.redirects), std::move(root)});
    }
  }
  return root;
}

}  // namespace lower
}  // namespace kestrove_core::shell
