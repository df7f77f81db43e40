/*
 * Compiles an include and an exclude glob list into one regex each and decides whether a path is
 * in the first and not in the second. Creation goes through the context's cache, and a pair is
 * stored only after both lists compile. Matching first asks the context for a kept answer, then
 * tests the resolved path and, failing that, the path as written. Errors are handed back as
 * PathError and are not kept.
 */
#include "kestrove_core/paths/matcher.hpp"

#include <algorithm>
#include <vector>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/glob.hpp"

namespace kestrove_core::paths {

namespace {

constexpr std::string_view kSetName = "<glob set>";

// The exclude list runs only after an include hit, so its errors cannot surface for a path that
// was not included.
tl::expected<bool, PathError> included(const PathMatcher& m, std::string_view path) {
  auto in = m.include.is_match(path);
  if (!in || !*in) return in;
  auto out = m.exclude.is_match(path);
  if (!out) return out;
  return !*out;
}

}  // namespace

tl::expected<bool, PathError> GlobSet::is_match(std::string_view path) const {
  // No regex means the list was empty: an empty include accepts no path, an empty exclude removes
  // none.
  if (!regex) return false;
  auto hit = regex->full_match(display(path));
  if (!hit) return tl::unexpected(PathError::glob(std::string(kSetName), hit.error().message));
  return *hit;
}

tl::expected<GlobSet, PathError> build_globs(const PathContext& ctx,
                                             std::span<const std::string> patterns,
                                             bool case_insensitive) {
  const glob::Dialect dialect{.literal_separator = true, .case_insensitive = case_insensitive};
  std::vector<std::string> translated;
  translated.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    auto normalized = ctx.normalize_pattern(pattern);
    if (!normalized) return tl::unexpected(normalized.error());
    auto source = glob::translate(*normalized, dialect);
    // Quotes the pattern as the caller wrote it, not its normalized form.
    if (!source) return tl::unexpected(PathError::glob(pattern, source.error()));
    translated.push_back(std::move(*source));
  }
  if (translated.empty()) return GlobSet{};
  auto compiled = regex::Regex::compile(glob::set_source(translated, dialect));
  if (compiled) return GlobSet{std::move(*compiled)};
  // Name the pattern that broke the set when one does on its own.
  for (std::size_t i = 0; i < translated.size(); ++i) {
    auto alone = regex::Regex::compile(
        glob::set_source(std::span<const std::string>(&translated[i], 1), dialect));
    if (!alone) return tl::unexpected(PathError::glob(patterns[i], alone.error().to_string()));
  }
  return tl::unexpected(PathError::glob(std::string(kSetName), compiled.error().to_string()));
}

tl::expected<PathMatcher, PathError> PathMatcher::create(const PathContext& ctx,
                                                         std::span<const std::string> include,
                                                         std::span<const std::string> exclude,
                                                         bool case_insensitive) {
  if (auto cached = ctx.cached_matcher(GlobCacheView{include, exclude, case_insensitive})) {
    return *cached;
  }
  // The owning key copies the strings, so it is built only after the lookup by view has missed.
  GlobCacheKey key{
      {include.begin(), include.end()}, {exclude.begin(), exclude.end()}, case_insensitive};
  PathMatcher matcher;
  auto in = build_globs(ctx, include, case_insensitive);
  if (!in) return tl::unexpected(in.error());
  matcher.include = std::move(*in);
  auto out = build_globs(ctx, exclude, case_insensitive);
  if (!out) return tl::unexpected(out.error());
  matcher.exclude = std::move(*out);
  // The address is what counts, not the character: copies of this matcher share it, and with it
  // their kept answers. It has to be set before caching, or the cached copy would have no identity
  // and is_match would bypass the kept answers.
  matcher.identity_ = std::make_shared<const char>('\0');
  ctx.cache_matcher(std::move(key), matcher);
  return matcher;
}

tl::expected<bool, PathError> PathMatcher::is_match(const PathContext& ctx,
                                                    std::string_view path) const {
  // Rules that share a list (most name the same catalog lists) test the same paths with the
  // same compiled pair: the context answers again without running the regexes.
  if (identity_) {
    if (std::optional<bool> known = ctx.known_match(identity_.get(), path)) return *known;
  }
  auto hit = match_forms(ctx, path);
  if (hit && identity_) ctx.remember_match(identity_, path, *hit);
  return hit;
}

tl::expected<bool, PathError> PathMatcher::match_forms(const PathContext& ctx,
                                                       std::string_view path) const {
  auto resolved = ctx.normalize(path);
  if (!resolved) return tl::unexpected(resolved.error());
  // Each form is judged against both lists on its own, so a path whose resolved form is excluded
  // can still match as written.
  auto hit = included(*this, *resolved);
  if (!hit || *hit) return hit;
  auto expanded = ctx.expand(path);
  if (!expanded) return tl::unexpected(expanded.error());
  // The written form names the same file spelled through links, as long as no ".." follows
  // a link in it; with a ".." it may name another file, so only the resolved form counts.
  const Components parts = split(*expanded);
  if (std::find(parts.parts.begin(), parts.parts.end(), "..") != parts.parts.end()) return false;
  std::string lexical = lexical_normalize(join(ctx.cwd(), *expanded));
  // The same text would get the same answer, already known to be false.
  if (lexical == *resolved) return false;
  return included(*this, lexical);
}

}  // namespace kestrove_core::paths
