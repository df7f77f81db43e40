/*
 * Turns path text as a shell command writes it into absolute paths with links resolved, relative
 * to a home and a working folder fixed at construction. normalize() expands the text, joins it to
 * the working folder and walks the result through entry(); normalize_pattern() shares the
 * expansion but then works on the text alone. What is learnt on the way is kept in the context's
 * caches, which also hold compiled matchers and their answers on behalf of callers. Each cache has
 * its own mutex, and no method holds two at once. A moved-from context has no caches, so the
 * methods that use them test caches_ first.
 */
#include "kestrove_core/paths/context.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/matcher.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "kestrove_core/shell/parameter.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::paths {

namespace context_detail {

// Orders stored keys and looked-up views alike, so a lookup needs no copy of the lists.
struct GlobKeyOrder {
  using is_transparent = void;
  static GlobCacheView view(const GlobCacheKey& k) {
    return {k.include, k.exclude, k.case_insensitive};
  }
  static const GlobCacheView& view(const GlobCacheView& v) { return v; }
  // Compares the include lists, then the exclude lists, then the flag, with false before true. The
  // lists are compared in sequence, so the same patterns in another order make a different key.
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const GlobCacheView x = view(a);
    const GlobCacheView y = view(b);
    if (auto c = std::lexicographical_compare_three_way(x.include.begin(), x.include.end(),
                                                        y.include.begin(), y.include.end());
        c != 0) {
      return c < 0;
    }
    if (auto c = std::lexicographical_compare_three_way(x.exclude.begin(), x.exclude.end(),
                                                        y.exclude.begin(), y.exclude.end());
        c != 0) {
      return c < 0;
    }
    return x.case_insensitive < y.case_insensitive;
  }
};

// A matcher's answer for one path, looked up by a view of the path.
struct MatchKeyView {
  const void* matcher = nullptr;
  std::string_view path;
};
struct MatchKey {
  // The stored key owns a share, so the matcher's address cannot be reused by another matcher
  // while the entry exists; with a bare pointer, an old answer could be given for a new matcher.
  std::shared_ptr<const char> matcher;
  std::string path;
};
struct MatchKeyHash {
  using is_transparent = void;
  std::size_t operator()(const MatchKeyView& k) const {
    return std::hash<std::string_view>{}(k.path) ^ (std::hash<const void*>{}(k.matcher) * 31);
  }
  // Goes through the view overload, because a stored key and an equal view must hash alike for
  // lookups by view to find it.
  std::size_t operator()(const MatchKey& k) const {
    return (*this)(MatchKeyView{k.matcher.get(), k.path});
  }
};
struct MatchKeyEqual {
  using is_transparent = void;
  static MatchKeyView view(const MatchKey& k) { return {k.matcher.get(), k.path}; }
  static const MatchKeyView& view(const MatchKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const MatchKeyView x = view(a);
    const MatchKeyView y = view(b);
    return x.matcher == y.matcher && x.path == y.path;
  }
};

}  // namespace context_detail

struct PathContext::Caches {
  std::mutex resolve_mutex;
  // From the expanded path joined to the working folder, ".." still in it, to the resolved path.
  std::unordered_map<std::string, std::string> resolve;
  // What each examined path named, so the folders many paths share (the home folder, the
  // working folder) are looked at once per context.
  std::mutex entry_mutex;
  std::unordered_map<std::string, Entry> entries;
  std::mutex glob_mutex;
  std::map<GlobCacheKey, PathMatcher, context_detail::GlobKeyOrder> glob;
  // The answers depend only on the compiled pair and this context's view of the path, which
  // the resolve cache above keeps for the context's life as well.
  std::mutex match_mutex;
  std::unordered_map<context_detail::MatchKey, bool, context_detail::MatchKeyHash,
                     context_detail::MatchKeyEqual>
      matches;
};

namespace {

// Goes on after the inserted text, so a replacement that contains `from` is not replaced again:
// "$HOME:$HOME" with "/h" becomes "/h:$HOME", and the search resumes at 2. `from` must not be
// empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// name -> home folder of a passwd file, first line of a name winning; nothing when the file
// cannot be read as UTF-8 text.
void read_passwd(const std::string& file, std::map<std::string, std::string>& users) {
  auto text = read_regular_file(file);
  if (!text || !text::is_utf8(*text)) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Only a line ended by a newline loses its "\r"; on an unterminated last line it stays part of
    // the text.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
      std::size_t colon = line.find(':', start);
      // Without a further colon the length is npos minus start, which substr cuts to the rest of
      // the line.
      fields.push_back(line.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // The home folder is the sixth field. "short:x:1" has three fields and is skipped;
    // "nohome:x:5:5::" has six, but the sixth is empty.
    if (fields.size() < 6 || fields[0].empty() || fields[5].empty()) continue;
    // emplace leaves an existing name alone, which makes the first line win and also protects an
    // entry put in before the file is read.
    users.emplace(std::string(fields[0]), std::string(fields[5]));
  }
}

}  // namespace

