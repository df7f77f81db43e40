/*
 * Renders message values as readable text for protocol errors. The small formatters build on one
 * another: decision_event and agent_context put together the output of literal, optional and the
 * enumeration helpers. Text from a message passes through literal, so quotes, line breaks and
 * stray bytes in it cannot be mistaken for the surrounding structure.
 */
#include "protocol/debug_text.hpp"

#include <cctype>

#include <fmt/format.h>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove_ipc::protocol::debug {

namespace model = kestrove_core::model;

namespace {

// "claude" -> "Claude": the enumerations' debug names are their wire names capitalised.
std::string capitalised(std::string_view name) {
  std::string out(name);
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Gives the sequence length a lead byte announces, or 0 for a byte that cannot start one, such as
// the continuation byte 0x82. The following bytes are not looked at; the caller must check them.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string literal(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_length(c);
    // A multibyte character is copied whole only if all its bytes are present and valid. The
    // length test comes first because substr would silently shorten a sequence cut off at the end.
    if (n > 1 && i + n <= text.size() && kestrove_core::text::is_utf8(text.substr(i, n))) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // Reached for a byte that cannot lead a sequence and for a lead byte whose sequence is broken.
    // Only this one byte is escaped and the next is judged afresh, so the cut-off pair E2 82
    // becomes \xe2\x82.
    if (n != 1) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", literal(*text)) : "None";
}

std::string severity(model::decision::Severity s) { return capitalised(model::decision::name(s)); }

std::string risk(model::decision::RiskScore r) {
  std::string number = model::decision::shortest_plain_decimal(r.value());
  // Keeps a whole number recognisable as a fraction: 1 is shown as 1.0, while 0.7 stays as it is.
  if (number.find('.') == std::string::npos) number += ".0";
  return fmt::format("RiskScore({})", number);
}

std::string agent_kind(model::context::AgentKind k) { return capitalised(model::context::name(k)); }

std::string agent_context(const model::context::AgentContext& c) {
  return fmt::format("AgentContext {{ agent: {}, session_id: {}, cwd: {}, autonomous: {} }}",
                     agent_kind(c.agent), literal(c.session_id), literal(c.cwd), c.autonomous);
}

std::string decision_event(const DecisionEvent& e) {
  // The list is built by hand so that each id is escaped on its own; an empty list shows as [].
  std::string ids = "[";
  for (std::size_t i = 0; i < e.matched_rule_ids.size(); ++i) {
    if (i) ids += ", ";
    ids += literal(e.matched_rule_ids[i]);
  }
  ids += "]";
  return fmt::format(
      "DecisionEvent {{ agent: {}, session: {}, rule_id: {}, decision: {}, severity: {}, "
      "risk_score: {}, reason_user: {}, reason_agent: {}, matched_rule_ids: {}, "
      "action_summary: {} }}",
      agent_kind(e.agent), literal(e.session), optional(e.rule_id),
      model::decision::debug_name(e.decision), severity(e.severity), risk(e.risk_score),
      literal(e.reason_user), literal(e.reason_agent), ids, optional(e.action_summary));
}

}  // namespace kestrove_ipc::protocol::debug
