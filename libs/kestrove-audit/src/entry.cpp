#include "kestrove_audit/entry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "kestrove_core/json/canonical.hpp"
#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_audit::entry {

namespace json = kestrove_core::json;
namespace model = kestrove_core::model;
using model::context::AgentKind;
using model::decision::Outcome;

namespace {

// The reader refuses deeper documents, so a deeper action would make a line nobody can read
// back, which would stop every later append.
constexpr std::size_t kMaxActionDepth = json::kMaxDepth - 1;

std::size_t depth_of(const json::Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json::Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

EntryError json_error(std::string source) { return EntryError{EntryError::Kind::Json, std::move(source)}; }

void write_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(out, *text);
  } else {
    out += "null";
  }
}

bool all_utf8(const AuditEntry& e) {
  using kestrove_core::text::is_utf8;
  return is_utf8(e.ts) && is_utf8(e.session) && is_utf8(e.prev_hash) && is_utf8(e.hash) &&
         (!e.rule_id || is_utf8(*e.rule_id)) && (!e.approver || is_utf8(*e.approver)) &&
         (!e.matched_part || is_utf8(*e.matched_part));
}

}  // namespace

std::string EntryError::message() const {
  switch (kind) {
    case Kind::Timestamp:
      return "cannot format audit timestamp: " + source;
    case Kind::Json:
      return "cannot serialize canonical audit entry: " + source;
  }
  return source;
}

tl::expected<std::string, EntryError> format_timestamp(kestrove_core::time::TimePoint when) {
  using namespace std::chrono;
  int year = int(year_month_day{floor<days>(when)}.year());
  if (year < 0 || year > 9999) {
    return tl::unexpected(EntryError{EntryError::Kind::Timestamp,
                                     fmt::format("year {} is outside 0..=9999", year)});
  }
  // "....SS.nnnnnnnnnZ": drop the fraction's trailing zeros, and the point when none is left.
  std::string text = kestrove_core::time::format_utc(when, kestrove_core::time::Fraction::Nanos);
  std::size_t end = text.size() - 1;  // at the "Z"
  while (text[end - 1] == '0') --end;
  if (text[end - 1] == '.') --end;
  text.erase(end, text.size() - 1 - end);
  return text;
}

