/*
 * Turns the bytes of a remote configuration into a RemoteConfig and writes its agent list back out
 * as JSON. parse stops at the first problem and hands back its text, so a caller gets a filled
 * config or an error, never a half-read one. It judges shape and types; whether a feed address, a
 * rule text or a schema number is acceptable is left to the caller.
 */
#include "remote_config/document.hpp"

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "online/json_fields.hpp"

namespace kestrove::remote_config {

namespace fields = online::fields;
using kestrove_core::json::Json;

namespace {

// Three outcomes: an error for a value to_string refuses, nullopt for an absent or null key, and
// the text otherwise.
tl::expected<std::optional<std::string>, std::string> optional_text(const Json& doc,
                                                                    std::string_view key) {
  const Json* v = fields::find(doc, key);
  if (!v || v->is_null()) return std::nullopt;
  return fields::to_string(*v);
}

Json strings(const std::vector<std::string>& list) {
  // Starting from an array makes an empty list come out as [] rather than null.
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

}  // namespace

tl::expected<RemoteConfig, std::string> parse(std::string_view bytes) {
  auto doc = kestrove_core::json::parse_strict(bytes);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) {
    return tl::unexpected(kestrove_core::json::invalid_type(*doc, "struct RemoteConfig"));
  }
  RemoteConfig c;
  auto schema = fields::required(*doc, "schema", fields::to_u32);
  if (!schema) return tl::unexpected(schema.error());
  c.schema = *schema;
  auto issued = fields::required(*doc, "issued_unix", fields::to_i64);
  if (!issued) return tl::unexpected(issued.error());
  c.issued_unix = *issued;
  if (const Json* flags = fields::find(*doc, "flags")) {
    // Unlike the two texts, a null here is an error: it is found and is not an object. The same
    // holds for a null `agents` below.
    if (!flags->is_object())
      return tl::unexpected(kestrove_core::json::invalid_type(*flags, "a map"));
    for (const auto& [name, value] : flags->items()) {
      if (!value.is_boolean()) {
        return tl::unexpected(kestrove_core::json::invalid_type(value, "a boolean"));
      }
      // The map sorts by name, so a document listing beta before alpha yields alpha first.
      c.flags[name] = value.get<bool>();
    }
  }
  auto feed = optional_text(*doc, "update_feed");
  if (!feed) return tl::unexpected(feed.error());
  c.update_feed = std::move(*feed);
  auto rules = optional_text(*doc, "rules_yaml");
  if (!rules) return tl::unexpected(rules.error());
  c.rules_yaml = std::move(*rules);
  if (const Json* agents = fields::find(*doc, "agents")) {
    if (!agents->is_array()) {
      return tl::unexpected(kestrove_core::json::invalid_type(*agents, "a sequence"));
    }
    // The entries read exactly as in the extra-app files.
    auto list = kestrove_core::protect::parse_extras(kestrove_core::json::to_compact(*agents));
    if (!list) return tl::unexpected(list.error());
    c.agents = std::move(*list);
  }
  return c;
}

std::string agents_json(const std::vector<kestrove_core::protect::ExtraAgent>& agents) {
  Json list = Json::array();
  for (const auto& a : agents) {
    Json entry = Json::object();
    entry["id"] = a.id;
    entry["display_name"] = a.display_name;
    entry["bundle_ids"] = strings(a.bundle_ids);
    entry["cli_names"] = strings(a.cli_names);
    entry["script_markers"] = strings(a.script_markers);
    list.push_back(std::move(entry));
  }
  return kestrove_core::json::to_pretty(list);
}

}  // namespace kestrove::remote_config
