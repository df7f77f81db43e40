#include "paths/extract_folder.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kestrove_core/paths/components.hpp"

namespace kestrove_core::paths::extract {

namespace {

using shell::SimpleCommand;

// Programs that start a shell of their own: a folder change inside lasts only there.
constexpr std::array<std::string_view, 8> kShells = {"sh",  "bash", "dash", "zsh",
                                                     "ksh", "ash",  "mksh", "su"};
// Wrappers that run a builtin in the shell itself.
constexpr std::array<std::string_view, 4> kInShell = {"builtin", "command", "eval", "time"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool moves(const SimpleCommand& c) {
  const std::string& p = c.program.text;
  return p == "cd" || p == "pushd" || p == "popd";
}

// Whether the command or a shell it runs in is moved by a wrapper (env -C DIR).
bool moved_by_wrapper(const SimpleCommand& c) { return !c.folders.empty(); }

// The length of a leading "$HOME" or "${HOME}" that ends the text or a component, else 0.
std::size_t home_prefix(std::string_view t) {
  for (std::string_view h : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    if (t.starts_with(h) && (t.size() == h.size() || t[h.size()] == '/')) return h.size();
  }
  return 0;
}

// The operand as a folder text, when the words tell it: literal, or starting with $HOME.
std::optional<std::string> literal_operand(const shell::Word& w) {
  if (w.text.empty()) return std::nullopt;
  if (!w.dynamic) return w.text;
  const std::size_t home = home_prefix(w.text);
  if (home == 0 || w.text.find_first_of("$`", home) != std::string::npos) return std::nullopt;
  return w.text;
}

Folder unknown() { return Folder{Folder::Kind::Unknown, {}}; }

Folder moved_to(const Folder& from, const std::string& operand) {
  if (is_anchored(operand) || from.kind == Folder::Kind::Start) {
    return Folder{Folder::Kind::Known, operand};
  }
  if (from.kind == Folder::Kind::Unknown) return unknown();
  return Folder{Folder::Kind::Known, join(from.path, operand)};
}

// `from` moved by the wrapper folders of `c` whose layer is in [first, end).
Folder wrapped(Folder from, const SimpleCommand& c, std::size_t first, std::size_t end) {
  for (const shell::WrapperFolder& f : c.folders) {
    if (f.layer < first || f.layer >= end) continue;
    const std::optional<std::string> operand = literal_operand(f.folder);
    from = operand ? moved_to(from, *operand) : unknown();
  }
  return from;
}

// The folder after a cd, pushd or popd run in the shell that was in `from`.
Folder after_move(const Folder& from, const SimpleCommand& c) {
  const std::string& p = c.program.text;
  std::size_t i = 0;
  bool no_change = false;
  // Options: cd -L/-P/-e/-@, pushd and popd -n (the stack changes, not the folder).
  for (; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t == "--") {
      ++i;
      break;
    }
    const std::string_view letters = p == "cd" ? "LPe@" : "n";
    if (t.size() < 2 || t.front() != '-' ||
        t.find_first_not_of(letters, 1) != std::string_view::npos) {
      break;
    }
    if (p != "cd") no_change = true;
  }
  if (no_change) return from;
  const std::size_t operands = c.args.size() - i;
  if (p == "popd") return unknown();
  if (operands == 0) return p == "cd" ? moved_to(from, "~") : unknown();
  if (operands > 1) return unknown();
  const shell::Word& w = c.args[i];
  // "-" is the previous folder; pushd +N and -N rotate the stack.
  if (w.text == "-" || (p == "pushd" && (w.text.front() == '+' || w.text.front() == '-'))) {
    return unknown();
  }
  const std::optional<std::string> operand = literal_operand(w);
  return operand ? moved_to(from, *operand) : unknown();
}

bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool is_anchored(std::string_view text) {
  return text.starts_with('/') || text.starts_with('~') || home_prefix(text) > 0;
}

std::size_t working_folder_prefix(std::string_view t) {
  // /proc/self is the program's own process, /proc/$$ the shell's: both work in the folder
  // the command runs in.
  for (std::string_view p : {std::string_view("$PWD"), std::string_view("${PWD}"),
                             std::string_view("/proc/self/cwd"),
                             std::string_view("/proc/thread-self/cwd"),
                             std::string_view("/proc/$$/cwd"), std::string_view("/proc/${$}/cwd")}) {
    if (t.starts_with(p) && (t.size() == p.size() || t[p.size()] == '/')) return p.size();
  }
  return 0;
}

std::string in_folder(const Folder& folder, std::string_view text) {
  if (const std::size_t working = working_folder_prefix(text); working > 0) {
    // The folder the command started in is what $PWD stands for where the action runs.
    const std::string rest(text.substr(working));
    if (folder.kind == Folder::Kind::Known) return join(folder.path, "." + rest);
    return "$PWD" + rest;
  }
  if (folder.kind != Folder::Kind::Known || is_anchored(text)) return std::string(text);
  return join(folder.path, text);
}

Folder program_folder(const Folder& folder, const SimpleCommand& c) {
  if (c.program.text != "git") return folder;
  Folder out = folder;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t.size() < 2 || t.front() != '-') break;  // git's own options end at its command
    if (t == "-C" && i + 1 < c.args.size()) {
      const shell::Word& dir = c.args[++i];
      if (dir.text.empty()) continue;  // -C "" leaves the folder as it is
      const std::optional<std::string> operand = literal_operand(dir);
      out = operand ? moved_to(out, *operand) : unknown();
    } else if (t == "-c" || t == "--git-dir" || t == "--work-tree" || t == "--namespace" ||
               t == "--super-prefix" || t == "--config-env") {
      ++i;
    }
  }
  return out;
}

