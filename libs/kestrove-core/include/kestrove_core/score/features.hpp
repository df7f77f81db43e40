#pragma once

// The engine's second layer: nine risk features of an action, each with a weight from a small
// built-in YAML document; the weights of the features that fire add up to the risk score.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/policy/schema.hpp"
#include "kestrove_core/shell/tree.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::score::features {

inline constexpr std::size_t kFeatureCount = 9;
// Keys of the weights document, in feature order.
inline constexpr std::array<std::string_view, kFeatureCount> kFeatureKeys = {
    "secret_path",           "network_sink", "pipe_to_shell",
    "obfuscation",           "recursive_rm", "writes_outside_workspace",
    "persistence_locations", "unknown_host", "large_file_body"};
// The names shown to the user, in feature order.
inline constexpr std::array<std::string_view, kFeatureCount> kFeatureNames = {
    "secret path",          "network sink", "pipe to shell",
    "obfuscation",          "recursive rm", "write outside workspace",
    "persistence location", "unknown host", "large file body"};

// The weights document compiled into the program.
extern const std::string_view kBuiltinWeightsYaml;

struct FeatureWeights {
  double secret_path = 0;
  double network_sink = 0;
  double pipe_to_shell = 0;
  double obfuscation = 0;
  double recursive_rm = 0;
  double writes_outside_workspace = 0;
  double persistence_locations = 0;
  double unknown_host = 0;
  double large_file_body = 0;

  // The weights in feature order.
  std::array<double, kFeatureCount> in_order() const;
};

struct FeatureHits {
  bool secret_path = false;
  bool network_sink = false;
  bool pipe_to_shell = false;
  bool obfuscation = false;
  bool recursive_rm = false;
  bool writes_outside_workspace = false;
  bool persistence_locations = false;
  bool unknown_host = false;
  bool large_file_body = false;

  std::array<bool, kFeatureCount> in_order() const;
  // The user-facing names of the features that fired, in feature order.
  std::vector<std::string> fired_names() const;
  bool operator==(const FeatureHits&) const = default;
};

struct ScoreError {
  enum class Kind { Yaml, Version, Weight };
  Kind kind = Kind::Yaml;
  yaml::Error yaml;           // Yaml
  std::uint32_t version = 0;  // Version
  std::string key;            // Weight
  double value = 0;           // Weight

  // "invalid risk-weight YAML: {}", "unsupported risk-weight schema version {}" or
  // "risk weight `{}` must be a finite number in 0.0..=1.0, got {}".
  std::string to_string() const;
};

class FeatureScorer {
 public:
  // Reads and checks a weights document: YAML first, then the version, then each weight in
  // feature order; the first problem is the error.
  static tl::expected<FeatureScorer, ScoreError> from_yaml(std::string_view text);
  // The scorer of kBuiltinWeightsYaml: the weights made from it at build time where the program
  // has them, else read from the text.
  static tl::expected<FeatureScorer, ScoreError> builtin();

  const FeatureWeights& weights() const { return weights_; }

  struct Result {
    FeatureHits hits;
    double score = 0.0;  // 0.0..=1.0
  };
  // The features of `action` and its score. `context` is not consulted; `paths` normalises
  // every path and `catalog` tells secret and autostart places. Never fails: a command that
  // does not parse contributes no command-based feature.
  Result evaluate(const model::action::Action& action, const model::context::AgentContext& context,
                  const paths::PathContext& paths,
                  const paths::catalog::CompiledSensitiveCatalog& catalog) const;
  // The sum of the weights of the features that fired: NaN gives 1.0, otherwise clamped to
  // 0.0..=1.0.
  double score(const FeatureHits& hits) const;

 private:
  explicit FeatureScorer(FeatureWeights w) : weights_(w) {}
  FeatureWeights weights_;
};

// Whether some program in `node` gets its input piped from an earlier stage into a shell or
// interpreter, or is such a program running a substitution that does so.
bool pipe_to_shell(const shell::Node& node);

// Program names the features look for.
bool is_network_program(std::string_view program);
bool is_shell_program(std::string_view program);

// Whether `path` lies outside the context's working folder, component by component. A path
// that cannot be normalised counts as outside.
bool is_outside_workspace(const paths::PathContext& ctx, std::string_view path);

// True when `path` equals `folder` or lies below it, component by component.
bool lies_under(std::string_view path, std::string_view folder);

// Every string value at any depth (object keys not included) that looks like a path: it
// begins with "/", "~/" or ".", or contains "/" or "\".
void collect_json_paths(const json::Json& value, std::vector<std::string>& out);
// Every string value at any depth (object keys not included).
void collect_json_strings(const json::Json& value, std::vector<std::string>& out);

}  // namespace kestrove_core::score::features
