/*
 * Predicts the text a command substitution prints by matching the shape of its tree, without
 * running anything. A single command is dispatched on its program name, and a `cd` followed by
 * `pwd` is read as one folder. The path tools share one operand reader, whose result is then cut
 * for `dirname` and `basename`. Every result ends in the line feed the tool would print, and
 * nullopt at any stage means the output is not known from the words.
 */
#include "shell/substitution_output.hpp"

#include <array>

#include "shell/lower.hpp"
#include "shell/printed.hpp"

namespace kestrove_core::shell::printed {

namespace {

// The one operand of a path tool whose options only choose how links are followed, which the
// judge does itself when it resolves the path.
std::optional<Output> lone_path(const SimpleCommand& c, std::string_view options) {
  // Stays null until a path is found, so a second operand, or none at all, makes the answer
  // unknown.
  const Word* operand = nullptr;
  bool after_dashes = false;
  for (const Word& w : c.args) {
    if (!after_dashes && w.text == "--") {
      after_dashes = true;
      continue;
    }
    // A lone `-` is too short to be an option and counts as an operand, as does a dynamic word
    // even when its text starts with a dash.
    if (!after_dashes && w.text.size() > 1 && w.text.front() == '-' && !w.dynamic) {
      // The search starts after the first dash, so `-fn` passes when both letters are listed,
      // while a long option fails on its second dash. With an empty list every option is refused.
      if (w.text.find_first_not_of(options, 1) != std::string::npos) return std::nullopt;
      continue;
    }
    if (operand != nullptr || w.text.empty()) return std::nullopt;
    operand = &w;
  }
  if (operand == nullptr) return std::nullopt;
  const bool context = operand->dynamic;
  if (context && !lower::only_context_values(operand->text)) return std::nullopt;
  return Output{operand->text + "\n", context};
}

std::optional<Output> path_part(const SimpleCommand& c, bool directory) {
  auto path = lone_path(c, "");
  if (!path && !directory && c.args.size() == 2 && !c.args[1].dynamic) {
    // basename NAME SUFFIX: the suffix is taken off after the folders.
    SimpleCommand first = c;
    first.args.pop_back();
    path = lone_path(first, "");
    // The suffix might match text that comes from a variable's value, so such a path is left
    // unknown.
    if (path && path->context) return std::nullopt;
    if (path) {
      const std::string& suffix = c.args[1].text;
      std::string& t = path->text;
      t.pop_back();
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      t = t.substr(t.rfind('/') == std::string::npos ? 0 : t.rfind('/') + 1);
      // The suffix must be shorter than the name: `/a/b.txt` with `.txt` gives `b`, but `.txt`
      // with `.txt` stays whole.
      if (t.size() > suffix.size() && t.ends_with(suffix)) t.resize(t.size() - suffix.size());
      t += '\n';
      return path;
    }
  }
  if (!path) return std::nullopt;
  // Takes off the line feed lone_path added; the operand is never empty, so a character is left.
  std::string t = path->text.substr(0, path->text.size() - 1);
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  const std::size_t slash = t.rfind('/');
  // Of a path that holds $HOME, only a cut after it is known here.
  if (path->context &&
      (slash == std::string::npos || t.find_first_of("$}", slash) != std::string::npos)) {
    return std::nullopt;
  }
  if (directory) {
    if (slash == std::string::npos) {
      t = ".";
    } else {
      // A slash at index 0 is the root itself, so `/a` gives `/` and not an empty string.
      t = slash == 0 ? "/" : t.substr(0, slash);
    }
  } else if (slash != std::string::npos && t != "/") {
    t = t.substr(slash + 1);
  }
  // For `$HOME/a/b` the folder `$HOME/a` still holds the variable, while the last part `b` does
  // not, so only the folder keeps the mark.
  return Output{t + "\n", path->context && directory};
}

std::optional<Output> simple_output(const SimpleCommand& c) {
  // A nested substitution, a program name known only at run time or a variable set for the command
  // could change what is printed.
  if (!c.substitutions.empty() || c.program.dynamic || !c.env.empty()) return std::nullopt;
  const std::string& p = c.program.text;
  if (p == "realpath") return lone_path(c, "LPesqz");
  if (p == "readlink")
    return c.has_any_flag(std::array<std::string_view, 3>{"-f", "-e", "-m"})
               ? lone_path(c, "fenmqsvz")
               : std::nullopt;
  // Without `-d`, `ls` would list a folder's contents, which the words do not tell.
  if (p == "ls") return c.has_flag("-d") ? lone_path(c, "d1") : std::nullopt;
  if (p == "dirname") return path_part(c, true);
  if (p == "basename") return path_part(c, false);
  if (p == "pwd" && c.args.empty()) return Output{"$PWD\n", true};
  if (auto fed = printed_text(c); fed && fed->known) return Output{std::move(fed->text), false};
  return std::nullopt;
}

}  // namespace

std::optional<Output> substitution_output(const Node& body) {
  if (const auto* simple = std::get_if<SimpleCommand>(&body.value)) return simple_output(*simple);
  // cd DIR; pwd (or with &&): the folder, as the judge resolves it.
  const auto* list = std::get_if<List>(&body.value);
  if (list == nullptr || (list->op != ListOp::Then && list->op != ListOp::And)) return std::nullopt;
  const auto* cd = std::get_if<SimpleCommand>(&list->left->value);
  const auto* pwd = std::get_if<SimpleCommand>(&list->right->value);
  if (cd == nullptr || pwd == nullptr || cd->program.text != "cd" || pwd->program.text != "pwd" ||
      !pwd->args.empty() || !cd->substitutions.empty()) {
    return std::nullopt;
  }
  // A bare `cd` goes to the home folder, written here as `~`.
  auto folder =
      cd->args.empty() ? std::optional<Output>(Output{"~\n", false}) : lone_path(*cd, "LP");
  if (!folder) return std::nullopt;
  const std::string& t = folder->text;
  if (t.starts_with('/') || t.starts_with('~') || t.starts_with('$')) return folder;
  // A relative folder is anchored to the starting directory: `cd sub; pwd` gives `$PWD/sub`.
  return Output{"$PWD/" + t, true};
}

}  // namespace kestrove_core::shell::printed
