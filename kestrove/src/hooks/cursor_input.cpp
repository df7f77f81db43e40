/*
 * Draws from a Cursor payload the event, session, text keys and working folder, and builds the
 * fixed decisions. read_payload comes first, since the later lookups expect a JSON object, and
 * choose_event precedes payload_folder, whose rule for a missing cwd depends on the event.
 * Failures come back as text with one common prefix. Enum, event names and shape keys must keep
 * the same order, because indexes are cast to events.
 */
#include "hooks/cursor_input.hpp"

#include <fmt/format.h>

namespace kestrove::cursor {

namespace json = kestrove_core::json;
using kestrove_core::model::decision::Outcome;
using kestrove_core::model::decision::RiskScore;
using kestrove_core::model::decision::Severity;

namespace {

constexpr std::string_view kPrefix = "invalid Cursor hook input: ";

tl::unexpected<std::string> bad(std::string_view why) {
  return tl::unexpected(std::string(kPrefix) + std::string(why));
}

// An empty text is blank too. The range from tab to carriage return also takes in line feed,
// vertical tab and form feed, without depending on the locale.
bool blank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  }
  return true;
}

// Tells absent from null: a missing key gives a null pointer, a key holding JSON null gives a
// pointer to that value. The pointer is good only while `obj` lives unchanged.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// The keys whose presence gives a payload an event's shape.
constexpr std::string_view kShapeKeys[3][3] = {
    {"command", "", ""},
    {"tool_name", "tool_input", "mcp_server_name"},
    {"file_path", "", ""},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CursorEvent> parse_event(std::string_view text) {
  for (int i = 0; i < 3; ++i) {
    if (kEventNames[i] == text) return static_cast<CursorEvent>(i);
  }
  return std::nullopt;
}

tl::expected<Json, std::string> read_payload(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return bad(doc.error().to_string());
  if (!doc->is_object()) return bad("expected a JSON object");
  return std::move(*doc);
}

// The command line outranks the payload's name, which outranks the shape. Shape alone must be
// unique; beside a name it only decides whether the conflict flag is raised.
tl::expected<ChosenEvent, std::string> choose_event(const Json& payload,
                                                    std::optional<CursorEvent> from_command_line) {
  std::optional<CursorEvent> named_in_payload;
  if (const Json* v = member(payload, "hook_event_name")) {
    if (!v->is_string()) return bad("hook_event_name must be a string");
    const auto& text = v->get_ref<const std::string&>();
    named_in_payload = parse_event(text);
    if (!named_in_payload) return bad(fmt::format("unsupported Cursor hook event `{}`", text));
  }
  std::vector<CursorEvent> shapes;
  for (int i = 0; i < 3; ++i) {
    for (auto key : kShapeKeys[i]) {
      // Presence is enough, so a null value counts. Empty strings only pad the table, and the
      // break lists an event once even when tool_name and tool_input are both there.
      if (!key.empty() && member(payload, key)) {
        shapes.push_back(static_cast<CursorEvent>(i));
        break;
      }
    }
  }
  std::optional<CursorEvent> named = from_command_line ? from_command_line : named_in_payload;
  if (!named) {
    if (shapes.empty()) return bad("cannot detect event from payload shape");
    if (shapes.size() > 1) return bad("payload matches multiple event shapes");
    return ChosenEvent{shapes[0], false};
  }
  bool agree = !from_command_line || !named_in_payload || *from_command_line == *named_in_payload;
  // Anything but one shape equal to the named event is a conflict. With command and file_path
  // present and the name beforeReadFile, `shapes` has two entries, so the flag is set while the
  // event stays beforeReadFile.
  bool conflict = !(agree && shapes.size() == 1 && shapes[0] == *named);
  return ChosenEvent{*named, conflict};
}

tl::expected<std::string, std::string> session(const Json& payload) {
  std::optional<std::string> found[2];
  const std::string_view keys[2] = {"conversation_id", "generation_id"};
  // Both ids are type-checked before one is picked, so a numeric generation_id is an error even
  // beside a good conversation_id.
  for (int i = 0; i < 2; ++i) {
    const Json* v = member(payload, keys[i]);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return bad(fmt::format("{} must be a string", keys[i]));
    found[i] = v->get<std::string>();
  }
  if (found[0]) return *found[0];
  if (found[1]) return *found[1];
  return std::string("cursor-hook");
}

tl::expected<std::string, std::string> required_string(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  // Once this passes, a value that is neither missing nor null must be a string, which get_ref
  // below requires.
  if (v && !v->is_null() && !v->is_string()) return bad(fmt::format("{} must be a string", key));
  if (!v || v->is_null() || blank(v->get_ref<const std::string&>())) {
    return bad(fmt::format("{} must be a non-empty string", key));
  }
  return v->get<std::string>();
}

tl::expected<std::optional<std::string>, std::string> optional_string(const Json& payload,
                                                                     std::string_view key) {
  const Json* v = member(payload, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return bad(fmt::format("{} must be a string", key));
  return std::optional<std::string>(v->get<std::string>());
}

// An unusable element gives nothing instead of an error, and the caller then falls back to the
// process's folder. A `path` key is final: if it is not text, `uri` is not tried.
std::optional<std::string> workspace_root(const Json& element) {
  if (element.is_string()) return element.get<std::string>();
  if (!element.is_object()) return std::nullopt;
  if (const Json* path = member(element, "path")) {
    return path->is_string() ? std::optional(path->get<std::string>()) : std::nullopt;
  }
  const Json* uri = member(element, "uri");
  if (!uri || !uri->is_string()) return std::nullopt;
  // Cursor writes roots as file:// addresses; the folder is the decoded path part.
  std::string_view text = uri->get_ref<const std::string&>();
  constexpr std::string_view kScheme = "file://";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  // For "localhost/srv/x" the slash is at 9, which leaves "/srv/x". A host with no slash after it
  // names no folder.
  if (!text.empty() && text.front() != '/') {
    auto slash = text.find('/');  // "file://localhost/path": drop the host part
    if (slash == std::string_view::npos) return std::nullopt;
    text.remove_prefix(slash);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text. "%20" gives 2 * 16 + 0 = 32, a space; a percent
    // sign without two hex digits after it, as in "50%", is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // "%00" decodes to a NUL, which would cut the path short wherever it is handed on as a C string.
  if (out.empty() || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

tl::expected<std::optional<std::string>, std::string> payload_folder(const Json& payload,
                                                                     CursorEvent event) {
  if (const Json* cwd = member(payload, "cwd"); cwd && !cwd->is_null()) {
    if (!cwd->is_string()) return bad("cwd must be a string");
    const auto& text = cwd->get_ref<const std::string&>();
    if (!blank(text)) return std::optional<std::string>(text);
  }
  // A blank or null cwd arrives here like a missing one. For a shell event that is an error, even
  // when workspace roots are present.
  if (event == CursorEvent::BeforeShellExecution) return bad("cwd must be a non-empty string");
  const Json* roots = member(payload, "workspace_roots");
  if (!roots) return std::optional<std::string>();
  if (!roots->is_array()) return bad("workspace_roots must be an array");
  if (roots->empty()) return std::optional<std::string>();
  return workspace_root(roots->front());
}

// Only the outcome and the agent's text depend on `autonomous`; rule, severity, risk and the
// person's text are the same in both modes.
Decision forced_decision(std::string_view rule_id, std::string_view user_text,
                         std::string_view agent_text, bool autonomous) {
  Decision d;
  d.outcome = autonomous ? Outcome::Deny : Outcome::Ask;
  d.rule_id = std::string(rule_id);
  d.matched_rule_ids = {std::string(rule_id)};
  d.severity = Severity::High;
  d.reason_user = std::string(user_text);
  d.reason_agent =
      autonomous
          ? fmt::format("{} No human is available in autonomous mode, so the action is denied.",
                        agent_text)
          : std::string(agent_text);
  d.risk_score = RiskScore::clamped(1.0);
  return d;
}

}  // namespace kestrove::cursor
