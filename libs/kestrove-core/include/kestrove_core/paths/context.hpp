#pragma once
// The one canonical form in which paths are compared: "~", "~user", "$HOME" and "${HOME}"
// expanded, made absolute against a working folder, then walked as the kernel walks it
// (paths/resolve.hpp): links resolved as far as the path exists, each before the ".." after it.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/paths/error.hpp"
#include "kestrove_core/paths/resolve.hpp"

namespace kestrove_core::paths {

class PathMatcher;

// The identity of a compiled matcher: the pattern texts exactly as passed (before
// normalisation, which depends only on the owning context) and the case flag.
struct GlobCacheKey {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool case_insensitive = false;
  auto operator<=>(const GlobCacheKey&) const = default;
};

// The same lists as they stand in a rule: a lookup compares them where they are, without
// copying a few hundred patterns into a key for every path a rule tests.
struct GlobCacheView {
  std::span<const std::string> include;
  std::span<const std::string> exclude;
  bool case_insensitive = false;
};

// What `PathContext::from_env` reads from the process, made explicit for tests.
struct Environment {
  std::optional<std::string> home;  // HOME, raw bytes
  std::optional<std::string> user;  // USER, raw bytes
  std::string passwd_file = "/etc/passwd";
};

// Built once per invocation, then only read; safe to share between threads. Only the two
// caches change, each under its own lock, never held across file-system access.
class PathContext {
 public:
  // Home and working folder taken as given (both resolved as far as they exist); no users.
  PathContext(std::string_view home, std::string_view cwd);
  // HOME, USER and /etc/passwd of this process.
  static PathContext from_env(std::string_view cwd);
  static PathContext from_environment(const Environment& env, std::string_view cwd);

  PathContext(PathContext&&) noexcept;
  PathContext& operator=(PathContext&&) noexcept;
  ~PathContext();

  const std::string& home() const { return home_; }
  const std::string& cwd() const { return cwd_; }
  const std::map<std::string, std::string>& users() const { return users_; }

  // "${HOME}" and "$HOME" replaced anywhere, then a leading "~" or "~user" expanded.
  tl::expected<std::string, PathError> expand(std::string_view text) const;
  // Expanded, made absolute, then resolved as the kernel would (cached per written absolute
  // path). Links that go round are `LinkLoop`; callers ask rather than guess.
  tl::expected<std::string, PathError> normalize(std::string_view text) const;
  // Like `normalize` without the file-system step, as text; "**…" patterns stay unanchored.
  tl::expected<std::string, PathError> normalize_pattern(std::string_view pattern) const;
  // Whether the text, normalised, names an existing folder.
  bool names_folder(std::string_view text) const;
  // Whether the text, normalised, names a block device node; nothing when it names nothing.
  std::optional<bool> names_block_device(std::string_view text) const;
  // What `path` (absolute, as the walk reaches it) names, looked at once per context.
  Entry entry(const std::string& path) const;

  // The compiled-matcher cache, used by `PathMatcher::create`.
  std::optional<PathMatcher> cached_matcher(const GlobCacheView& key) const;
  void cache_matcher(GlobCacheKey key, const PathMatcher& matcher) const;
  // What a compiled matcher answered for a path in this context, used by `PathMatcher::is_match`;
  // `matcher` names the compiled pair and is kept alive with the answer, so its address cannot
  // come to name another pair.
  std::optional<bool> known_match(const void* matcher, std::string_view path) const;
  void remember_match(std::shared_ptr<const char> matcher, std::string_view path, bool hit) const;

 private:
  struct Caches;
  PathContext() = default;

  std::string home_;
  std::string cwd_;
  std::map<std::string, std::string> users_;
  std::unique_ptr<Caches> caches_;
};

// Whether a program of this file name lies in one of the system's own program folders
// (/usr/bin, /bin, /usr/sbin, /sbin).
bool is_system_program(std::string_view name);

// `path` without "." and ".." components: ".." removes the component before it (nothing at
// the root or at the start of a relative path); repeated and trailing "/" disappear. No
// file-system access.
std::string lexical_normalize(std::string_view path);

// `path` resolved through the file system as far as it exists (`resolve_path` for an absolute
// path). Relative paths are taken against the process's working folder, their unresolvable
// rest appended as written. Never fails: with nothing resolvable (or links that go round),
// the longest prefix that resolves carries the rest as written, else `path` comes back.
std::string canonicalize_existing_prefix(std::string_view path);

}  // namespace kestrove_core::paths