// Works on the text alone, without looking at links. A ".." removes the part kept before it, or
// vanishes when there is none: "a/../../b" keeps "a", drops it, ignores the second ".." and gives
// "b". A relative path that cancels out gives "".
std::string lexical_normalize(std::string_view path) {
  Components c = split(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : c.parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

std::string canonicalize_existing_prefix(std::string_view path) {
  std::string p(path);
  if (p.starts_with('/')) {
    // Uses the uncached lookup_entry, since this runs while a context is still being constructed.
    if (auto walked = resolve_path(p, lookup_entry)) return *walked;
  }
  // A relative path (taken against the process's folder) or links that go round.
  if (auto full = real_path(p)) return *full;
  Components c = split(path);
  // Shorter and shorter prefixes; the first that resolves carries the rest as written.
  for (std::size_t keep = c.parts.size(); keep-- > 0;) {
    std::string prefix = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < keep; ++i) prefix = join(prefix, c.parts[i]);
    auto resolved = real_path(prefix);
    if (!resolved) continue;
    std::string out = *resolved;
    for (std::size_t i = keep; i < c.parts.size(); ++i) out = join(out, c.parts[i]);
    return out;
  }
  return p;
}

PathContext::PathContext(std::string_view home, std::string_view cwd)
    : home_(canonicalize_existing_prefix(home)),
      cwd_(canonicalize_existing_prefix(cwd)),
      caches_(std::make_unique<Caches>()) {}

// The moves and the destructor are defaulted here, where Caches is a complete type, as unique_ptr
// needs it to be for deletion.
PathContext::PathContext(PathContext&&) noexcept = default;
PathContext& PathContext::operator=(PathContext&&) noexcept = default;
PathContext::~PathContext() = default;

PathContext PathContext::from_env(std::string_view cwd) {
  Environment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* user = std::getenv("USER")) env.user = user;
  return from_environment(env, cwd);
}

PathContext PathContext::from_environment(const Environment& env, std::string_view cwd) {
  PathContext ctx(env.home.value_or(""), cwd);
  // Must come before read_passwd, which does not overwrite: the user's name then maps to the
  // resolved home even if the passwd file gives another one.
  if (env.user && text::is_utf8(*env.user)) ctx.users_.emplace(*env.user, ctx.home_);
  read_passwd(env.passwd_file, ctx.users_);
  return ctx;
}

tl::expected<std::string, PathError> PathContext::expand(std::string_view text) const {
  // The variables insert the display form, in which invalid UTF-8 is replaced, while "~" below
  // yields home_ byte for byte.
  const std::string h = display(home_);
  // A plain text replacement with no word boundary: "$HOMEDIR" becomes the home folder followed by
  // "DIR".
  std::string s = replace_all(replace_all(std::string(text), "${HOME}", h), "$HOME", h);
  // What is left of the home and working folders' variables holds an operator the command
  // applies to their values (${HOME:0}, ${HOME,,}), or $PWD, the folder it started in.
  if (s.find('$') != std::string::npos) {
    s = shell::parameter::expand_known(shell::parameter::expand_known(s, "HOME", h), "PWD",
                                       display(cwd_));
  }
  if (s == "~") return home_;
  // For "~//etc" the remainder is "/etc", and join lets an absolute remainder replace the home
  // folder.
  if (s.starts_with("~/")) return join(home_, std::string_view(s).substr(2));
  if (s.starts_with("~")) {
    std::size_t slash = s.find('/');
    // In "~u/docs" the slash is at 2, so the name is the one character from 1 and the rest starts
    // at 3.
    std::string name = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : s.substr(slash + 1);
    auto found = users_.find(name);
    if (found == users_.end()) return tl::unexpected(PathError::unknown_user(std::move(name)));
    // "~root/" therefore gives the folder without a slash, whereas "~/" keeps its slash through
    // join.
    if (rest.empty()) return found->second;
    return join(found->second, rest);
  }
  return s;
}