FolderMap::FolderMap(const shell::CommandTree& tree,
                     const std::vector<const SimpleCommand*>& commands) {
  if (std::any_of(commands.begin(), commands.end(),
                  [](const SimpleCommand* c) { return moves(*c) || moved_by_wrapper(*c); })) {
    walk(tree.root);
  }
}

Folder FolderMap::of(const SimpleCommand& command) const {
  auto it = commands_.find(&command);
  return it == commands_.end() ? Folder{} : it->second;
}

Folder FolderMap::of(const shell::Redirect& redirect) const {
  auto it = redirects_.find(&redirect);
  return it == redirects_.end() ? Folder{} : it->second;
}

Folder& FolderMap::current(const Key& key, const SimpleCommand* starting) {
  // Shells that are not around this command have ended.
  std::erase_if(state_, [&](const auto& entry) { return !is_prefix(entry.first, key); });
  if (auto it = state_.find(key); it != state_.end()) return it->second;
  // A shell starts in the folder of the nearest shell around it (shorter keys sort first),
  // moved there by the wrappers between them (env -C DIR bash -c …).
  Folder start;
  std::size_t around = 0;
  for (const auto& [k, f] : state_) {
    start = f;
    around = k.size();
  }
  if (starting != nullptr) start = wrapped(start, *starting, around, key.size());
  return state_[key] = start;
}

void FolderMap::forget() {
  for (auto& entry : state_) entry.second = unknown();
  state_[Key{}] = unknown();
}

void FolderMap::redirects(const std::vector<shell::Redirect>& list) {
  auto it = state_.find(Key{});
  const Folder here = it == state_.end() ? Folder{} : it->second;
  for (const shell::Redirect& r : list) redirects_[&r] = here;
}

void FolderMap::command(const SimpleCommand& c) {
  // The command runs inside every shell among its wrappers; wrappers after the last shell
  // run it as a program of their own, except those that run a builtin in place.
  std::size_t shells = 0;
  for (std::size_t i = 0; i < c.wrappers.size(); ++i) {
    if (one_of(c.wrappers[i], kShells)) shells = i + 1;
  }
  const Key key(c.wrappers.begin(), c.wrappers.begin() + static_cast<long>(shells));
  const bool in_place =
      std::all_of(c.wrappers.begin() + static_cast<long>(shells), c.wrappers.end(),
                  [](const std::string& w) { return one_of(w, kInShell); });
  const Folder here = current(key, &c);
  // The shell opens the redirections; a wrapper's folder counts for its command alone.
  commands_[&c] = wrapped(here, c, key.size(), c.wrappers.size());
  for (const shell::Redirect& r : c.redirects) redirects_[&r] = here;
  for (const shell::Substitution& s : c.substitutions) scoped(s.node);
  if (!moves(c)) return;
  ++moves_;
  current(key) = in_place ? after_move(here, c) : unknown();
}

// A part that runs in a subshell, or may not run at all: a folder change inside leaves the
// folder unknown for everything after it.
void FolderMap::scoped(const shell::Node& node) {
  const std::size_t before = moves_;
  walk(node);
  if (moves_ != before) forget();
}

void FolderMap::walk(const shell::Node& node) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SimpleCommand>) {
          command(n);
        } else if constexpr (std::is_same_v<T, shell::Pipeline>) {
          for (const shell::Node& stage : n.stages) scoped(stage);
        } else if constexpr (std::is_same_v<T, shell::List>) {
          walk_chain(n);
        } else if constexpr (std::is_same_v<T, shell::Subshell>) {
          redirects(n.redirects);
          scoped(*n.body);
        } else if constexpr (std::is_same_v<T, shell::Group>) {
          redirects(n.redirects);
          walk(*n.body);
        } else if constexpr (std::is_same_v<T, shell::Compound>) {
          redirects(n.redirects);
          const std::size_t before = moves_;
          for (const shell::Node& part : n.body) walk(part);
          if (moves_ != before) forget();
        } else if constexpr (std::is_same_v<T, shell::Assignments>) {
          for (const shell::EnvAssign& a : n.assignments) {
            for (const shell::Substitution& s : a.substitutions) scoped(s.node);
          }
        }
      },
      node.value);
}

// Each list walks its left side, in a scope when it runs in the background, then its right
// side; an explicit stack keeps a long chain off the call stack.
void FolderMap::walk_chain(const shell::List& list) {
  struct Step {
    enum class Kind { Walk, Scoped, EndScope } kind = Kind::Walk;
    const shell::Node* node = nullptr;
    std::size_t before = 0;  // EndScope: the folder changes met when the scope began
  };
  std::vector<Step> work;
  const auto push_list = [&](const shell::List& l) {
    work.push_back({Step::Kind::Walk, &*l.right});
    const bool background = l.op == shell::ListOp::Background;
    work.push_back({background ? Step::Kind::Scoped : Step::Kind::Walk, &*l.left});
  };
  push_list(list);
  while (!work.empty()) {
    const Step step = work.back();
    work.pop_back();
    if (step.kind == Step::Kind::EndScope) {
      if (moves_ != step.before) forget();
    } else if (step.kind == Step::Kind::Scoped) {
      work.push_back({Step::Kind::EndScope, nullptr, moves_});
      work.push_back({Step::Kind::Walk, step.node});
    } else if (const auto* inner = std::get_if<shell::List>(&step.node->value)) {
      push_list(*inner);
    } else {
      walk(*step.node);
    }
  }
}

}  // namespace kestrove_core::paths::extract
