#pragma once
// Helpers of wrapper unwrapping (sudo, env, nice, timeout, xargs, shells with -c, ...): option
// skipping, assignments passed on by a wrapper, and the walks that carry a removed wrapper's
// names and assignments onto the commands of a nested command string.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::unwrap {

// Which options of a wrapper take a value, so that the value is not taken for the program.
struct OptionSpec {
  std::span<const char> short_with_value;
  std::span<const std::string_view> long_with_value;
};

// Index of the first argument that is neither an option nor an option's value, if any.
std::optional<std::size_t> skip_options(std::span<const Word> args, const OptionSpec& spec);

// NAME=value and NAME+=value words from `start` on, and the index of the first other word.
std::pair<std::vector<EnvAssign>, std::size_t> take_assignments(std::span<const Word> args,
                                                                std::size_t start);

// The words `env -S` makes of its string: split at blanks, with its quotes and backslash
// escapes, a "#" word ending the string and "\c" ending it at once; "${NAME}" is kept as
// written and makes its word dynamic. Nothing when env would refuse the string.
std::optional<std::vector<Word>> env_split_string(std::string_view text);

// Puts `names` in front of the wrappers of every simple command in `node`, and counts them in
// the layers of its folders.
void prefix_wrappers(Node& node, std::span<const std::string> names);

// Gives `place` to every command in `node` that has none yet, those inside its commands'
// substitutions included (a placed command's substitutions were placed with it).
void place_unplaced(Node& node, text::ByteSpan place);

// Puts copies of `assignments` in front of the env of every simple command in `node` (not those
// inside its commands' substitutions).
void prefix_env(Node& node, std::span<const EnvAssign> assignments);
// Puts the folders a wrapper ran a command string in before those of every command it holds
// (their layers already count the wrapper's names, see prefix_wrappers).
void prefix_folders(Node& node, std::span<const WrapperFolder> folders);

}  // namespace kestrove_core::shell::unwrap
