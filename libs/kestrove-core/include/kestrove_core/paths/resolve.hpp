#pragma once
// The path the kernel will reach for a path text: components taken from the left, each
// existing symbolic link replaced by its target before the next component (a ".." after a
// link is the parent of what the link points to), and only the part past the last existing
// folder taken as written. Every path the system judges goes through this one walk.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/paths/error.hpp"

namespace kestrove_core::paths {

// What an absolute path names, without following a link at its end.
struct Entry {
  enum class Kind { Missing, Folder, Link, Other };
  Kind kind = Kind::Missing;
  std::string target;  // Link: the link's text as stored
};

// The file-system facts the walk needs, passed in so the walk itself touches nothing.
using EntryLookup = std::function<Entry(const std::string& absolute)>;

// The real file system: lstat, and readlink for a link. A path that cannot be examined
// (missing, no permission, not a folder on the way) is Missing.
Entry lookup_entry(const std::string& absolute);

// The most links one walk follows before it calls the path a loop (the kernel's own bound).
inline constexpr std::size_t kMaxLinks = 40;

// `absolute` as the kernel reaches it: absolute, without "." and "..", every existing link on
// the way resolved. A ".." after a component that does not exist takes that component away
// again (as it would once the folder were made). With `follow_last` false a link at the very
// end stays itself, as for the calls that act on the link (unlink, rename, lstat), unless the
// text ends in "/" or "/." (the kernel then follows it). More than
// `kMaxLinks` links is `LinkLoop`. A relative `absolute` is taken against "/".
tl::expected<std::string, PathError> resolve_path(std::string_view absolute,
                                                  const EntryLookup& lookup,
                                                  bool follow_last = true);

}  // namespace kestrove_core::paths
