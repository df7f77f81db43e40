#include "kestrove_core/score/features.hpp"

#include <fmt/format.h>

#include <cmath>

#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/paths/components.hpp"
#include "score/compiled_weights.hpp"

namespace kestrove_core::score::features {

const std::string_view kBuiltinWeightsYaml =
    "# Layer 2 FeatureScorer weights. Scores are summed and clamped to 0.0..=1.0.\n"
    "# Combined with defaults.ask_threshold (0.7) they can only escalate Allow \xE2\x86\x92 Ask.\n"
    "version: 1\n"
    "weights:\n"
    "  secret_path: 0.35\n"
    "  network_sink: 0.28\n"
    "  pipe_to_shell: 0.40\n"
    "  obfuscation: 0.30\n"
    "  recursive_rm: 0.25\n"
    "  writes_outside_workspace: 0.25\n"
    "  persistence_locations: 0.20\n"
    "  unknown_host: 0.27\n"
    "  large_file_body: 0.27\n";

namespace {

constexpr std::array<std::string_view, 2> kFileKeys = {"version", "weights"};
constexpr yaml::Fields kFileFields{"struct WeightsFile", kFileKeys, 0b11};
constexpr yaml::Fields kWeightsFields{"struct FeatureWeights", kFeatureKeys, 0b111111111};

double* weight_slot(FeatureWeights& w, std::size_t i) {
  std::array<double*, kFeatureCount> slots = {
      &w.secret_path,           &w.network_sink, &w.pipe_to_shell,
      &w.obfuscation,           &w.recursive_rm, &w.writes_outside_workspace,
      &w.persistence_locations, &w.unknown_host, &w.large_file_body};
  return slots[i];
}

}  // namespace

std::array<double, kFeatureCount> FeatureWeights::in_order() const {
  return {secret_path,           network_sink, pipe_to_shell,
          obfuscation,           recursive_rm, writes_outside_workspace,
          persistence_locations, unknown_host, large_file_body};
}

std::array<bool, kFeatureCount> FeatureHits::in_order() const {
  return {secret_path,           network_sink, pipe_to_shell,
          obfuscation,           recursive_rm, writes_outside_workspace,
          persistence_locations, unknown_host, large_file_body};
}

std::vector<std::string> FeatureHits::fired_names() const {
  std::vector<std::string> out;
  const auto fired = in_order();
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (fired[i]) out.emplace_back(kFeatureNames[i]);
  }
  return out;
}

std::string ScoreError::to_string() const {
  switch (kind) {
    case Kind::Yaml:
      return "invalid risk-weight YAML: " + yaml.to_string();
    case Kind::Version:
      return fmt::format("unsupported risk-weight schema version {}", version);
    case Kind::Weight:
      return fmt::format("risk weight `{}` must be a finite number in 0.0..=1.0, got {}", key,
                         model::decision::shortest_plain_decimal(value));
  }
  return {};
}

tl::expected<FeatureScorer, ScoreError> FeatureScorer::builtin() {
  if (auto compiled = compiled_builtin_weights()) return FeatureScorer(*compiled);
  return from_yaml(kBuiltinWeightsYaml);
}

tl::expected<FeatureScorer, ScoreError> FeatureScorer::from_yaml(std::string_view text) {
  auto yaml_error = [](yaml::Error e) {
    ScoreError err;
    err.kind = ScoreError::Kind::Yaml;
    err.yaml = std::move(e);
    return tl::unexpected(std::move(err));
  };
  auto doc = yaml::parse(text);
  if (!doc) return yaml_error(std::move(doc.error()));

  std::uint32_t version = 0;
  FeatureWeights weights;
  yaml::Value root(*doc);
  auto read = yaml::read_mapping(root, kFileFields, [&](std::size_t key, const yaml::Value& v) {
    if (key == 0) {
      auto n = yaml::read_u32(v);
      if (!n) return tl::expected<void, yaml::Error>(tl::unexpect, std::move(n.error()));
      version = *n;
      return tl::expected<void, yaml::Error>();
    }
    return yaml::read_mapping(v, kWeightsFields, [&](std::size_t i, const yaml::Value& w) {
      auto x = yaml::read_f64(w);
      if (!x) return tl::expected<void, yaml::Error>(tl::unexpect, std::move(x.error()));
      *weight_slot(weights, i) = *x;
      return tl::expected<void, yaml::Error>();
    });
  });
  if (!read) return yaml_error(std::move(read.error()));

  if (version != 1) {
    ScoreError err;
    err.kind = ScoreError::Kind::Version;
    err.version = version;
    return tl::unexpected(std::move(err));
  }
  const auto values = weights.in_order();
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0 || values[i] > 1.0) {
      ScoreError err;
      err.kind = ScoreError::Kind::Weight;
      err.key = std::string(kFeatureKeys[i]);
      err.value = values[i];
      return tl::unexpected(std::move(err));
    }
  }
  return FeatureScorer(weights);
}

double FeatureScorer::score(const FeatureHits& hits) const {
  const auto fired = hits.in_order();
  const auto w = weights_.in_order();
  double sum = 0.0;
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (fired[i]) sum += w[i];
  }
  return model::decision::RiskScore::clamped(sum).value();
}

bool is_network_program(std::string_view program) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "nc", "scp", "ssh", "ftp", "curl", "wget", "ncat", "sftp", "fetch", "rsync", "netcat"};
  for (std::string_view n : kNames) {
    if (program == n) return true;
  }
  return false;
}

bool is_shell_program(std::string_view program) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "sh", "zsh", "bash", "dash", "perl", "ruby", "node", "python", "python3"};
  for (std::string_view n : kNames) {
    if (program == n) return true;
  }
  return false;
}

bool lies_under(std::string_view path, std::string_view folder) {
  const paths::Components p = paths::split(path);
  const paths::Components f = paths::split(folder);
  if (p.absolute != f.absolute || p.parts.size() < f.parts.size()) return false;
  for (std::size_t i = 0; i < f.parts.size(); ++i) {
    if (p.parts[i] != f.parts[i]) return false;
  }
  return true;
}

bool is_outside_workspace(const paths::PathContext& ctx, std::string_view path) {
  auto normalized = ctx.normalize(path);
  if (!normalized) return true;
  return !lies_under(*normalized, ctx.cwd());
}

namespace {

bool looks_like_path(const std::string& s) {
  return (!s.empty() && (s[0] == '/' || s[0] == '.')) || s.rfind("~/", 0) == 0 ||
         s.find('/') != std::string::npos || s.find('\\') != std::string::npos;
}

template <typename Keep>
void collect_strings_if(const json::Json& value, std::vector<std::string>& out, Keep keep) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (keep(s)) out.push_back(s);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) collect_strings_if(member, out, keep);
  } else if (value.is_array()) {
    for (const json::Json& element : value) collect_strings_if(element, out, keep);
  }
}

}  // namespace

void collect_json_paths(const json::Json& value, std::vector<std::string>& out) {
  collect_strings_if(value, out, looks_like_path);
}

void collect_json_strings(const json::Json& value, std::vector<std::string>& out) {
  collect_strings_if(value, out, [](const std::string&) { return true; });
}

}  // namespace kestrove_core::score::features
