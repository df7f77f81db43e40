#pragma once
// Whether a path falls under include globs and under none of exclude globs. Patterns are
// normalised through the context first, so "~", "$HOME", relative patterns and ".." mean the
// same in patterns as in paths; compiled matchers are cached in the context.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/error.hpp"
#include "kestrove_core/regex/regex.hpp"

namespace kestrove_core::paths {

// Compiled path globs; a set without patterns matches nothing.
struct GlobSet {
  std::optional<regex::Regex> regex;

  // Whether any glob matches the whole path (bytes that are not UTF-8 count as U+FFFD). A
  // subject that exhausts the regex budget is an error, never a silent "no".
  tl::expected<bool, PathError> is_match(std::string_view path) const;
};

// Path globs compiled with the path dialect ("*" does not cross "/").
tl::expected<GlobSet, PathError> build_globs(const PathContext& ctx,
                                             std::span<const std::string> patterns,
                                             bool case_insensitive);

// A plain value; copies share the compiled sets.
class PathMatcher {
 public:
  // The matcher for these lists from the context's cache, compiled and cached on first use.
  // Failures are not cached.
  static tl::expected<PathMatcher, PathError> create(const PathContext& ctx,
                                                     std::span<const std::string> include,
                                                     std::span<const std::string> exclude,
                                                     bool case_insensitive);

  // True when the resolved or the lexical form of `path` is included and not excluded, so a
  // path written through a symbolic link and a link leading into a covered folder both count.
  tl::expected<bool, PathError> is_match(const PathContext& ctx, std::string_view path) const;

  GlobSet include;
  GlobSet exclude;

 private:
  tl::expected<bool, PathError> match_forms(const PathContext& ctx, std::string_view path) const;
  // Names this compiled pair while any copy of it lives; a context keeps its answers by it.
  std::shared_ptr<const char> identity_;
};

}  // namespace kestrove_core::paths
