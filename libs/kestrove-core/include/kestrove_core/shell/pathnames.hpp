#pragma once
// File name patterns: the names the shell would pass for an unquoted word with "*", "?" or
// "[…]", matched against the file system at judging time with bash's default options (no
// match keeps the word alone; a leading dot only by an explicit dot). The folders are read
// through a function the caller passes, so the matching itself touches nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/shell/tree.hpp"

namespace kestrove_core::shell::pathnames {

struct Entry {
  std::string name;
  bool folder = false;  // a folder, or a link to one
};

// The entries of an absolute folder ("." and ".." may be among them), or nothing when it
// cannot be read.
using ListFolder = std::function<std::optional<std::vector<Entry>>(const std::string& folder)>;
// The absolute folder that the fixed leading part of a pattern names ("" for the working
// folder; "~", "$HOME" and the like as the shell reads them), or nothing.
using ResolveFolder = std::function<std::optional<std::string>(std::string_view written)>;

// Bounds, so that a pattern such as /*/*/* cannot stall a check.
inline constexpr std::size_t kMaxNamesPerWord = 4096;
inline constexpr std::size_t kMaxNamesPerCommand = 16384;
inline constexpr std::size_t kMaxEntriesRead = 65536;

// What one command text has used of the bounds so far.
struct Budget {
  std::size_t names = 0;
  std::size_t entries = 0;
};

// The names that `pattern` (a word's pattern: shell syntax, quoted characters escaped) matches,
// sorted, each written with the pattern's fixed leading part as written; or why the bounds
// were passed.
tl::expected<std::vector<std::string>, std::string> match(std::string_view pattern,
                                                          const ResolveFolder& resolve,
                                                          const ListFolder& list, Budget& budget);

// Puts the names each pattern argument of every command in `tree` matches right after it;
// the pattern word stays.
tl::expected<void, std::string> expand(CommandTree& tree, const ResolveFolder& resolve,
                                       const ListFolder& list);

// The folder lister over the real file system.
std::optional<std::vector<Entry>> list_folder(const std::string& folder);

}  // namespace kestrove_core::shell::pathnames
