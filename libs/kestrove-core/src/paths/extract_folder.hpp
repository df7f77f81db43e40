#pragma once
// The folder each command of a parsed shell command runs in, as far as the words tell: `cd`
// and `pushd` move it for what follows in the same shell, a wrapper's folder option (`env -C
// DIR`) for the command it runs; where that cannot be followed the folder is unknown.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::paths::extract {

struct Folder {
  enum class Kind { Start, Known, Unknown };
  Kind kind = Kind::Start;  // Start: the folder the command was started in
  std::string path;         // Known: the folder as the command names it ("~", "/", "build")
  bool operator==(const Folder&) const = default;
};

// A path the command gives, taken in `folder`: relative texts are joined to a known folder.
std::string in_folder(const Folder& folder, std::string_view text);

// The length of a leading name of the working folder ($PWD, /proc/self/cwd and the like)
// that ends the text or a component, else 0.
std::size_t working_folder_prefix(std::string_view text);

// Whether the text names a path that does not depend on the working folder.
bool is_anchored(std::string_view text);

// The folder a program takes its file arguments in when it moves there itself: git's -C
// options, in order, from `folder`; any other program stays in `folder`.
Folder program_folder(const Folder& folder, const shell::SimpleCommand& command);

class FolderMap {
 public:
  // Walks the tree in the order the shell runs it; cheap when none of its simple commands
  // (`commands`, as the tree lists them) changes folder.
  FolderMap(const shell::CommandTree& tree,
            const std::vector<const shell::SimpleCommand*>& commands);

  Folder of(const shell::SimpleCommand& command) const;
  Folder of(const shell::Redirect& redirect) const;

 private:
  using Key = std::vector<std::string>;
  void walk(const shell::Node& node);
  void walk_chain(const shell::List& list);
  void scoped(const shell::Node& node);
  void command(const shell::SimpleCommand& command);
  void redirects(const std::vector<shell::Redirect>& list);
  // The folder of the shell `key` names; a shell met for the first time starts where the
  // wrappers of `starting` (the command that starts it) put it.
  Folder& current(const Key& key, const shell::SimpleCommand* starting = nullptr);
  void forget();

  std::map<Key, Folder> state_;  // by the shells a command runs inside
  std::unordered_map<const shell::SimpleCommand*, Folder> commands_;
  std::unordered_map<const shell::Redirect*, Folder> redirects_;
  std::size_t moves_ = 0;  // folder changes met so far
};

}  // namespace kestrove_core::paths::extract
