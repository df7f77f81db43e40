/*
 * Turns health output into a DoctorReport by two routes. The lenient one, parse followed by
 * fromLoose, fails only on empty text, invalid JSON or a top level that is not an object; a
 * missing or mistyped field gets a default instead. The strict one, fromJson, returns the first
 * error it meets in the keys it reads. toJson writes the form that the strict route expects, so a
 * leniently read report can be written out and then read strictly.
 */
#include "KestroveProtocol/DoctorReport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KestroveProtocol/TextCase.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace KestroveProtocol {

namespace {

// Kept at 64 bits so that wider values are compared before they are narrowed; casting first would
// wrap 4294967296 to 0.
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// The lenient version number: a whole JSON number in range (with or without a zero fraction),
// or a decimal text in range with an optional "+" ("-0" is 0). Anything else, a truth value
// included, is no version.
std::optional<std::uint32_t> uint32Loose(const Json* v) {
  if (!v) return std::nullopt;
  // Unsigned has to be tested first, because the JSON library counts unsigned numbers as integers
  // too, and a value above the signed 64-bit range would then be read wrongly.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= kUInt32Max) return static_cast<std::uint32_t>(u);
    return std::nullopt;
  }
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0 && static_cast<std::uint64_t>(i) <= kUInt32Max) return static_cast<std::uint32_t>(i);
    return std::nullopt;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The range is checked before the cast, since converting a double that does not fit is
    // undefined behaviour. 1.0 gives 1, while 1.5 fails the trunc comparison.
    if (std::isfinite(d) && d == std::trunc(d) && d >= 0.0 &&
        d <= static_cast<double>(kUInt32Max)) {
      return static_cast<std::uint32_t>(d);
    }
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = v->get_ref<const std::string&>();
  bool negative = false;
  // At most one sign is removed. "+1" leaves "1", a lone "+" leaves nothing and is refused below,
  // and "+-1" fails in the digit loop at the second sign.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps n at or below 4294967295 before the next step, so n * 10 + 9
    // cannot overflow 64 bits however long the text is.
    if (n > kUInt32Max) return std::nullopt;
  }
  if (negative && n != 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Elements that are not objects are skipped, but an object with nothing usable still yields a hook
// made of defaults: [{}, 1] gives one hook, with status warning. A missing or non-array value
// gives an empty list.
std::vector<DoctorHook> hooksLoose(const Json* v) {
  std::vector<DoctorHook> hooks;
  if (!v || !v->is_array()) return hooks;
  for (const auto& element : *v) {
    if (!element.is_object()) continue;
    DoctorHook h;
    if (const Json* a = member(element, "agent"); a && a->is_string())
      h.agent = a->get<std::string>();
    if (const Json* p = member(element, "path"); p && p->is_string())
      h.path = p->get<std::string>();
    h.status = doctorStatusLoose(member(element, "status")).value_or(DoctorStatus::warning);
    if (const Json* m = member(element, "message"); m && m->is_string()) {
      h.message = m->get<std::string>();
    }
    hooks.push_back(std::move(h));
  }
  return hooks;
}

}  // namespace

// Lowercasing before the lookup makes "OK" and "ok" the same status. Unknown text and other JSON
// types give nullopt, which leaves the fallback to the caller.
std::optional<DoctorStatus> doctorStatusLoose(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return fromRawValue<DoctorStatus>(lowercased(value->get_ref<const std::string&>()));
}

// Each field falls back on its own, so {"status":"error"} keeps its error and takes the default
// message. A value that is not an object gives the default check as a whole.
DoctorCheck DoctorCheck::fromLoose(const Json* value) {
  DoctorCheck c;
  if (!value || !value->is_object()) return c;
  c.status = doctorStatusLoose(member(*value, "status")).value_or(DoctorStatus::warning);
  if (const Json* m = member(*value, "message"); m && m->is_string())
    c.message = m->get<std::string>();
  return c;
}

