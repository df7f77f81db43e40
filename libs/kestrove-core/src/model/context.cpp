/*
 * Writes an agent context as a JSON object and reads one back, with agent kinds spelled by their
 * exact names. Reading takes either an object or a bare array of four values. Both forms end in
 * from_parts, which does the type checks, so a wrong type gives the same error in either form.
 * Failures come back as Error values, and the first one found ends the work.
 */
#include "kestrove_core/model/context.hpp"

#include "kestrove_core/text/utf8.hpp"
#include "model/names.hpp"

namespace kestrove_core::model::context {

std::string_view name(AgentKind k) { return name_of(k, kAgentKindNames); }

tl::expected<AgentKind, Error> parse_agent_kind(std::string_view text) {
  return parse_name<AgentKind>(text, kAgentKindNames);
}

json::Json to_json(AgentKind k) { return std::string(name(k)); }

tl::expected<json::Json, Error> to_json(const AgentContext& c) {
  // Checked before the object is built, so a caller gets either the whole object or an Error.
  if (!text::is_utf8(c.cwd)) return tl::unexpected(Error{"path is not valid UTF-8: agent cwd"});
  json::Json out = json::Json::object();
  out["agent"] = to_json(c.agent);
  out["session_id"] = c.session_id;
  out["cwd"] = c.cwd;
  out["autonomous"] = c.autonomous;
  return out;
}

tl::expected<AgentKind, Error> agent_kind_from_json(const json::Json& v) {
  return name_from_json<AgentKind>(v, kAgentKindNames);
}

namespace {

tl::expected<std::string, Error> string_field(const json::Json& v) {
  if (!v.is_string()) return tl::unexpected(Error{json::invalid_type(v, "a string")});
  return v.get<std::string>();
}

tl::expected<bool, Error> bool_field(const json::Json& v) {
  if (!v.is_boolean()) return tl::unexpected(Error{json::invalid_type(v, "a boolean")});
  return v.get<bool>();
}

// Values are checked in parameter order and the first bad one wins: with a numeric session and a
// numeric cwd, the session is reported.
tl::expected<AgentContext, Error> from_parts(const json::Json& agent, const json::Json& session,
                                             const json::Json& cwd, const json::Json& autonomous) {
  AgentContext c;
  auto k = agent_kind_from_json(agent);
  if (!k) return tl::unexpected(k.error());
  c.agent = *k;
  auto s = string_field(session);
  if (!s) return tl::unexpected(s.error());
  c.session_id = std::move(*s);
  auto d = string_field(cwd);
  if (!d) return tl::unexpected(d.error());
  c.cwd = std::move(*d);
  auto a = bool_field(autonomous);
  if (!a) return tl::unexpected(a.error());
  c.autonomous = *a;
  return c;
}

}  // namespace

tl::expected<AgentContext, Error> agent_context_from_json(const json::Json& v) {
  if (v.is_array()) {
    // In array form position alone names the value, so the length must match exactly; three values
    // give "invalid length 3, ...".
    if (v.size() != 4) {
      return tl::unexpected(Error{"invalid length " + std::to_string(v.size()) +
                                  ", expected struct AgentContext with 4 elements"});
    }
    return from_parts(v[0], v[1], v[2], v[3]);
  }
  if (!v.is_object()) {
    return tl::unexpected(Error{json::invalid_type(v, "struct AgentContext")});
  }
  // Repeated keys never reach here: the strict reader refuses them while parsing.
  for (const auto& [key, _] : v.items()) {
    // Unknown keys are looked for before missing ones, so an object with both faults reports the
    // unknown key.
    bool known = false;
    for (auto f : kAgentContextFields) known = known || f == key;
    if (!known) return tl::unexpected(Error{json::unknown_field(key, kAgentContextFields)});
  }
  for (auto f : kAgentContextFields) {
    // The at() calls below throw on an absent key, so each key they name has to stay in
    // kAgentContextFields.
    if (!v.contains(f)) return tl::unexpected(Error{json::missing_field(f)});
  }
  return from_parts(v.at("agent"), v.at("session_id"), v.at("cwd"), v.at("autonomous"));
}

}  // namespace kestrove_core::model::context
