#pragma once
// Path texts as component lists. Paths are compared, joined and named component by component
// so that "a//b/" and "a/b" are one path, while "." and ".." stay lexical (they are removed
// only by `lexical_normalize`, never by looking at the file system).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove_core::paths {

// The components of a path: whether it starts at the root, then its parts. Empty parts and
// "." parts are dropped, except a "." at the very start of a relative path ("./a").
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};
Components split(std::string_view path);

// `rest` taken against `base`: an absolute `rest` replaces `base`; an empty `base` gives
// `rest`; otherwise one "/" joins them (none added when `base` already ends with one, so
// "a" joined with "" is "a/").
std::string join(std::string_view base, std::string_view rest);

// The last component when it is an ordinary name (not ".", "..", the root or nothing).
std::optional<std::string_view> file_name(std::string_view path);

// Component-wise equality and order ("/a/b/" equals "/a//b"; the root sorts first, then ".",
// then "..", then names by their bytes).
bool same_path(std::string_view a, std::string_view b);
int compare_paths(std::string_view a, std::string_view b);

// The path as text: byte sequences that are not UTF-8 become U+FFFD, one per maximal
// invalid subsequence.
std::string display(std::string_view path);

}  // namespace kestrove_core::paths
