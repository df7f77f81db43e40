/*
 * Turns lines of the audit log into entries for display and converts entries to and from JSON.
 * There are two ways in: readRecent and parse lead to fromLoose, which fills gaps and odd values
 * with defaults so that one damaged line does not spoil the list, while fromJson reports a wrong
 * type or unknown word as an error. Both get their one-line text from summarizeJSON.
 * asDecisionEvent then gives a logged entry the shape of a decision event.
 */
#include "KestroveProtocol/AuditLogEntry.hpp"

#include <algorithm>
#include <cmath>

#include "KestroveProtocol/ProtocolJSON.hpp"
#include "KestroveProtocol/TextCase.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace KestroveProtocol {

namespace {

// A value of another type is treated like a missing one, which is what keeps the loose reading
// from failing.
std::optional<std::string> textOf(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Length of the line break that ends at byte `i`, or 0. Every Unicode line break counts: LF,
// VT, FF, CR (a CR LF pair gives an empty piece between them, which is dropped), NEL, LS, PS.
std::size_t breakEndingAt(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b >= 0x0A && b <= 0x0D) return 1;
  // These last bytes also end ordinary characters, so the bytes before them decide. "Å" is C3 85
  // and is no break, while C2 85 is one.
  if (b == 0x85 && i >= 1 && static_cast<unsigned char>(text[i - 1]) == 0xC2) return 2;
  if ((b == 0xA8 || b == 0xA9) && i >= 2 && static_cast<unsigned char>(text[i - 1]) == 0x80 &&
      static_cast<unsigned char>(text[i - 2]) == 0xE2) {
    return 3;
  }
  return 0;
}

}  // namespace

std::vector<AuditLogEntry> AuditLogEntry::readRecent(const std::string& path, std::size_t limit) {
  auto text = kestrove_core::paths::read_regular_file(path);
  // A log that cannot be read gives the same empty list as a log without entries.
  if (!text) return {};
  return readRecentText(*text, limit);
}

std::vector<AuditLogEntry> AuditLogEntry::readRecentText(std::string_view text, std::size_t limit) {
  std::vector<AuditLogEntry> result;
  // Walks backwards so that only the newest lines are ever parsed. A line that is not UTF-8 is
  // skipped like any other damaged line: a stray byte must not hide the whole log.
  std::size_t end = text.size();
  auto take = [&](std::string_view piece) {
    if (!kestrove_core::text::is_utf8(piece)) return false;
    auto entry = parse(piece);
    // Skipped lines do not count toward the limit, so damaged lines at the end of the log do not
    // push out readable ones.
    if (!entry) return false;
    result.push_back(std::move(*entry));
    return result.size() >= limit;
  };
  // The test comes before the decrement, so the unsigned index stops at 0 and does not wrap.
  for (std::size_t i = text.size(); i-- > 0;) {
    std::size_t n = breakEndingAt(text, i);
    if (n == 0) continue;
    // The result is newest first. In "a\nb" the break is found at 1, so "b" is taken from byte 2,
    // end becomes 1, and "a" is left for the call after the loop.
    if (take(text.substr(i + 1, end - (i + 1)))) return result;
    end = i + 1 - n;
    i = end;  // the loop's decrement moves to the byte before the break
  }
  // The first line has no break before it, so the loop never hands it over.
  take(text.substr(0, end));
  return result;
}

