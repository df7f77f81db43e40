#pragma once
// The built-in catalog of sensitive places (secrets, autostart entries, the system's own
// configuration), grouped into families and matched through path matchers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/error.hpp"
#include "kestrove_core/paths/matcher.hpp"

namespace kestrove_core::paths::catalog {

// The catalog as YAML text, compiled into the program.
extern const std::string_view kEmbeddedText;

struct SensitivePathFamily {
  std::string id;
  std::string description;
  std::vector<std::string> paths;
  std::vector<std::string> except_paths;
  bool operator==(const SensitivePathFamily&) const = default;
};

struct CatalogError {
  enum class Kind { Yaml, UnsupportedVersion, EmptyFamily, Path };
  Kind kind = Kind::Yaml;
  std::string detail;         // Yaml: the reader's message; EmptyFamily: the family id
  std::uint64_t version = 0;  // UnsupportedVersion
  PathError path;             // Path

  // "invalid embedded sensitive-path catalog: {}", "unsupported sensitive-path catalog
  // version {}", "sensitive-path family `{}` has no paths", or the path error's own message.
  std::string to_string() const;
};

class CompiledSensitiveCatalog;

struct SensitivePathCatalog {
  std::uint32_t version = 0;
  std::vector<SensitivePathFamily> families;

  // The catalog compiled into the program: the records made from its text at build time
  // where the program has them, else read from the text.
  static tl::expected<SensitivePathCatalog, CatalogError> embedded();
  // The catalog read from its text (what the build-time records must equal).
  static tl::expected<SensitivePathCatalog, CatalogError> embedded_text();
  // A catalog text of the same form (one YAML mapping with `version` and `families`).
  static tl::expected<SensitivePathCatalog, CatalogError> from_yaml(std::string_view text);

  // One matcher per family, from the context's matcher cache; the first failure ends it.
  tl::expected<CompiledSensitiveCatalog, CatalogError> compile(const PathContext& ctx,
                                                               bool case_insensitive) &&;
  // The same families, each compiled the first time a path is tested against it (with the
  // context given then). For the built-in catalog, which the test suite compiles in full: a
  // process that judges one action seldom needs every family, and compiling them all was a
  // large part of a hook's start-up. A family that fails to compile then fails the test of
  // that path.
  tl::expected<CompiledSensitiveCatalog, CatalogError> compile_on_use(bool case_insensitive) &&;
};

class CompiledSensitiveCatalog {
 public:
  // Whether any family matches the path.
  tl::expected<bool, PathError> is_sensitive(const PathContext& ctx, std::string_view path) const;
  // Every family that matches, in catalog order.
  tl::expected<std::vector<const SensitivePathFamily*>, PathError> matching(
      const PathContext& ctx, std::string_view path) const;

 private:
  friend struct SensitivePathCatalog;
  // Shared by copies; the matcher is made once, by whichever thread needs it first.
  struct Family {
    SensitivePathFamily family;
    bool case_insensitive = true;
    mutable std::once_flag once;
    mutable std::optional<tl::expected<PathMatcher, PathError>> matcher;
  };
  static tl::expected<const PathMatcher*, PathError> matcher_of(const Family& f,
                                                                const PathContext& ctx);
  static tl::expected<bool, PathError> family_matches(const Family& f, const PathContext& ctx,
                                                      std::string_view path);

  std::vector<std::shared_ptr<const Family>> families_;
};

}  // namespace kestrove_core::paths::catalog
