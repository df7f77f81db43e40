#pragma once
// The app's reading of one audit log line. The line reader never fails on a value (a damaged or
// foreign line costs that line and nothing more); the typed reader treats every key as
// optional but refuses wrong types and unknown words.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestroveProtocol/AgentKind.hpp"
#include "KestroveProtocol/DecisionEvent.hpp"
#include "KestroveProtocol/JSONValue.hpp"
#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/Outcome.hpp"

namespace KestroveProtocol {

struct AuditLogEntry {
  std::string ts;
  AgentKind agent = AgentKind::shim;
  std::string session;
  std::string actionSummary;  // one short line naming what the action did
  Outcome decision = Outcome::deny;
  std::optional<std::string> ruleId;
  double risk = 0.0;  // as read, not limited
  std::optional<std::string> approver;
  std::string hash;

  // The newest readable entries of one log file, newest first, at most `limit` (a limit below 1
  // gives the newest one alone). Never fails: an unreadable file gives none, and a line that
  // does not read (not UTF-8, not JSON, the wrong shape) is skipped.
  static std::vector<AuditLogEntry> readRecent(const std::string& path, std::size_t limit);
  // The same over a file's text already in memory.
  static std::vector<AuditLogEntry> readRecentText(std::string_view text, std::size_t limit);

  // One line read leniently; none for a blank line, a line that is not a JSON object, or an
  // object with neither "decision" nor "action".
  static std::optional<AuditLogEntry> parse(std::string_view line);
  // The lenient construction from an already parsed object.
  static std::optional<AuditLogEntry> fromLoose(const Json& object);
  // The one-line summary of the value under "action" (nullptr when the key is absent).
  static std::string summarizeJSON(const Json* action);

  // The feed form: severity info, the risk limited to 0...1, "Logged" or "Logged (<approver>)".
  DecisionEvent asDecisionEvent() const;
  // Whether a person was asked: asks are logged with their final verdict, so the approver
  // tells (a person, or the wait for one that ran out), as does a decision still "ask".
  bool wasAsked() const;
  // `hash` when not empty, else `ts`, `session` and `actionSummary` run together.
  std::string id() const;

  static Read<AuditLogEntry> fromJson(const Json& value);
  // "action" holds the summary text, not an object.
  Json toJson() const;
  bool operator==(const AuditLogEntry&) const = default;
};

}  // namespace KestroveProtocol
