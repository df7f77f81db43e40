/*
 * Builds one JSON object from a Policy: version, defaults, rules, disabled rules and sources, with
 * the layer's name on each list entry. The schema converters supply the defaults and the rule
 * bodies.
 */
#include "kestrove_core/policy/loader.hpp"

namespace kestrove_core::policy::loader {

json::Json to_json(const Policy& policy) {
  json::Json out = json::Json::object();
  out["version"] = policy.version;
  out["defaults"] = schema::to_json(policy.defaults);
  json::Json rules = json::Json::array();
  for (const PolicyRule& r : policy.rules) {
    json::Json rule = json::Json::object();
    rule["layer"] = name(r.layer);
    rule["source"] = r.source;
    // Writes the rule's own keys beside `layer` and `source`, so append_json must not use either
    // of those names.
    schema::append_json(r.rule, rule);
    rules.push_back(std::move(rule));
  }
  out["rules"] = std::move(rules);
  json::Json disabled = json::Json::array();
  for (const DisabledRule& d : policy.disabled) {
    disabled.push_back(json::Json{{"id", d.id}, {"layer", name(d.layer)}, {"source", d.source}});
  }
  out["disabled"] = std::move(disabled);
  json::Json sources = json::Json::array();
  for (const LoadedSource& s : policy.sources) {
    sources.push_back(
        json::Json{{"layer", name(s.layer)}, {"name", s.name}, {"rule_count", s.rule_count}});
  }
  out["sources"] = std::move(sources);
  return out;
}

}  // namespace kestrove_core::policy::loader
