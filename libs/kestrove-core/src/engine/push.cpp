#include "kestrove_core/engine/push.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace kestrove_core::engine::push {

namespace {

using shell::SimpleCommand;
using shell::Word;

// git's own options before the subcommand that take the next word as their value.
constexpr std::array<std::string_view, 2> kGitValueOptions = {"-C", "-c"};
// git push options that take the next word as their value.
constexpr std::array<std::string_view, 5> kPushValueOptions = {
    "-o", "--push-option", "--receive-pack", "--exec", "--repo"};

bool listed(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The index of the word "push" when `c` runs git push, and whether git was told to work in
// another folder (-C, --git-dir, --work-tree), whose branch the working folder does not tell.
std::optional<std::size_t> push_at(const SimpleCommand& c, bool& elsewhere) {
  if (c.program.text != "git") return std::nullopt;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (t == "push") return i;
    if (t.empty() || t.front() != '-') return std::nullopt;
    if (t == "-C" || t.starts_with("--git-dir") || t.starts_with("--work-tree")) elsewhere = true;
    if (listed(kGitValueOptions, t) || t == "--git-dir" || t == "--work-tree") ++i;
  }
  return std::nullopt;
}

void name_branch(SimpleCommand& c, const std::function<std::optional<std::string>()>& branch) {
  bool elsewhere = false;
  const std::optional<std::size_t> at = push_at(c, elsewhere);
  if (!at) return;
  const std::optional<std::string> current = elsewhere ? std::nullopt : branch();
  const std::string named = current ? *current : std::string(kUnknownBranch);
  bool force = false;
  bool every_branch = false;
  std::vector<std::size_t> positional;
  bool options_end = false;
  for (std::size_t i = *at + 1; i < c.args.size(); ++i) {
    const std::string_view t = c.args[i].text;
    if (!options_end && t == "--") {
      options_end = true;
      continue;
    }
    if (!options_end && t.size() > 1 && t.front() == '-') {
      const std::string_view name = t.substr(0, t.find('='));
      if (name == "--force" || name == "--force-with-lease") force = true;
      if (name == "--all" || name == "--mirror" || name == "--branches") every_branch = true;
      if (!t.starts_with("--") && t.find('f') != std::string_view::npos) {
        // A short cluster: -f anywhere before a letter that takes a value.
        for (char ch : t.substr(1)) {
          if (ch == 'f') force = true;
          if (ch == 'o') break;
        }
      }
      if (listed(kPushValueOptions, t) || (!t.starts_with("--") && t.find('o') == t.size() - 1)) {
        ++i;
      }
      continue;
    }
    positional.push_back(i);
  }
  // The first positional word is the remote; the rest are refspecs.
  bool plus = false;
  for (std::size_t k = 1; k < positional.size(); ++k) {
    plus = plus || c.args[positional[k]].text.starts_with("+");
  }
  if (!force && !plus) return;
  for (std::size_t k = 1; k < positional.size(); ++k) {
    Word& w = c.args[positional[k]];
    if (w.text == "HEAD" || w.text == "+HEAD") w.text = w.text.substr(0, w.text.size() - 4) + named;
  }
  if (every_branch) {
    c.args.push_back(Word::literal(kUnknownBranch));
  } else if (positional.size() < 2) {
    c.args.push_back(Word::literal(named));
  }
}

}  // namespace

namespace {

// The text without one trailing line end ("\n" or "\r\n").
std::string_view one_line(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> branch_of_head(std::string_view head) {
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  const std::string_view line = one_line(head);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view name = line.substr(kPrefix.size());
  if (name.empty() || has_control(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> gitdir_of_file(std::string_view text, std::string_view base) {
  constexpr std::string_view kPrefix = "gitdir: ";
  const std::string_view line = one_line(text);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string_view dir = line.substr(kPrefix.size());
  if (dir.empty() || has_control(dir)) return std::nullopt;
  if (dir.front() == '/') return std::string(dir);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += dir;
  return out;
}

void name_pushed_branches(shell::CommandTree& tree, const BranchSource& branch) {
  std::optional<std::optional<std::string>> read;
  auto once = [&]() -> std::optional<std::string> {
    if (!read) read = branch ? branch() : std::nullopt;
    return *read;
  };
  // The tree is this caller's own; its commands are reached through the const walk.
  for (const SimpleCommand* c : tree.simple_commands()) {
    name_branch(const_cast<SimpleCommand&>(*c), once);
  }
}

}  // namespace kestrove_core::engine::push