Read<DoctorCheck> DoctorCheck::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "DoctorCheck"); !ok) return tl::unexpected(ok.error());
  auto status = readRequired(value, "status", readRawText<DoctorStatus>);
  if (!status) return tl::unexpected(status.error());
  auto message = readRequired(value, "message", readString);
  if (!message) return tl::unexpected(message.error());
  return DoctorCheck{*status, std::move(*message)};
}

Json DoctorCheck::toJson() const {
  Json j = Json::object();
  j["status"] = std::string(rawValue(status));
  j["message"] = message;
  return j;
}

Read<DoctorHook> DoctorHook::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "DoctorHook"); !ok) return tl::unexpected(ok.error());
  auto agent = readRequired(value, "agent", readString);
  if (!agent) return tl::unexpected(agent.error());
  auto path = readRequired(value, "path", readString);
  if (!path) return tl::unexpected(path.error());
  auto status = readRequired(value, "status", readRawText<DoctorStatus>);
  if (!status) return tl::unexpected(status.error());
  auto message = readRequired(value, "message", readString);
  if (!message) return tl::unexpected(message.error());
  return DoctorHook{std::move(*agent), std::move(*path), *status, std::move(*message)};
}

Json DoctorHook::toJson() const {
  Json j = Json::object();
  j["agent"] = agent;
  j["path"] = path;
  j["status"] = std::string(rawValue(status));
  j["message"] = message;
  return j;
}

std::string_view description(DoctorParseError error) {
  // Only empty output leads to the advice to turn protection on; the other two errors share the
  // shorter text.
  if (error == DoctorParseError::empty) {
    return "Health is not available yet. Turn protection on first.";
  }
  return "Health is not available yet.";
}

tl::expected<DoctorReport, DoctorParseError> DoctorReport::parse(std::string_view output) {
  // Trimming comes before the empty test so that output made of whitespace alone counts as empty,
  // not as invalid JSON. Bytes that are not valid UTF-8 skip the trim and go to the parser as they
  // are.
  if (kestrove_core::text::is_utf8(output)) output = kestrove_core::text::trim(output);
  if (output.empty()) return tl::unexpected(DoctorParseError::empty);
  auto doc = kestrove_core::json::parse_strict(output);
  if (!doc) return tl::unexpected(DoctorParseError::invalidJSON);
  if (!doc->is_object()) return tl::unexpected(DoctorParseError::notAnObject);
  return fromLoose(*doc);
}

DoctorReport DoctorReport::fromLoose(const Json& object) {
  DoctorReport r;
  // Zero stands for a version that is missing or unreadable, so it cannot be told apart from a
  // reported 0.
  r.schemaVersion = uint32Loose(member(object, "schema_version")).value_or(0);
  r.binary = DoctorCheck::fromLoose(member(object, "binary"));
  r.hooks = hooksLoose(member(object, "hooks"));
  r.policy = DoctorCheck::fromLoose(member(object, "policy"));
  // The snake-case key wins whenever it is there, even holding null.
  const Json* audit = member(object, "audit_log");
  r.auditLog = DoctorCheck::fromLoose(audit ? audit : member(object, "auditLog"));
  r.daemon = DoctorCheck::fromLoose(member(object, "daemon"));
  // Unlike the four checks above, which turn into a warning when absent, an absent or non-object
  // recorder leaves the optional empty. The sandbox check follows the same rule.
  if (const Json* recorder = member(object, "recorder"); recorder && recorder->is_object()) {
    r.recorder = DoctorCheck::fromLoose(recorder);
  }
  if (const Json* sandbox = member(object, "sandbox"); sandbox && sandbox->is_object()) {
    r.sandbox = DoctorCheck::fromLoose(sandbox);
  }
  r.agentsOutsideSandbox = uint32Loose(member(object, "agents_outside_sandbox")).value_or(0);
  // A recognised overall status is taken as given, even when a hook is worse: "OK" beside a hook
  // in error stays ok. An unknown one, such as "fine" or 2, is replaced by the worst status found.
  if (auto status = doctorStatusLoose(member(object, "status"))) {
    r.status = *status;
  } else {
    // std::max compares the enum values, so a worse status must have the higher value. This has to
    // run after the checks and hooks are filled in. Recorder and sandbox take no part, so a
    // warning there does not change the overall status.
    DoctorStatus worst =
        std::max({r.binary.status, r.policy.status, r.auditLog.status, r.daemon.status});
    for (const auto& h : r.hooks) worst = std::max(worst, h.status);
    r.status = worst;
  }
  return r;
}