namespace {

// `value` with every text in it, member names included, replaced by `change(text)`.
template <typename Change>
json::Json map_texts(const json::Json& value, const Change& change) {
  switch (value.type()) {
    case json::Json::value_t::string:
      return change(value.get_ref<const std::string&>());
    case json::Json::value_t::array: {
      json::Json out = json::Json::array();
      for (const auto& element : value) out.push_back(map_texts(element, change));
      return out;
    }
    case json::Json::value_t::object: {
      json::Json out = json::Json::object();
      // Assigning to an existing key replaces its value in place, which is the rule for keys
      // that change to the same text.
      for (const auto& [key, member] : value.get_ref<const json::Json::object_t&>()) {
        out[change(key)] = map_texts(member, change);
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

json::Json redact_action(const json::Json& value) {
  return map_texts(value,
                   [](const std::string& text) { return kestrove_core::secrets::redact(text); });
}

namespace {

// An action whose texts together pass this size would make one line as large as a good part
// of the log's rotation size (10 MiB), or larger: its long texts are kept as their length and
// hash instead, so every line stays small enough to rotate, read and verify.
constexpr std::size_t kMaxActionText = 1024 * 1024;
// The texts that are cut then: each longer than this.
constexpr std::size_t kLongText = 4 * 1024;

std::size_t text_bytes(const json::Json& root) {
  std::size_t total = 0;
  std::vector<const json::Json*> todo{&root};
  while (!todo.empty()) {
    const json::Json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      total += v->get_ref<const std::string&>().size();
    } else if (v->is_object()) {
      for (const auto& [key, member] : v->get_ref<const json::Json::object_t&>()) {
        total += key.size();
        todo.push_back(&member);
      }
    } else if (v->is_array()) {
      for (const auto& element : *v) todo.push_back(&element);
    }
  }
  return total;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return kestrove_core::signed_::encode_hex(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// What stands in a line for a text that was cut: its length and the hash of its redacted form.
std::string cut_marker(std::string_view text) {
  return fmt::format("[CUT: {} bytes, sha256 {}]", text.size(), sha256_hex(text));
}

json::Json cut_long_texts(const json::Json& value) {
  // A shell action whose text does not parse holds that text twice: it is hashed once.
  std::string last_text;
  std::string last_marker;
  return map_texts(value, [&](const std::string& text) {
    if (text.size() <= kLongText) return text;
    if (text != last_text) {
      last_marker = cut_marker(text);
      last_text = text;
    }
    return last_marker;
  });
}

// A redacted session, rule id or approver as it is stored: a long one is cut like a long text
// of an action, so no field of the request can make the line huge.
std::string bounded_text(std::string text) {
  return text.size() <= kLongText ? text : cut_marker(text);
}

// The redacted action as it is stored: whole when its texts are within the bound; else with
// each long text cut, and when many short texts still pass the bound, with the command's tree
// or the tool's arguments as a whole replaced by the marker of their compact form.
json::Json bounded_action(json::Json action) {
  if (text_bytes(action) <= kMaxActionText) return action;
  action = cut_long_texts(action);
  if (text_bytes(action) <= kMaxActionText) return action;
  if (auto tree = action.find("argv_tree"); tree != action.end()) {
    json::Json unparsed = json::Json::object();
    unparsed["node"] = "unparsed";
    unparsed["raw"] = cut_marker(json::to_compact(*tree));
    *tree = std::move(unparsed);
  }
  if (auto args = action.find("args_json"); args != action.end()) {
    *args = cut_marker(json::to_compact(*args));
  }
  if (auto others = action.find("same_call"); others != action.end()) {
    *others = cut_marker(json::to_compact(*others));
  }
  return action;
}

// The text of the part of a shell command the deciding rule matched, for an ask, a stop or an
// answer a person gave; none when nothing in the command's text decided.
std::optional<std::string> matched_text(const model::action::Action& action,
                                        const model::decision::Decision& decision, bool answered) {
  if (!decision.matched_part || (decision.outcome == Outcome::Allow && !answered)) return {};
  const auto* shell = std::get_if<model::action::Shell>(&action.kind);
  if (!shell) return {};
  const auto [offset, length] = *decision.matched_part;
  if (length == 0 || offset > shell->raw.size() || length > shell->raw.size() - offset) return {};
  std::string part = shell->raw.substr(offset, length);
  // A line with a text that is not UTF-8 could not be written at all.
  if (!kestrove_core::text::is_utf8(part)) return {};
  return bounded_text(kestrove_core::secrets::redact(part));
}

}  // namespace

tl::expected<void, EntryError> write_canonical(std::string& out, const json::Json& value) {
  if (auto r = json::write_canonical(out, value); !r) return tl::unexpected(json_error(r.error()));
  return {};
}

tl::expected<AuditEntry, EntryError> AuditEntry::at(kestrove_core::time::TimePoint when,
                                                    const model::action::Action& action,
                                                    const model::decision::Decision& decision,
                                                    std::optional<std::string_view> approver,
                                                    std::string_view prev_hash,
                                                    std::span<const model::action::Action> same_call) {
  AuditEntry e;
  e.session = bounded_text(kestrove_core::secrets::redact(action.context.session_id));
  e.agent = action.context.agent;
  auto action_json = model::action::to_json(action);
  if (!action_json) return tl::unexpected(json_error(action_json.error().message));
  // A plain list of many commands nests one level per command; written flat it reads back.
  // Only such lines take the flat form, so every entry that nests within the limit keeps the
  // form readers know.
  if (depth_of(*action_json) > kMaxActionDepth) {
    action_json = model::action::to_json(action, model::action::ChainForm::Flat);
    if (!action_json) return tl::unexpected(json_error(action_json.error().message));
  }
  if (depth_of(*action_json) > kMaxActionDepth) {
    return tl::unexpected(
        json_error(fmt::format("the action nests deeper than {} levels", kMaxActionDepth)));
  }
  if (!same_call.empty()) {
    json::Json others = json::Json::array();
    for (const model::action::Action& other : same_call) {
      auto other_json = model::action::to_json(other, model::action::ChainForm::Flat);
      if (!other_json) return tl::unexpected(json_error(other_json.error().message));
      other_json->erase("context");
      others.push_back(std::move(*other_json));
    }
    (*action_json)["same_call"] = std::move(others);
  }
  e.action = bounded_action(redact_action(*action_json));
  auto ts = format_timestamp(when);
  if (!ts) return tl::unexpected(ts.error());
  e.ts = std::move(*ts);
  if (decision.rule_id) e.rule_id = bounded_text(kestrove_core::secrets::redact(*decision.rule_id));
  e.risk = decision.risk_score.value();
  e.decision = decision.outcome;
  if (approver) e.approver = bounded_text(kestrove_core::secrets::redact(*approver));
  // "policy" names no answer: the rules decided alone.
  e.matched_part = matched_text(action, decision, approver && *approver != "policy");
  e.prev_hash = std::string(prev_hash);
  auto hash = e.recompute_hash();
  if (!hash) return tl::unexpected(hash.error());
  e.hash = std::move(*hash);
  return e;
}

tl::expected<AuditEntry, EntryError> AuditEntry::relayed(AuditEntry e,
                                                         kestrove_core::time::TimePoint when,
                                                         std::string_view prev_hash) {
  if (!(e.risk >= 0.0 && e.risk <= 1.0)) {
    return tl::unexpected(json_error(fmt::format("risk {} is outside 0..=1", e.risk)));
  }
  if (!e.action.is_object()) return tl::unexpected(json_error("the action is not an object"));
  if (depth_of(e.action) > kMaxActionDepth) {
    return tl::unexpected(
        json_error(fmt::format("the action nests deeper than {} levels", kMaxActionDepth)));
  }
  e.session = bounded_text(kestrove_core::secrets::redact(e.session));
  e.action = bounded_action(redact_action(e.action));
  if (e.rule_id) e.rule_id = bounded_text(kestrove_core::secrets::redact(*e.rule_id));
  if (e.approver) e.approver = bounded_text(kestrove_core::secrets::redact(*e.approver));
  if (e.matched_part)
    e.matched_part = bounded_text(kestrove_core::secrets::redact(*e.matched_part));
  auto ts = format_timestamp(when);
  if (!ts) return tl::unexpected(ts.error());
  e.ts = std::move(*ts);
  e.prev_hash = std::string(prev_hash);
  auto hash = e.recompute_hash();
  if (!hash) return tl::unexpected(hash.error());
  e.hash = std::move(*hash);
  return e;
}

tl::expected<AuditEntry, EntryError> AuditEntry::now(const model::action::Action& action,
                                                     const model::decision::Decision& decision,
                                                     std::optional<std::string_view> approver,
                                                     std::string_view prev_hash,
                                                     std::span<const model::action::Action> same_call) {
  auto when = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      kestrove_core::time::Clock::now());
  return at(when, action, decision, approver, prev_hash, same_call);
}

tl::expected<std::string, EntryError> AuditEntry::canonical_without_hash() const {
  if (!all_utf8(*this)) return tl::unexpected(json_error("string is not valid UTF-8"));
  // The members in byte order of their keys: action, agent, approver, decision, matched_part
  // (only when present, so older lines hash as they did), prev_hash, risk, rule_id, session, ts.
  std::string out = "{\"action\":";
  if (auto r = write_canonical(out, action); !r) return tl::unexpected(r.error());
  out += ",\"agent\":";
  json::write_string(out, model::context::name(agent));
  out += ",\"approver\":";
  write_optional(out, approver);
  out += ",\"decision\":";
  json::write_string(out, model::decision::name(decision));
  if (matched_part) {
    out += ",\"matched_part\":";
    json::write_string(out, *matched_part);
  }
  out += ",\"prev_hash\":";
  json::write_string(out, prev_hash);
  out += ",\"risk\":";
  json::write_float(out, risk);
  out += ",\"rule_id\":";
  write_optional(out, rule_id);
  out += ",\"session\":";
  json::write_string(out, session);
  out += ",\"ts\":";
  json::write_string(out, ts);
  out += '}';
  return out;
}

tl::expected<std::string, EntryError> AuditEntry::recompute_hash() const {
  auto canonical = canonical_without_hash();
  if (!canonical) return tl::unexpected(canonical.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(prev_hash.data()),
                            prev_hash.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(canonical->data()),
                            canonical->size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return kestrove_core::signed_::encode_hex(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

tl::expected<std::string, EntryError> to_line(const AuditEntry& e) {
  if (!std::isfinite(e.risk)) {
    return tl::unexpected(json_error(fmt::format("risk {} is not a finite number", e.risk)));
  }
  if (!all_utf8(e)) return tl::unexpected(json_error("string is not valid UTF-8"));
  std::string out = "{\"ts\":";
  json::write_string(out, e.ts);
  out += ",\"agent\":";
  json::write_string(out, model::context::name(e.agent));
  out += ",\"session\":";
  json::write_string(out, e.session);
  out += ",\"action\":";
  if (auto r = json::write_ordered(out, e.action); !r) return tl::unexpected(json_error(r.error()));
  out += ",\"decision\":";
  json::write_string(out, model::decision::name(e.decision));
  out += ",\"rule_id\":";
  write_optional(out, e.rule_id);
  out += ",\"risk\":";
  json::write_float(out, e.risk);
  out += ",\"approver\":";
  write_optional(out, e.approver);
  if (e.matched_part) {
    out += ",\"matched_part\":";
    json::write_string(out, *e.matched_part);
  }
  out += ",\"prev_hash\":";
  json::write_string(out, e.prev_hash);
  out += ",\"hash\":";
  json::write_string(out, e.hash);
  out += '}';
  return out;
}

tl::expected<AuditEntry, json::JsonError> from_line(std::string_view line) {
  auto parsed = json::parse_strict(line);
  if (!parsed) return tl::unexpected(parsed.error());
  // Field errors are placed at the end of the document, where the reader decided them.
  auto fail = [&](std::string message) {
    auto [l, c] = json::line_column(line, line.size());
    return tl::unexpected(json::JsonError{std::move(message), l, c});
  };
  if (!parsed->is_object()) return fail(json::invalid_type(*parsed, "an audit entry object"));

  AuditEntry e;
  std::array<bool, kEntryFields.size()> seen{};
  auto text = [&](const json::Json& v, std::string& out) -> std::optional<std::string> {
    if (!v.is_string()) return json::invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
  };
  auto optional_text = [&](const json::Json& v,
                           std::optional<std::string>& out) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) return json::invalid_type(v, "a string or null");
    out = v.get<std::string>();
    return std::nullopt;
  };
  for (auto& [key, value] : parsed->get_ref<json::Json::object_t&>()) {
    auto it = std::find(kEntryFields.begin(), kEntryFields.end(), key);
    if (it == kEntryFields.end()) return fail(json::unknown_field(key, kEntryFields));
    auto index = static_cast<std::size_t>(it - kEntryFields.begin());
    seen[index] = true;
    std::optional<std::string> error;
    switch (index) {
      case 0: error = text(value, e.ts); break;
      case 1: {
        auto agent = model::context::agent_kind_from_json(value);
        if (agent) e.agent = *agent; else error = agent.error().message;
        break;
      }
      case 2: error = text(value, e.session); break;
      case 3: e.action = std::move(value); break;
      case 4: {
        auto outcome = model::decision::outcome_from_json(value);
        if (outcome) e.decision = *outcome; else error = outcome.error().message;
        break;
      }
      case 5: error = optional_text(value, e.rule_id); break;
      case 6:
        if (value.is_number()) {
          e.risk = value.get<double>();
        } else {
          error = json::invalid_type(value, "a number");
        }
        break;
      case 7: error = optional_text(value, e.approver); break;
      case 8: error = optional_text(value, e.matched_part); break;
      case 9: error = text(value, e.prev_hash); break;
      case 10: error = text(value, e.hash); break;
    }
    if (error) return fail(std::move(*error));
  }
  for (std::size_t i = 0; i < kEntryFields.size(); ++i) {
    bool optional = kEntryFields[i] == "rule_id" || kEntryFields[i] == "approver" ||
                    kEntryFields[i] == "matched_part";
    if (!seen[i] && !optional) return fail(json::missing_field(kEntryFields[i]));
  }
  return e;
}

}  // namespace kestrove_audit::entry
