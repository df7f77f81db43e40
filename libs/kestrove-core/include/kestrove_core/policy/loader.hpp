#pragma once
// Policy layers and sources, the per-document checks (`parse_source`), the line finders that
// place errors in a document's text, the merge of the layers into one `Policy`, and loading
// (the built-in policy, then the remote, user and project files).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "kestrove_core/json/read.hpp"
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

// Where the file-backed layers live; each absent when it cannot be formed.
struct Paths {
  std::optional<std::string> remote;   // ~/.config/tessiva/kestrove/remote-rules.yaml
  std::optional<std::string> user;     // ~/.config/tessiva/kestrove/policy.yaml
  std::optional<std::string> project;  // {working folder}/.kestrove.yaml
  // ~/.config/tessiva/kestrove/trusted-projects.json: the person's approvals of project files.
  // Without it no project file is approved.
  std::optional<std::string> trust_store;

  // Joined verbatim: no normalisation, no link resolution, no existence check.
  static Paths make(const std::optional<std::string>& home,
                    const std::optional<std::string>& working_dir);
  // Home from `HOME` (unset or empty: none), working folder from the current directory.
  static Paths from_env();
};

// One policy document ready to be parsed.
struct Source {
  std::string name;  // display name: the file's path as text, or the caller's name
  std::string text;
  Layer layer = Layer::Embedded;
  // False for a project file whose content the person has not approved: its parts that lower
  // protection are held back by the merge, its tightening parts apply.
  bool lowering_approved = true;

  static Source make(Layer layer, std::string_view name, std::string_view text);
  // The built-in default policy, named kEmbeddedName.
  static Source embedded();
  // The whole file as UTF-8 text, named by its path (invalid UTF-8 in the path shown as
  // U+FFFD). A file that does not exist gives no source; any other failure (no permission, a
  // folder or other non-regular file, content that is not UTF-8) is a `Read` error
  // "cannot read policy file: {reason}". Never blocks on a FIFO or device.
  static tl::expected<std::optional<Source>, PolicyError> read(const std::string& path,
                                                               Layer layer);
  // The remote rules file at `path` as the remote layer, only while the signed remote
  // configuration applied beside it (`remote-config.json` with its signature, not below the
  // floor) carries exactly this text as its `rules_yaml`; otherwise no source, as for a
  // missing file. A build without a release key has no remote layer at all.
  static tl::expected<std::optional<Source>, PolicyError> read_remote(const std::string& path);
};

// One document that passed its own checks; the input of the merge.
struct ParsedSource {
  schema::PolicyFile document;
  std::string name;
  std::string text;  // kept so the merge can find lines for its errors
  Layer layer = Layer::Embedded;
  bool lowering_approved = true;  // as in its `Source`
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

// --- The merged policy -------------------------------------------------------------------

struct PolicyRule {
  Layer layer = Layer::Embedded;  // layer of the file whose version of the rule is in force
  std::string source;             // that file's display name
  schema::Rule rule;

  bool operator==(const PolicyRule&) const = default;
};

// A rule removed by a `disable` entry, named with the file of that entry.
struct DisabledRule {
  std::string id;
  Layer layer = Layer::Embedded;
  std::string source;

  bool operator==(const DisabledRule&) const = default;
};

// One document that took part in a load.
struct LoadedSource {
  Layer layer = Layer::Embedded;
  std::string name;
  std::uint64_t rule_count = 0;  // entries of its `rules` list, redefinitions included

  bool operator==(const LoadedSource&) const = default;
};

// The parts of a project file not yet approved that would lower protection, and so do not
// apply: each as a short text ("disable priv.sudo", "rule x: weaker than the rule in force").
struct HeldBack {
  std::string source;  // the project file's display name
  std::vector<std::string> parts;

  bool operator==(const HeldBack&) const = default;
};

struct Policy {
  std::uint32_t version = 1;
  schema::Defaults defaults;
  std::vector<PolicyRule> rules;  // ids unique, in order of first entry
  std::vector<DisabledRule> disabled;
  std::vector<LoadedSource> sources;
  // Set when a project file waits for the person's approval of its lowering parts.
  std::optional<HeldBack> held_back;

  // The first rule whose id equals `id` byte for byte.
  const PolicyRule* rule(std::string_view id) const;

  bool operator==(const Policy&) const = default;
};

// Keys version, defaults, rules, disabled, sources; each rule as layer, source, then the
// rule's own keys.
json::Json to_json(const Policy& policy);

// Whether `replacement`, redefining `old`, weakens it: a lower decision, a lower severity, or
// any change of the match.
bool is_downgrade(const schema::Rule& old, const schema::Rule& replacement);

// Joins parsed documents given in strictly increasing layer order. The remote layer may only
// add protection; critical rules may be disabled or weakened only by a user file with
// `allow_override_critical: true`; redefinitions keep their place, new ids are appended. A
// project file whose lowering is not approved keeps only its tightening parts: its disables,
// allow rules, weaker redefinitions and weaker defaults are listed in `held_back` instead.
tl::expected<Policy, PolicyError> merge(std::span<const ParsedSource> sources);

// --- Loading -----------------------------------------------------------------------------

// The built-in policy, then the remote, user and project files where they exist. All files
// are read before any is parsed; the first error is the result. The project file's lowering
// applies only when `trust_store` approves its content.
tl::expected<Policy, PolicyError> load(const Paths& paths);
// The documents `load` merges, each read once, the project file marked with its approval.
tl::expected<std::vector<Source>, PolicyError> read_sources(const Paths& paths);
// Parses, checks and merges `sources`, which must start with the embedded layer and rise.
tl::expected<Policy, PolicyError> load_sources(std::span<const Source> sources);
// The built-in policy alone.
tl::expected<Policy, PolicyError> load_embedded();
// Checks the file at `path` as layer `layer` on top of the layers beneath it (taken from
// `paths`); as `embedded` it must stand alone.
tl::expected<Policy, PolicyError> validate_path(const Paths& paths, const std::string& path,
                                                Layer layer);

}  // namespace kestrove_core::policy::loader
