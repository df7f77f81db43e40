/*
 * Reads YAML values into the policy structs, one reader per struct. Each struct reader hands its
 * key table to yaml::read_mapping, which calls back with a key's index and value; the callback
 * picks the field and stores it through put or put_optional. Errors travel back up as yaml::Error,
 * and a failed read returns no partly filled struct. Only shape, types and names are checked here:
 * empty lists, fail-open defaults and unsupported versions get through and are refused later by
 * parse_source.
 */
#include "kestrove_core/policy/schema.hpp"

#include <array>

#include "model/names.hpp"

namespace kestrove_core::policy::schema {
namespace {

using yaml::Error;
using yaml::Fields;
using yaml::Value;
using Done = tl::expected<void, Error>;

constexpr std::array<std::string_view, 2> kDataflowKeys = {"source", "sink"};
constexpr std::array<std::string_view, 3> kMcpKeys = {"server", "tool", "arg"};

// The last member marks required keys, with bit i standing for the key at index i. In kRuleFields
// 0b11101 sets bits 0, 2, 3 and 4, so id, severity, decision and match are required, while
// description and agent_message may be missing. Moving a key means moving its bit and its case in
// the reader as well.
constexpr Fields kPolicyFileFields{"struct PolicyFile", kPolicyFileKeys, 0b1};
constexpr Fields kDefaultsFields{"struct DefaultsPatch", kDefaultsKeys, 0};
constexpr Fields kRuleFields{"struct Rule", kRuleKeys, 0b11101};
constexpr Fields kMatchFields{"struct Match", kMatchKeys, 0};
constexpr Fields kDataflowFields{"struct Dataflow", kDataflowKeys, 0b11};
constexpr Fields kMcpFields{"struct McpMatch", kMcpKeys, 0};

// Stores `read(v)` into `out`, or passes its error on.
template <typename T, typename R>
Done put(T& out, R&& result) {
  // On failure `out` keeps its old value.
  if (!result) return tl::unexpected(std::move(result.error()));
  out = std::move(*result);
  return {};
}

// An optional key: YAML null leaves it absent.
template <typename T, typename F>
Done put_optional(std::optional<T>& out, const Value& v, F&& read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Here put assigns a plain T to the optional, which makes it present. An empty list therefore
  // ends up as a present, empty vector, and that is how a later check can tell `paths: []` from no
  // `paths` at all.
  return put(out, read(v));
}

tl::expected<Outcome, Error> read_outcome(const Value& v) {
  return yaml::read_name<Outcome>(v, model::decision::kOutcomeNames);
}

tl::expected<RiskScore, Error> read_risk_score(const Value& v) {
  auto number = yaml::read_f64(v);
  if (!number) return tl::unexpected(std::move(number.error()));
  auto score = RiskScore::make(*number);
  // Turns the range error from RiskScore into a yaml::Error on this value, so callers handle a
  // single error type.
  if (!score) return tl::unexpected(v.fail(score.error().message()));
  return *score;
}

auto text_list(const Value& v) { return yaml::read_sequence(v, yaml::read_text); }

tl::expected<Dataflow, Error> read_dataflow(const Value& v) {
  Dataflow out;
  auto r = yaml::read_mapping(v, kDataflowFields, [&](std::size_t key, const Value& value) {
    return put(key == 0 ? out.source : out.sink, yaml::read_text(value));
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return out;
}

tl::expected<McpMatch, Error> read_mcp(const Value& v) {
  McpMatch out;
  auto r = yaml::read_mapping(v, kMcpFields, [&](std::size_t key, const Value& value) {
    // The indexes follow kMcpKeys: 0 is server, 1 is tool and 2 is arg. All three are optional, so
    // `mcp: {}` reads without error and is left for parse_source to refuse.
    std::optional<std::string>& field = key == 0 ? out.server : key == 1 ? out.tool : out.arg;
    return put_optional(field, value, yaml::read_text);
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return out;
}

// Closes the recursion: read_match uses this for `any` and `pipeline`, and it calls read_match for
// each element. Nesting is not restricted at this point.
auto match_list(const Value& v) { return yaml::read_sequence(v, read_match); }

}  // namespace

std::string_view name(Access a) { return model::name_of(a, kAccessNames); }

// Names each field by hand, so a new one in DefaultsPatch has to be added here or a patch that
// sets only that field would count as empty.
bool DefaultsPatch::is_empty() const {
  return !unmatched && !ask_timeout_seconds && !on_timeout && !on_no_ui && !ask_threshold;
}

// A present but empty list differs from the default, so `any: []` is not an empty match and can
// get a message of its own.
bool Match::is_empty() const { return *this == Match{}; }

namespace string_or_list {

// Has three results: null gives nullopt, a string gives a vector of one, and a list gives its
// texts. `program: ''` thus becomes one empty entry, not an absent key.
tl::expected<std::optional<std::vector<std::string>>, Error> read(const Value& v) {
  constexpr std::string_view kExpected = "a string or a list of strings";
  if (v.is_null()) return std::nullopt;
  if (v.is_mapping()) return tl::unexpected(yaml::invalid_type(v, kExpected));
  if (v.is_scalar()) {
    // An unquoted number or boolean is refused rather than turned into text.
    if (v.type() != yaml::ScalarType::String) {
      return tl::unexpected(yaml::invalid_type(v, kExpected));
    }
    return std::vector<std::string>{std::string(v.text())};
  }
  return text_list(v);
}

}  // namespace string_or_list

tl::expected<Match, Error> read_match(const Value& v) {
  Match m;
  auto r = yaml::read_mapping(v, kMatchFields, [&](std::size_t key, const Value& value) -> Done {
    // The case numbers are positions in kMatchKeys and the compiler does not link the two.
    // Swapping `paths` and `except_paths` in the table alone would still compile and store each
    // list in the other's field.
    switch (key) {
      case 0:
        return put_optional(m.any, value, match_list);
      case 1:
        return put_optional(m.access, value, [](const Value& list) {
          return yaml::read_sequence(
              list, [](const Value& item) { return yaml::read_name<Access>(item, kAccessNames); });
        });
      case 2:
        return put_optional(m.paths, value, text_list);
      case 3:
        return put_optional(m.except_paths, value, text_list);
      case 4:
        // Uses put because string_or_list::read already turns null into an absent value.
        return put(m.program, string_or_list::read(value));
      case 5:
        return put_optional(m.args_any, value, text_list);
      case 6:
        return put_optional(m.args_all, value, text_list);
      case 7:
        return put_optional(m.raw_any, value, text_list);
      case 8:
        return put_optional(m.flags, value, text_list);
      case 9:
        return put_optional(m.pipeline, value, match_list);
      case 10:
        return put_optional(m.dataflow, value, read_dataflow);
      case 11:
        return put_optional(m.network_sink, value, yaml::read_bool);
      case 12:
        return put_optional(m.secret_content, value, yaml::read_bool);
      case 13:
        return put_optional(m.outside_workspace, value, yaml::read_bool);
      case 14:
        return put_optional(m.recursive, value, yaml::read_bool);
      case 15:
        return put_optional(m.dynamic_code, value, yaml::read_bool);
      case 16:
        return put_optional(m.unknown_target, value, yaml::read_bool);
      case 17:
        return put_optional(m.mcp, value, read_mcp);
      case 18:
        return put_optional(m.agent, value, [](const Value& list) {
          return yaml::read_sequence(list, [](const Value& item) {
            return yaml::read_name<AgentKind>(item, model::context::kAgentKindNames);
          });
        });
      case 19:
        return put_optional(m.block_device, value, yaml::read_bool);
      default:
        // Takes every index from 20 up, so a key appended to the table without its own case would
        // be stored as system_program.
        return put_optional(m.system_program, value, yaml::read_bool);
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return m;
}

tl::expected<DefaultsPatch, Error> read_defaults_patch(const Value& v) {
  DefaultsPatch d;
  auto r = yaml::read_mapping(v, kDefaultsFields, [&](std::size_t key, const Value& value) -> Done {
    switch (key) {
      case 0:
        return put_optional(d.unmatched, value, read_outcome);
      case 1:
        return put_optional(d.ask_timeout_seconds, value, yaml::read_u64);
      case 2:
        // Accepts `allow` like any other outcome; the fail-open check comes after reading.
        return put_optional(d.on_timeout, value, read_outcome);
      case 3:
        return put_optional(d.on_no_ui, value, read_outcome);
      default:
        return put_optional(d.ask_threshold, value, read_risk_score);
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return d;
}

tl::expected<Rule, Error> read_rule(const Value& v) {
  Rule rule;
  auto r = yaml::read_mapping(v, kRuleFields, [&](std::size_t key, const Value& value) -> Done {
    switch (key) {
      case 0:
        return put(rule.id, yaml::read_text(value));
      case 1:
        return put_optional(rule.description, value, yaml::read_text);
      case 2:
        return put(rule.severity,
                   yaml::read_name<Severity>(value, model::decision::kSeverityNames));
      case 3:
        return put(rule.decision, read_outcome(value));
      case 4:
        // Not put_optional, as match is required. A bare `match:` still reads, as an empty Match,
        // and is then refused for having no condition.
        return put(rule.match, read_match(value));
      default:
        return put_optional(rule.agent_message, value, yaml::read_text);
    }
  });
  if (!r) return tl::unexpected(std::move(r.error()));
  return rule;
}

tl::expected<PolicyFile, Error> read_policy_file(const Value& v) {
  PolicyFile file;
  auto r =
      yaml::read_mapping(v, kPolicyFileFields, [&](std::size_t key, const Value& value) -> Done {
        switch (key) {
          case 0:
            // Any u32 is accepted, which lets the later check name the version it does not
            // support.
            return put(file.version, yaml::read_u32(value));
          case 1:
            return put(file.allow_override_critical, yaml::read_bool(value));
          case 2:
            return put(file.defaults, read_defaults_patch(value));
          case 3:
            return put(file.rules, yaml::read_sequence(value, read_rule));
          default:
            return put(file.disable, text_list(value));
        }
      });
  if (!r) return tl::unexpected(std::move(r.error()));
  return file;
}

tl::expected<PolicyFile, Error> read_policy_file(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return tl::unexpected(std::move(doc.error()));
  // `doc` ends with this call, so the returned PolicyFile must own its strings and hold no view
  // into the document.
  return read_policy_file(Value(*doc));
}

}  // namespace kestrove_core::policy::schema