tl::expected<std::string, PathError> PathContext::normalize(std::string_view text) const {
  auto expanded = expand(text);
  if (!expanded) return tl::unexpected(expanded.error());
  // The key keeps "..": removing it before the links are known could name another path.
  std::string written = join(cwd_, *expanded);
  if (caches_) {
    std::lock_guard lock(caches_->resolve_mutex);
    auto hit = caches_->resolve.find(written);
    if (hit != caches_->resolve.end()) return hit->second;
  }
  // Runs without the lock, so slow file system calls do not hold up other threads. Two threads may
  // resolve the same path at once; the later one just overwrites the entry.
  auto resolved = resolve_path(written, [this](const std::string& path) { return entry(path); });
  // An error is returned without being stored in the resolve cache, so the next call walks the
  // path again.
  if (!resolved) return resolved;
  if (caches_) {
    std::lock_guard lock(caches_->resolve_mutex);
    caches_->resolve.insert_or_assign(std::move(written), *resolved);
  }
  return resolved;
}

Entry PathContext::entry(const std::string& path) const {
  if (caches_) {
    std::lock_guard lock(caches_->entry_mutex);
    auto hit = caches_->entries.find(path);
    if (hit != caches_->entries.end()) return hit->second;
  }
  // Whatever this returns is kept for the context's life, so later changes on disk go unseen by
  // normalize().
  Entry found = lookup_entry(path);
  if (caches_) {
    std::lock_guard lock(caches_->entry_mutex);
    caches_->entries.insert_or_assign(path, found);
  }
  return found;
}

bool PathContext::names_folder(std::string_view text) const {
  auto path = normalize(text);
  struct stat st {};
  // c_str() would end at an embedded NUL and stat would look at a different, shorter path. The
  // stat itself is made afresh on each call, though the path may come from the cache.
  return path && path->find('\0') == std::string::npos && ::stat(path->c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::optional<bool> PathContext::names_block_device(std::string_view text) const {
  auto path = normalize(text);
  struct stat st {};
  // nullopt means the path could not be examined; false means it exists and is something else.
  if (!path || path->find('\0') != std::string::npos || ::stat(path->c_str(), &st) != 0) {
    return std::nullopt;
  }
  return S_ISBLK(st.st_mode);
}

bool is_system_program(std::string_view name) {
  // The view's length is given explicitly, because a plain literal would end at the NUL and only
  // "/" would be refused.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  // Only these fixed folders are searched; PATH plays no part.
  for (std::string_view folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    const std::string path = std::string(folder) + std::string(name);
    struct stat st {};
    // stat follows links, so a link to a program counts. One execute bit, for owner, group or
    // others, is enough.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
      return true;
    }
  }
  return false;
}

tl::expected<std::string, PathError> PathContext::normalize_pattern(
    std::string_view pattern) const {
  if (pattern.size() >= 2 && pattern.starts_with("**")) return std::string(pattern);
  auto expanded = expand(pattern);
  if (!expanded) return tl::unexpected(expanded.error());
  // Cleaned as text, so a link named in a pattern stays in it, unlike in normalize().
  return display(lexical_normalize(join(cwd_, *expanded)));
}

std::optional<PathMatcher> PathContext::cached_matcher(const GlobCacheView& key) const {
  if (!caches_) return std::nullopt;
  std::lock_guard lock(caches_->glob_mutex);
  auto hit = caches_->glob.find(key);
  if (hit == caches_->glob.end()) return std::nullopt;
  // The copy is made before the lock is released, so a concurrent cache_matcher cannot change it
  // under the caller.
  return hit->second;
}

void PathContext::cache_matcher(GlobCacheKey key, const PathMatcher& matcher) const {
  if (!caches_) return;
  std::lock_guard lock(caches_->glob_mutex);
  caches_->glob.insert_or_assign(std::move(key), matcher);
}

// nullopt means no answer is stored, which is distinct from a stored false. The lookup builds no
// string from the path.
std::optional<bool> PathContext::known_match(const void* matcher, std::string_view path) const {
  if (!caches_) return std::nullopt;
  std::lock_guard lock(caches_->match_mutex);
  auto hit = caches_->matches.find(context_detail::MatchKeyView{matcher, path});
  if (hit == caches_->matches.end()) return std::nullopt;
  return hit->second;
}

void PathContext::remember_match(std::shared_ptr<const char> matcher, std::string_view path,
                                 bool hit) const {
  if (!caches_) return;
  std::lock_guard lock(caches_->match_mutex);
  // A long-lived context judges many paths: start again rather than grow without end.
  if (caches_->matches.size() >= 4096) caches_->matches.clear();
  // With the clearing above, the map never exceeds 4096 entries; clearing also gives up the shares
  // in matchers that the keys held.
  caches_->matches.insert_or_assign(context_detail::MatchKey{std::move(matcher), std::string(path)},
                                    hit);
}

}  // namespace kestrove_core::paths
