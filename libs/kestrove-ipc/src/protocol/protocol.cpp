/*
 * Converts IPC messages between their in-memory variant and one line of JSON, and describes them
 * for error texts. On the way in, parse_message reads strict JSON, message_from_json picks a
 * reader by the "type" member, and the first field that fails ends the parse with an error string.
 * On the way out, encode_line writes the type, then the fields of the alternative held, then a
 * line feed. The two directions must agree on member names and on which members may be absent, so
 * change them together.
 */
#include "kestrove_ipc/protocol.hpp"

#include <limits>

#include <fmt/format.h>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/write.hpp"
#include "protocol/debug_text.hpp"

namespace kestrove_ipc::protocol {

namespace json = kestrove_core::json;
namespace model = kestrove_core::model;
using model::decision::Outcome;

namespace {

// Returns a pointer into obj, valid only while obj lives and is unchanged. A missing key gives
// nullptr, but a member holding JSON null gives a real pointer, so callers can tell the two apart.
const json::Json* member(const json::Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

tl::expected<std::string, std::string> string_of(const json::Json& v) {
  if (!v.is_string()) return tl::unexpected(json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Absent and null both mean "no value".
tl::expected<std::optional<std::string>, std::string> optional_string(const json::Json& obj,
                                                                      std::string_view key) {
  const json::Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = string_of(*v);
  // A member of the wrong type is an error, not a missing value: 5 is refused where null is
  // accepted.
  if (!s) return tl::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Looks up a member that must be present and passes it to the given reader. A null is not treated
// as absent; it reaches the reader, which decides.
template <typename T, typename Read>
tl::expected<T, std::string> required(const json::Json& obj, std::string_view key, Read read) {
  const json::Json* v = member(obj, key);
  if (!v) return tl::unexpected(json::missing_field(key));
  auto r = read(*v);
  if (!r) {
    // Readers here report errors as plain strings, while the model's readers return an object with
    // a message. The choice is made at compile time, so either kind fits and the caller always
    // gets a string.
    if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) {
      return tl::unexpected(r.error());
    } else {
      return tl::unexpected(r.error().message);
    }
  }
  return T(std::move(*r));
}

// Reads any u32, not only versions: the ping branch uses it for approvers too. 4294967295 is
// accepted, 4294967296 and -1 are invalid values, and 1.5 or "1" is an invalid type.
tl::expected<std::uint32_t, std::string> read_version(const json::Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
  }
  // The library's integer test is also true for unsigned numbers, so the unsigned case has to come
  // first. Otherwise a value above the int64 range would be read through the wrong type.
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
  }
  return tl::unexpected(json::invalid_type(v, "u32"));
}

tl::expected<IpcRole, std::string> read_role(const json::Json& v) {
  if (!v.is_string()) return tl::unexpected(json::invalid_type(v, "a string"));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    // The position in kRoleNames is the enumeration value, so the names must stay in the order of
    // IpcRole. encode_line relies on the same order in the other direction.
    if (kRoleNames[i] == s) return static_cast<IpcRole>(i);
  }
  return tl::unexpected(json::unknown_variant(s, kRoleNames));
}

// Checks the shape and the tag before any other field. Members that a branch written out here does
// not look up are ignored, whereas the decision inside an event is read strictly and refuses
// unknown keys.
tl::expected<IpcMessage, std::string> message_from_json(const json::Json& v) {
  if (!v.is_object()) {
    return tl::unexpected(json::invalid_type(v, "internally tagged enum IpcMessage"));
  }
  const json::Json* tag = member(v, "type");
  if (!tag) return tl::unexpected(json::missing_field("type"));
  if (!tag->is_string()) return tl::unexpected(json::invalid_type(*tag, "variant identifier"));
  const auto& type = tag->get_ref<const std::string&>();
  if (type == "hello") {
    auto role = required<IpcRole>(v, "role", read_role);
    if (!role) return tl::unexpected(role.error());
    auto version = required<std::uint32_t>(v, "version", read_version);
    if (!version) return tl::unexpected(version.error());
    return IpcMessage{Hello{*role, *version}};
  }
  if (type == "approval_request") {
    // The fields of a request lie beside "type" in the same object, so the whole object goes to
    // the model's reader.
    auto r = model::approval::request_from_json(v);
    if (!r) return tl::unexpected(r.error().message);
    return IpcMessage{std::move(*r)};
  }
  if (type == "approval_response") {
    auto r = model::approval::response_from_json(v);
    if (!r) return tl::unexpected(r.error().message);
    return IpcMessage{std::move(*r)};
  }
  if (type == "subscribe") return IpcMessage{Subscribe{}};
  if (type == "event") {
    auto e = required<DecisionEvent>(v, "decision", decision_event_from_json);
    if (!e) return tl::unexpected(e.error());
    auto request_id = optional_string(v, "request_id");
    if (!request_id) return tl::unexpected(request_id.error());
    return IpcMessage{Event{std::move(*e), std::move(*request_id)}};
  }
  if (type == "ping") {
    const json::Json* approvers = member(v, "approvers");
    // A ping without approvers is valid and stays distinct from one that says 0.
    if (!approvers || approvers->is_null()) return IpcMessage{Ping{}};
    auto n = read_version(*approvers);
    if (!n) return tl::unexpected(n.error());
    return IpcMessage{Ping{*n}};
  }
  if (type == "audit_append") {
    auto entry = required<std::string>(v, "entry", string_of);
    if (!entry) return tl::unexpected(entry.error());
    // This member must be present, though it may be null. optional_string treats both cases alike,
    // so presence is tested separately first.
    if (!member(v, "settings_sha256")) return tl::unexpected(json::missing_field("settings_sha256"));
    auto settings = optional_string(v, "settings_sha256");
    if (!settings) return tl::unexpected(settings.error());
    return IpcMessage{AuditAppend{std::move(*entry), std::move(*settings)}};
  }
  if (type == "audit_appended") {
    auto error = optional_string(v, "error");
    if (!error) return tl::unexpected(error.error());
    auto hash = optional_string(v, "hash");
    if (!hash) return tl::unexpected(hash.error());
    return IpcMessage{AuditAppended{std::move(*error), std::move(*hash)}};
  }
  return tl::unexpected(json::unknown_variant(type, kMessageTypes));
}

}  // namespace

// Turns a user's answer to a request into the event that reports it. The result depends on the two
// arguments alone.
DecisionEvent DecisionEvent::from_approval(const ApprovalRequest& request,
                                           ApprovalVerdict verdict) {
  DecisionEvent e;
  e.agent = request.agent.agent;
  e.session = request.agent.session_id;
  e.rule_id = request.rule;
  // The request names at most one rule, so the list gets that single id, or stays empty when there
  // is none.
  if (request.rule) e.matched_rule_ids.push_back(*request.rule);
  // The three allowing verdicts all become Allow; how long the permission lasts is told only by
  // the reason_agent text chosen below.
  e.decision = verdict == ApprovalVerdict::Deny ? Outcome::Deny : Outcome::Allow;
  e.severity = request.severity;
  e.risk_score = request.risk;
  e.reason_user = request.reason_user;
  e.action_summary = request.action_summary;
  switch (verdict) {
    case ApprovalVerdict::AllowOnce:
      e.reason_agent = "Allowed once by the user via Tessiva Kestrove.";
      break;
    case ApprovalVerdict::AllowSession:
      e.reason_agent = "Allowed for this session by the user via Tessiva Kestrove.";
      break;
    case ApprovalVerdict::AlwaysAllow:
      e.reason_agent = "Always allowed by the user via Tessiva Kestrove.";
      break;
    case ApprovalVerdict::Deny:
      e.reason_agent = "Denied by the user via Tessiva Kestrove; do not retry.";
      break;
  }
  return e;
}

// Returns a copy, so the result outlives the message; any other kind of message gives nullopt.
std::optional<ApprovalRequest> IpcMessage::as_request() const {
  if (const auto* r = std::get_if<ApprovalRequest>(&value)) return *r;
  return std::nullopt;
}

std::optional<ApprovalResponse> IpcMessage::as_response() const {
  if (const auto* r = std::get_if<ApprovalResponse>(&value)) return *r;
  return std::nullopt;
}

// Members without a value are left out rather than written as null or []. decision_event_from_json
// reads their absence back as no value or an empty list.
json::Json to_json(const DecisionEvent& e) {
  json::Json out = json::Json::object();
  out["agent"] = model::context::to_json(e.agent);
  out["session"] = e.session;
  // An absent rule and an empty rule id differ: the first writes no member, the second writes "".
  if (e.rule_id) out["rule_id"] = *e.rule_id;
  out["decision"] = model::decision::to_json(e.decision);
  out["severity"] = model::decision::to_json(e.severity);
  out["risk_score"] = model::decision::to_json(e.risk_score);
  out["reason_user"] = e.reason_user;
  out["reason_agent"] = e.reason_agent;
  if (!e.matched_rule_ids.empty()) out["matched_rule_ids"] = e.matched_rule_ids;
  if (e.action_summary) out["action_summary"] = *e.action_summary;
  return out;
}

tl::expected<DecisionEvent, std::string> decision_event_from_json(const json::Json& v) {
  if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct DecisionEvent"));
  // Unknown keys are refused before any field is read, so a misspelt "sesion" is reported as
  // unknown rather than "session" as missing. A new field must therefore be added to
  // kDecisionEventFields as well as to the code here and in to_json.
  for (const auto& [key, _] : v.items()) {
    bool known = false;
    for (auto f : kDecisionEventFields) known = known || f == key;
    if (!known) return tl::unexpected(json::unknown_field(key, kDecisionEventFields));
  }
  // The fields are filled one at a time and the first bad one returns, so the order below decides
  // which error is reported when several fields are wrong.
  DecisionEvent e;
  auto agent = required<model::context::AgentKind>(v, "agent",
                                                   model::context::agent_kind_from_json);
  if (!agent) return tl::unexpected(agent.error());
  e.agent = *agent;
  auto session = required<std::string>(v, "session", string_of);
  if (!session) return tl::unexpected(session.error());
  e.session = std::move(*session);
  auto rule = optional_string(v, "rule_id");
  if (!rule) return tl::unexpected(rule.error());
  e.rule_id = std::move(*rule);
  auto decision = required<Outcome>(v, "decision", model::decision::outcome_from_json);
  if (!decision) return tl::unexpected(decision.error());
  e.decision = *decision;
  auto severity = required<model::decision::Severity>(v, "severity",
                                                      model::decision::severity_from_json);
  if (!severity) return tl::unexpected(severity.error());
  e.severity = *severity;
  auto risk = required<model::decision::RiskScore>(v, "risk_score",
                                                   model::decision::risk_score_from_json);
  if (!risk) return tl::unexpected(risk.error());
  e.risk_score = *risk;
  auto reason_user = required<std::string>(v, "reason_user", string_of);
  if (!reason_user) return tl::unexpected(reason_user.error());
  e.reason_user = std::move(*reason_user);
  auto reason_agent = required<std::string>(v, "reason_agent", string_of);
  if (!reason_agent) return tl::unexpected(reason_agent.error());
  e.reason_agent = std::move(*reason_agent);
  // The list may be absent, which leaves it empty, but null is refused because it is not an array,
  // unlike null for rule_id or action_summary. A single element that is not a string fails the
  // whole event.
  if (const json::Json* ids = member(v, "matched_rule_ids")) {
    if (!ids->is_array()) return tl::unexpected(json::invalid_type(*ids, "a sequence"));
    for (const auto& id : *ids) {
      auto s = string_of(id);
      if (!s) return tl::unexpected(s.error());
      e.matched_rule_ids.push_back(std::move(*s));
    }
  }
  auto summary = optional_string(v, "action_summary");
  if (!summary) return tl::unexpected(summary.error());
  e.action_summary = std::move(*summary);
  return e;
}

// Gives one complete line, line feed included, or an error text with nothing partly written. A
// message with no fields, such as subscribe, matches no branch below and goes out with its type
// alone.
tl::expected<std::string, std::string> encode_line(const IpcMessage& message) {
  json::Json out = json::Json::object();
  out["type"] = std::string(message.type());
  if (const auto* hello = std::get_if<Hello>(&message.value)) {
    out["role"] = std::string(kRoleNames[static_cast<std::size_t>(hello->role)]);
    out["version"] = hello->version;
  } else if (const auto* request = std::get_if<ApprovalRequest>(&message.value)) {
    if (auto ok = model::approval::append_json(*request, out); !ok) {
      return tl::unexpected(ok.error().message);
    }
  } else if (const auto* response = std::get_if<ApprovalResponse>(&message.value)) {
    model::approval::append_json(*response, out);
  } else if (const auto* event = std::get_if<Event>(&message.value)) {
    out["decision"] = to_json(event->decision);
    // Left out when absent; the reader takes a missing request_id as none.
    if (event->request_id) out["request_id"] = *event->request_id;
  } else if (const auto* ping = std::get_if<Ping>(&message.value)) {
    if (ping->approvers) out["approvers"] = *ping->approvers;
  } else if (const auto* append = std::get_if<AuditAppend>(&message.value)) {
    out["entry"] = append->entry;
    // Written as null when there is no value, because message_from_json refuses an audit_append
    // without this member.
    out["settings_sha256"] = append->settings_sha256 ? json::Json(*append->settings_sha256)
                                                     : json::Json(nullptr);
  } else if (const auto* appended = std::get_if<AuditAppended>(&message.value)) {
    // An absent error is sent as an explicit null, while an absent hash is omitted; the reader
    // accepts either form for both.
    out["error"] = appended->error ? json::Json(*appended->error) : json::Json(nullptr);
    if (appended->hash) out["hash"] = *appended->hash;
  }
  try {
    // JSON escapes line feeds inside strings, so the one added after the text is what ends the
    // message, even if a field holds several lines.
    std::string line = json::to_compact(out);
    line += '\n';
    return line;
  } catch (const json::Json::exception& e) {
    // A text field that is not UTF-8 (the records carry bytes) cannot be written as JSON.
    return tl::unexpected(std::string("text is not valid UTF-8: ") + e.what());
  }
}

// Accepts the line with or without its line end. Syntax errors come from the strict parser, field
// errors from message_from_json, and both are returned as text.
tl::expected<IpcMessage, std::string> parse_message(std::string_view line) {
  auto doc = json::parse_strict(line);
  if (!doc) return tl::unexpected(doc.error().to_string());
  auto message = message_from_json(*doc);
  if (!message) {
    // Field errors are found after the whole value was read; like the syntax errors they
    // carry a position, that of the end of the value.
    std::size_t end = line.find_last_not_of(" \t\r\n");
    // The end is the last character that is not blank. For {"type":"ping","approvers":"x"}
    // followed by a line feed, the position given is that of the closing brace.
    auto [l, c] = json::line_column(line, end == std::string_view::npos ? 0 : end);
    return tl::unexpected(fmt::format("{} at line {} column {}", message.error(), l, c));
  }
  return message;
}

// Removes the whole run of trailing line feeds and carriage returns, so "x\r\n\n" becomes "x". The
// result is a view into the caller's text and must not outlive it.
std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view debug_text(IpcRole role) {
  return role == IpcRole::Client ? "Client" : "Ui";
}

std::string debug_text(const IpcMessage& message) {
  using debug::literal;
  // The lambda is instantiated once for each alternative, and if constexpr drops the branches that
  // do not match. Each branch can therefore use fields that only its own type has.
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          return fmt::format("Hello {{ role: {}, version: {} }}", debug_text(m.role), m.version);
        } else if constexpr (std::is_same_v<T, ApprovalRequest>) {
          return fmt::format(
              "ApprovalRequest {{ id: {}, action_summary: {}, rule: {}, severity: {}, risk: {}, "
              "reason_user: {}, agent: {} }}",
              literal(m.id), literal(m.action_summary), debug::optional(m.rule),
              debug::severity(m.severity), debug::risk(m.risk), literal(m.reason_user),
              debug::agent_context(m.agent));
        } else if constexpr (std::is_same_v<T, ApprovalResponse>) {
          return fmt::format("ApprovalResponse {{ id: {}, verdict: {}, by: {} }}", literal(m.id),
                             model::approval::debug_name(m.verdict), literal(m.by));
        } else if constexpr (std::is_same_v<T, Subscribe>) {
          return "Subscribe";
        } else if constexpr (std::is_same_v<T, Event>) {
          // An event without a request_id omits the field entirely, whereas the optional fields of
          // the other messages print None.
          if (!m.request_id) {
            return fmt::format("Event {{ decision: {} }}", debug::decision_event(m.decision));
          }
          return fmt::format("Event {{ decision: {}, request_id: {} }}",
                             debug::decision_event(m.decision), debug::literal(*m.request_id));
        } else if constexpr (std::is_same_v<T, AuditAppend>) {
          return fmt::format("AuditAppend {{ entry: {}, settings_sha256: {} }}", literal(m.entry),
                             debug::optional(m.settings_sha256));
        } else if constexpr (std::is_same_v<T, AuditAppended>) {
          return fmt::format("AuditAppended {{ error: {}, hash: {} }}", debug::optional(m.error),
                             debug::optional(m.hash));
        } else {
          return "Ping";
        }
      },
      message.value);
}

}  // namespace kestrove_ipc::protocol