Read<DoctorReport> DoctorReport::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "DoctorReport"); !ok) return tl::unexpected(ok.error());
  auto version = readRequired(value, "schema_version", readUInt32);
  if (!version) return tl::unexpected(version.error());
  auto status = readRequired(value, "status", readRawText<DoctorStatus>);
  if (!status) return tl::unexpected(status.error());
  auto binary = readRequired(value, "binary", DoctorCheck::fromJson);
  if (!binary) return tl::unexpected(binary.error());
  // The lambda fits readList to the one-argument reader that readRequired calls.
  auto hooks =
      readRequired(value, "hooks", [](const Json& v) { return readList(v, DoctorHook::fromJson); });
  if (!hooks) return tl::unexpected(hooks.error());
  auto policy = readRequired(value, "policy", DoctorCheck::fromJson);
  if (!policy) return tl::unexpected(policy.error());
  auto auditLog = readRequired(value, "audit_log", DoctorCheck::fromJson);
  if (!auditLog) return tl::unexpected(auditLog.error());
  auto daemon = readRequired(value, "daemon", DoctorCheck::fromJson);
  if (!daemon) return tl::unexpected(daemon.error());
  std::optional<DoctorCheck> recorder;
  // The key may be absent, but once present it must read fully: a report without recorder is
  // accepted, one whose recorder lacks a message is refused. The sandbox and the outside count
  // below work the same way.
  if (value.contains("recorder")) {
    auto read = readRequired(value, "recorder", DoctorCheck::fromJson);
    if (!read) return tl::unexpected(read.error());
    recorder = std::move(*read);
  }
  std::optional<DoctorCheck> sandbox;
  if (value.contains("sandbox")) {
    auto read = readRequired(value, "sandbox", DoctorCheck::fromJson);
    if (!read) return tl::unexpected(read.error());
    sandbox = std::move(*read);
  }
  std::uint32_t outside = 0;
  if (value.contains("agents_outside_sandbox")) {
    auto read = readRequired(value, "agents_outside_sandbox", readUInt32);
    if (!read) return tl::unexpected(read.error());
    outside = *read;
  }
  // Members are filled by position, and several neighbours share the type DoctorCheck, so a
  // changed order could compile and still mix them up.
  return DoctorReport{*version,           *status,
                      std::move(*binary), std::move(*hooks),
                      std::move(*policy), std::move(*auditLog),
                      std::move(*daemon), std::move(recorder),
                      std::move(sandbox), outside};
}

Json DoctorReport::toJson() const {
  Json j = Json::object();
  j["schema_version"] = schemaVersion;
  j["status"] = std::string(rawValue(status));
  j["binary"] = binary.toJson();
  // The list is written even when it is empty, because fromJson requires the hooks key.
  Json list = Json::array();
  for (const auto& h : hooks) list.push_back(h.toJson());
  j["hooks"] = std::move(list);
  j["policy"] = policy.toJson();
  j["audit_log"] = auditLog.toJson();
  j["daemon"] = daemon.toJson();
  if (recorder) j["recorder"] = recorder->toJson();
  if (sandbox) j["sandbox"] = sandbox->toJson();
  // Zero is left out, and fromJson starts from zero when the key is absent, so the count survives
  // a round trip.
  if (agentsOutsideSandbox > 0) j["agents_outside_sandbox"] = agentsOutsideSandbox;
  return j;
}

}  // namespace KestroveProtocol