std::optional<AuditLogEntry> AuditLogEntry::parse(std::string_view line) {
  line = kestrove_core::text::trim(line);
  if (line.empty()) return std::nullopt;
  auto doc = kestrove_core::json::parse_strict(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  return fromLoose(*doc);
}

std::optional<AuditLogEntry> AuditLogEntry::fromLoose(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  // An object with neither key is not taken for an audit entry at all.
  if (!object.contains("decision") && !object.contains("action")) return std::nullopt;
  AuditLogEntry e;
  if (auto agent = textOf(object, "agent")) {
    // An agent word that is not known becomes shim; if there is no word, the entry's default
    // stays.
    e.agent = fromRawValue<AgentKind>(lowercased(*agent)).value_or(AgentKind::shim);
  }
  e.ts = textOf(object, "ts").value_or("");
  e.session = textOf(object, "session").value_or("");
  e.actionSummary = summarizeJSON(member(object, "action"));
  if (auto decision = textOf(object, "decision")) {
    auto word = lowercased(*decision);
    // Only the exact words allow and ask count, in any case of letters. Anything else, such as
    // "allowed", is shown as deny, so a strange word never looks like permission.
    e.decision = word == "allow" ? Outcome::allow : word == "ask" ? Outcome::ask : Outcome::deny;
  }
  e.ruleId = textOf(object, "rule_id");
  if (const Json* risk = member(object, "risk"); risk && risk->is_number()) {
    e.risk = risk->get<double>();
  }
  e.approver = textOf(object, "approver");
  e.hash = textOf(object, "hash").value_or("");
  return e;
}

// The first member that fits wins, so the order is a ranking. An object with kind "read" and path
// "/tmp/a" gives "read /tmp/a", and server "fs" with tool "read_file" gives "mcp fs.read_file". An
// empty raw text is passed over.
std::string AuditLogEntry::summarizeJSON(const Json* action) {
  if (!action || !action->is_object()) return "action";
  if (auto raw = textOf(*action, "raw"); raw && !raw->empty()) return *raw;
  if (auto path = textOf(*action, "path"))
    return textOf(*action, "kind").value_or("file") + " " + *path;
  if (auto url = textOf(*action, "url")) return *url;
  if (auto host = textOf(*action, "host")) return *host;
  auto server = textOf(*action, "server");
  auto tool = textOf(*action, "tool");
  if (server && tool) return "mcp " + *server + "." + *tool;
  if (action->contains("kind")) return textOf(*action, "kind").value_or("action");
  return "action";
}

DecisionEvent AuditLogEntry::asDecisionEvent() const {
  DecisionEvent e;
  e.agent = agent;
  e.session = session;
  e.ruleId = ruleId;
  e.decision = decision;
  e.severity = Severity::info;
  // NaN is tested by name because every ordering comparison with it is false. The rest is clamped:
  // 1.7 becomes 1.0 and -0.2 becomes 0.0.
  double limited = std::isnan(risk) || risk < 0.0 ? 0.0 : std::min(risk, 1.0);
  e.riskScore = RiskScore::make(limited).value_or(RiskScore{0.0});
  e.reasonUser = actionSummary;
  e.reasonAgent = approver ? "Logged (" + *approver + ")" : "Logged";
  if (ruleId) e.matchedRuleIds = {*ruleId};
  e.actionSummary = actionSummary;
  return e;
}

bool AuditLogEntry::wasAsked() const {
  if (decision == Outcome::ask) return true;
  if (!approver || approver->empty()) return false;
  // The program's words for an ask nobody saw: the rules alone, a refusal while paused, with
  // no app to ask (protection off, a run without a person) or past the ask limit.
  static constexpr std::string_view kNobodyAsked[] = {"policy", "paused", "autonomous",
                                                      "rate_limit"};
  // Any other word in the approver field counts as an answer to an ask, so a new word for an
  // unasked decision must be added to the list above.
  return std::find(std::begin(kNobodyAsked), std::end(kNobodyAsked), *approver) ==
         std::end(kNobodyAsked);
}

std::string AuditLogEntry::id() const {
  if (!hash.empty()) return hash;
  // Without a hash, entries with the same time, session and summary share one id.
  return ts + session + actionSummary;
}

// Absent fields are fine here, unlike wrong ones: an empty object gives a deny by shim with risk 0
// and the summary "action".
Read<AuditLogEntry> AuditLogEntry::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "AuditLogEntry"); !ok) return tl::unexpected(ok.error());
  AuditLogEntry e;
  auto ts = readOptional(value, "ts", readString);
  if (!ts) return tl::unexpected(ts.error());
  auto agent = readOptional(value, "agent", readRawText<AgentKind>);
  if (!agent) return tl::unexpected(agent.error());
  auto session = readOptional(value, "session", readString);
  if (!session) return tl::unexpected(session.error());
  const Json* action = member(value, "action");
  if (action && !action->is_null()) {
    // Any JSON value is accepted here; the summary looks only at an object's members.
    if (auto any = JSONValue::fromJson(*action); !any) {
      return tl::unexpected(std::move(any.error()).within("action"));
    }
  }
  auto decision = readOptional(value, "decision", readRawText<Outcome>);
  if (!decision) return tl::unexpected(decision.error());
  auto ruleId = readOptional(value, "rule_id", readString);
  if (!ruleId) return tl::unexpected(ruleId.error());
  auto risk = readOptional(value, "risk", readDouble);
  if (!risk) return tl::unexpected(risk.error());
  auto approver = readOptional(value, "approver", readString);
  if (!approver) return tl::unexpected(approver.error());
  auto hash = readOptional(value, "hash", readString);
  if (!hash) return tl::unexpected(hash.error());
  e.ts = ts->value_or("");
  e.agent = agent->value_or(AgentKind::shim);
  e.session = session->value_or("");
  e.actionSummary = action && !action->is_null() ? summarizeJSON(action) : "action";
  e.decision = decision->value_or(Outcome::deny);
  e.ruleId = std::move(*ruleId);
  e.risk = risk->value_or(0.0);
  e.approver = std::move(*approver);
  e.hash = hash->value_or("");
  return e;
}

Json AuditLogEntry::toJson() const {
  Json j = Json::object();
  j["ts"] = ts;
  j["agent"] = std::string(rawValue(agent));
  j["session"] = session;
  j["decision"] = std::string(rawValue(decision));
  if (ruleId) j["rule_id"] = *ruleId;
  j["risk"] = risk;
  if (approver) j["approver"] = *approver;
  j["hash"] = hash;
  // Writes the summary text, as the entry does not keep the action itself. Reading it back with
  // fromJson gives just "action", since only objects are summarized.
  j["action"] = actionSummary;
  return j;
}

}  // namespace KestroveProtocol
