/*
 * Reads the catalog of sensitive paths and answers which of its families a path falls in. A
 * catalog comes from records built into the program or from YAML text, and is then consumed by
 * compile or compile_on_use. Each compiled family holds a matcher that is built once, on first
 * need, and shared by later queries. compile forces that step for each family at once, so bad
 * globs show up there; after compile_on_use they show up in a query.
 */
#include "kestrove_core/paths/catalog.hpp"

#include <array>

#include "kestrove_core/yaml/reader.hpp"
#include "paths/compiled_catalog.hpp"

namespace kestrove_core::paths::catalog {

namespace {

using yaml::Value;
using Done = tl::expected<void, yaml::Error>;

// Order matters in both key lists: the readers below pick the field by its index, so moving a key
// means changing its case too.
constexpr std::array<std::string_view, 2> kCatalogKeys = {"version", "families"};
constexpr std::array<std::string_view, 4> kFamilyKeys = {"id", "description", "paths",
                                                         "except_paths"};
constexpr yaml::Fields kCatalogFields{"struct SensitivePathCatalog", kCatalogKeys, 0b11};
constexpr yaml::Fields kFamilyFields{"struct SensitivePathFamily", kFamilyKeys, 0b111};

// Stores a read value in its field or passes the error on, which lets a field handler be a single
// return whatever the field's type.
template <typename T, typename R>
Done put(T& out, R&& result) {
  if (!result) return tl::unexpected(std::move(result.error()));
  out = std::move(*result);
  return {};
}

tl::expected<SensitivePathFamily, yaml::Error> read_family(const Value& v) {
  SensitivePathFamily f;
  auto r = yaml::read_mapping(v, kFamilyFields, [&](std::size_t key, const Value& value) -> Done {
    switch (key) {
      case 0:
        return put(f.id, yaml::read_text(value));
      case 1:
        return put(f.description, yaml::read_text(value));
      case 2:
        return put(f.paths, yaml::read_sequence(value, yaml::read_text));
      default:
        return put(f.except_paths, yaml::read_sequence(value, yaml::read_text));
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return f;
}

}  // namespace

std::string CatalogError::to_string() const {
  switch (kind) {
    case Kind::Yaml:
      return "invalid embedded sensitive-path catalog: " + detail;
    case Kind::UnsupportedVersion:
      return "unsupported sensitive-path catalog version " + std::to_string(version);
    case Kind::EmptyFamily:
      return "sensitive-path family `" + detail + "` has no paths";
    case Kind::Path:
      // This kind keeps its text in path and not in detail, so it is handled after the switch.
      break;
  }
  return path.to_string();
}

tl::expected<SensitivePathCatalog, CatalogError> SensitivePathCatalog::embedded() {
  // Built-in records are returned without parsing; an empty optional leads to the text.
  if (auto compiled = compiled_sensitive_catalog()) return std::move(*compiled);
  return from_yaml(kEmbeddedText);
}

tl::expected<SensitivePathCatalog, CatalogError> SensitivePathCatalog::embedded_text() {
  // Parses the text even where built-in records exist, so a caller can compare the two.
  return from_yaml(kEmbeddedText);
}

tl::expected<SensitivePathCatalog, CatalogError> SensitivePathCatalog::from_yaml(
    std::string_view text) {
  auto yaml_error = [](const yaml::Error& e) {
    return tl::unexpected(CatalogError{CatalogError::Kind::Yaml, e.to_string(), 0, {}});
  };
  auto doc = yaml::parse(text);
  if (!doc) return yaml_error(doc.error());
  SensitivePathCatalog c;
  auto r = yaml::read_mapping(Value(*doc), kCatalogFields,
                              [&](std::size_t key, const Value& value) -> Done {
                                if (key == 0) return put(c.version, yaml::read_u32(value));
                                return put(c.families, yaml::read_sequence(value, read_family));
                              });
  if (!r) return yaml_error(r.error());
  // The version is judged after the whole mapping has been read, so a malformed family in a
  // version 2 text is reported as a YAML error, not as an unsupported version.
  if (c.version != 1) {
    return tl::unexpected(CatalogError{CatalogError::Kind::UnsupportedVersion, {}, c.version, {}});
  }
  return c;
}

tl::expected<CompiledSensitiveCatalog, CatalogError> SensitivePathCatalog::compile(
    const PathContext& ctx, bool case_insensitive) && {
  auto out = std::move(*this).compile_on_use(case_insensitive);
  if (!out) return out;
  for (const auto& f : out->families_) {
    // The matcher itself is not used here; asking for it builds it and brings out a glob error
    // before the first query.
    if (auto m = CompiledSensitiveCatalog::matcher_of(*f, ctx); !m) {
      return tl::unexpected(CatalogError{CatalogError::Kind::Path, {}, 0, m.error()});
    }
  }
  return out;
}

tl::expected<CompiledSensitiveCatalog, CatalogError> SensitivePathCatalog::compile_on_use(
    bool case_insensitive) && {
  CompiledSensitiveCatalog out;
  out.families_.reserve(families.size());
  for (SensitivePathFamily& f : families) {
    // Must come before the move below, since the error needs f.id.
    if (f.paths.empty()) {
      return tl::unexpected(CatalogError{CatalogError::Kind::EmptyFamily, f.id, 0, {}});
    }
    // A once_flag can be neither copied nor moved, so each family lives on the heap behind a
    // shared pointer. Copies of that pointer share one matcher.
    auto family = std::make_shared<CompiledSensitiveCatalog::Family>();
    family->family = std::move(f);
    family->case_insensitive = case_insensitive;
    out.families_.push_back(std::move(family));
  }
  return out;
}

tl::expected<const PathMatcher*, PathError> CompiledSensitiveCatalog::matcher_of(
    const Family& f, const PathContext& ctx) {
  // Only the first call builds the matcher, with its own ctx; a later call with another ctx gets
  // the same one. Concurrent first calls wait for the one that builds. A failed result is stored
  // too, so later calls return the same error without trying again.
  std::call_once(f.once, [&] {
    f.matcher = PathMatcher::create(ctx, f.family.paths, f.family.except_paths, f.case_insensitive);
  });
  const auto& matcher = *f.matcher;
  if (!matcher) return tl::unexpected(matcher.error());
  // Points into the family, so it is valid only as long as the family lives.
  return &*matcher;
}

tl::expected<bool, PathError> CompiledSensitiveCatalog::family_matches(const Family& f,
                                                                       const PathContext& ctx,
                                                                       std::string_view path) {
  auto matcher = matcher_of(f, ctx);
  if (!matcher) return tl::unexpected(matcher.error());
  return (*matcher)->is_match(ctx, path);
}

tl::expected<bool, PathError> CompiledSensitiveCatalog::is_sensitive(const PathContext& ctx,
                                                                     std::string_view path) const {
  for (const auto& f : families_) {
    auto hit = family_matches(*f, ctx, path);
    // Stops at the first hit or the first error, in catalog order. A hit in family 1 thus hides a
    // bad glob in family 2, for which matching would return an error.
    if (!hit || *hit) return hit;
  }
  return false;
}

tl::expected<std::vector<const SensitivePathFamily*>, PathError> CompiledSensitiveCatalog::matching(
    const PathContext& ctx, std::string_view path) const {
  // The result points into the families of this catalog and must not outlive them. It keeps
  // catalog order and may name several families for one path.
  std::vector<const SensitivePathFamily*> out;
  for (const auto& f : families_) {
    auto hit = family_matches(*f, ctx, path);
    if (!hit) return tl::unexpected(hit.error());
    if (*hit) out.push_back(&f->family);
  }
  return out;
}

}  // namespace kestrove_core::paths::catalog
