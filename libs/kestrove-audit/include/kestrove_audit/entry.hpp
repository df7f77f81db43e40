#pragma once
// One verdict of the system as a line of the audit log, and the hash chain through the lines:
// each entry carries the hash of the one before it and a hash of its own, computed over the
// previous hash and the entry's canonical JSON form.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/time/rfc3339.hpp"

namespace kestrove_audit::entry {

// The previous hash of the first entry of a log, and the tail of an empty log.
inline constexpr std::string_view kZeroHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The keys of a line, in the order they are written. `matched_part` came later: a line
// without it (every older line) reads and hashes exactly as before.
inline constexpr std::array<std::string_view, 11> kEntryFields = {
    "ts",   "agent",    "session",      "action",    "decision", "rule_id",
    "risk", "approver", "matched_part", "prev_hash", "hash"};

// Failure to build or hash an entry.
struct EntryError {
  enum class Kind { Timestamp, Json };
  Kind kind;
  std::string source;  // the formatter's or the JSON writer's text

  // "cannot format audit timestamp: {}" / "cannot serialize canonical audit entry: {}"
  std::string message() const;
};

struct AuditEntry {
  std::string ts;  // RFC 3339 in UTC; kept as text, parsed only by the time filter
  kestrove_core::model::context::AgentKind agent = kestrove_core::model::context::AgentKind::Shim;
  std::string session;               // redacted
  kestrove_core::json::Json action;  // the action's JSON form, every string and key redacted
  kestrove_core::model::decision::Outcome decision =
      kestrove_core::model::decision::Outcome::Allow;
  std::optional<std::string> rule_id;  // redacted
  double risk = 0.0;
  std::optional<std::string> approver;  // redacted
  // The text of the part of a shell command the deciding rule matched (`git push --force
  // origin main` in a long list), redacted; kept for asks and stops so their headline names
  // the part that mattered. Absent for everything else and in older lines.
  std::optional<std::string> matched_part;
  std::string prev_hash;
  std::string hash;

  // A complete entry for the time `when`; the stored texts are redacted and `hash` is set.
  // `same_call`: the other actions judged in the same tool call as `action` (the other files of
  // a patch), written into the stored action as `same_call`, a list of those actions' forms
  // without their shared `context`, so the line names every path the call may change. Left out
  // when empty: every other line reads and hashes as before.
  static tl::expected<AuditEntry, EntryError> at(
      kestrove_core::time::TimePoint when, const kestrove_core::model::action::Action& action,
      const kestrove_core::model::decision::Decision& decision,
      std::optional<std::string_view> approver, std::string_view prev_hash,
      std::span<const kestrove_core::model::action::Action> same_call = {});
  // The same at the current time.
  static tl::expected<AuditEntry, EntryError> now(
      const kestrove_core::model::action::Action& action,
      const kestrove_core::model::decision::Decision& decision,
      std::optional<std::string_view> approver, std::string_view prev_hash,
      std::span<const kestrove_core::model::action::Action> same_call = {});

  // An entry another process made (its line read with `from_line`), as this process appends
  // it: stamped `when`, chained after `prev_hash`, its texts redacted and bounded as `at` does.
  // Fails for a risk outside 0..=1 and for an action that is not an object or nests too deep.
  static tl::expected<AuditEntry, EntryError> relayed(AuditEntry given,
                                                      kestrove_core::time::TimePoint when,
                                                      std::string_view prev_hash);

  // The hash this entry's fields call for (the stored `hash` is not looked at): SHA-256 over
  // `prev_hash` followed by the canonical form without `hash`, as 64 lower-case hex digits.
  tl::expected<std::string, EntryError> recompute_hash() const;
  // The canonical JSON of the entry without its `hash` key.
  tl::expected<std::string, EntryError> canonical_without_hash() const;

  bool operator==(const AuditEntry&) const = default;
};

// The entry's time text: "2025-03-04T05:06:07Z", with ".fraction" (trailing zeros removed)
// only when the nanoseconds are not zero. Years outside 0..=9999 fail.
tl::expected<std::string, EntryError> format_timestamp(kestrove_core::time::TimePoint when);

// A copy of `value` with every string and every object key passed through the secret redactor.
// Keys that redact to the same text keep one member, at the first key's place, with the last
// member's value.
kestrove_core::json::Json redact_action(const kestrove_core::json::Json& value);

// Appends the canonical form of `value` to `out` (sorted keys, fixed number and string forms).
tl::expected<void, EntryError> write_canonical(std::string& out,
                                               const kestrove_core::json::Json& value);

// The line form: compact JSON, the keys in field order, null for absent optionals except
// `matched_part`, which is left out when absent; no line feed. Fails for a risk that is not
// finite (it could not be read back) or a non-UTF-8 text.
tl::expected<std::string, EntryError> to_line(const AuditEntry& entry);

// Reads one line: an object with the keys (`rule_id`, `approver` and `matched_part` may be
// missing or null), no other key, none twice; `agent` and `decision` from their lists; `risk`
// any number.
tl::expected<AuditEntry, kestrove_core::json::JsonError> from_line(std::string_view line);

}  // namespace kestrove_audit::entry
