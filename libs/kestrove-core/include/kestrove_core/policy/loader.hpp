#pragma once
// Policy layers and sources, the per-document checks (`parse_source`), and the line finders
// that place errors in a document's text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/policy/error.hpp"
#include "kestrove_core/policy/schema.hpp"

namespace kestrove_core::policy::loader {

// Lowest first; a higher layer is merged later. Layers compare by their codes.
enum class Layer : std::uint8_t { Embedded = 0, Remote = 1, User = 2, Project = 3 };
inline constexpr std::array<std::string_view, 4> kLayerNames = {"embedded", "remote", "user",
                                                                "project"};
std::string_view name(Layer layer);

// Display name of the built-in policy in every message about it.
inline constexpr std::string_view kEmbeddedName = "<embedded rules/default.yaml>";

// One policy document ready to be parsed.
struct Source {
  std::string name;  // display name: the file's path as text, or the caller's name
  std::string text;
  Layer layer = Layer::Embedded;

  static Source make(Layer layer, std::string_view name, std::string_view text);
};

// One document that passed its own checks; the input of the merge.
struct ParsedSource {
  schema::PolicyFile document;
  std::string name;
  std::string text;  // kept so the merge can find lines for its errors
  Layer layer = Layer::Embedded;
};

// Reads `source` as a policy document and checks what needs no other layer: the version,
// where `allow_override_critical` and `disable` may appear, fail-open defaults, rule ids,
// every rule's match, and the `disable` list. The first failure is the error.
tl::expected<ParsedSource, PolicyError> parse_source(const Source& source);

// The first structural problem of `match`, named by `path` ("match" for a rule's own match),
// or nothing when the match is acceptable.
std::optional<std::string> validate_match(const schema::Match& match, std::string_view path);

// Line finders: they scan the text line by line (1-based numbers), without parsing YAML.
// The first line holding `key` as a mapping key, at any depth ("- key:" counts).
std::optional<std::uint64_t> find_key_line(std::string_view text, std::string_view key);
// The line of the `occurrence`-th (from 0) "id:" entry whose value is `id` (quotes and a
// trailing " #" comment removed).
std::optional<std::uint64_t> find_rule_line(std::string_view text, std::string_view id,
                                            std::size_t occurrence);
// A line that mentions `id` as a whole token, preferring lines at or after `key`'s line.
std::optional<std::uint64_t> find_id_mention_line(std::string_view text, std::string_view key,
                                                  std::string_view id);

}  // namespace kestrove_core::policy::loader
