/*
 * Writes the policy structs back out as JSON under the key names the YAML reader uses. Optional
 * fields that are absent are left out instead of being written as null. Nested matches are handled
 * by recursion, as to_json for a Match calls matches for `any` and `pipeline`, and matches calls
 * to_json again.
 */
#include "kestrove_core/policy/schema.hpp"

namespace kestrove_core::policy::schema {
namespace {

template <typename T, typename F>
json::Json array_of(const std::vector<T>& items, F&& convert) {
  json::Json out = json::Json::array();
  // Keeps the order of the items; an empty vector gives `[]`, not null.
  for (const T& item : items) out.push_back(convert(item));
  return out;
}

json::Json texts(const std::vector<std::string>& items) {
  return array_of(items, [](const std::string& s) { return json::Json(s); });
}

json::Json matches(const std::vector<Match>& items) {
  return array_of(items, [](const Match& m) { return to_json(m); });
}

}  // namespace

json::Json to_json(const Dataflow& d) {
  json::Json out = json::Json::object();
  out["source"] = d.source;
  out["sink"] = d.sink;
  return out;
}

json::Json to_json(const McpMatch& m) {
  json::Json out = json::Json::object();
  if (m.server) out["server"] = *m.server;
  if (m.tool) out["tool"] = *m.tool;
  if (m.arg) out["arg"] = *m.arg;
  return out;
}

json::Json to_json(const Match& m) {
  json::Json out = json::Json::object();
  if (m.any) out["any"] = matches(*m.any);
  if (m.access) {
    out["access"] = array_of(*m.access, [](Access a) { return json::Json(std::string(name(a))); });
  }
  if (m.paths) out["paths"] = texts(*m.paths);
  if (m.except_paths) out["except_paths"] = texts(*m.except_paths);
  // Comes out as a list even if the file gave a single string: `program: x` is written as `["x"]`.
  if (m.program) out["program"] = texts(*m.program);
  if (m.args_any) out["args_any"] = texts(*m.args_any);
  if (m.args_all) out["args_all"] = texts(*m.args_all);
  if (m.raw_any) out["raw_any"] = texts(*m.raw_any);
  if (m.flags) out["flags"] = texts(*m.flags);
  if (m.pipeline) out["pipeline"] = matches(*m.pipeline);
  if (m.dataflow) out["dataflow"] = to_json(*m.dataflow);
  // The condition tests presence, not the value, so an explicit false is still written as false.
  // This holds for the other boolean fields too.
  if (m.network_sink) out["network_sink"] = *m.network_sink;
  if (m.secret_content) out["secret_content"] = *m.secret_content;
  if (m.outside_workspace) out["outside_workspace"] = *m.outside_workspace;
  if (m.recursive) out["recursive"] = *m.recursive;
  if (m.dynamic_code) out["dynamic_code"] = *m.dynamic_code;
  if (m.unknown_target) out["unknown_target"] = *m.unknown_target;
  if (m.mcp) out["mcp"] = to_json(*m.mcp);
  if (m.agent)
    out["agent"] = array_of(*m.agent, [](AgentKind k) { return model::context::to_json(k); });
  if (m.block_device) out["block_device"] = *m.block_device;
  if (m.system_program) out["system_program"] = *m.system_program;
  return out;
}

// Takes the full Defaults, not the patch, so there is nothing to leave out and all five keys are
// written.
json::Json to_json(const Defaults& d) {
  json::Json out = json::Json::object();
  out["unmatched"] = model::decision::to_json(d.unmatched);
  out["ask_timeout_seconds"] = d.ask_timeout_seconds;
  out["on_timeout"] = model::decision::to_json(d.on_timeout);
  out["on_no_ui"] = model::decision::to_json(d.on_no_ui);
  out["ask_threshold"] = model::decision::to_json(d.ask_threshold);
  return out;
}

// Adds to an object the caller has already created and leaves its other keys in place, which lets
// the policy writer put `layer` and `source` in first.
void append_json(const Rule& r, json::Json& object) {
  object["id"] = r.id;
  if (r.description) object["description"] = *r.description;
  object["severity"] = model::decision::to_json(r.severity);
  object["decision"] = model::decision::to_json(r.decision);
  object["match"] = to_json(r.match);
  if (r.agent_message) object["agent_message"] = *r.agent_message;
}

}  // namespace kestrove_core::policy::schema
