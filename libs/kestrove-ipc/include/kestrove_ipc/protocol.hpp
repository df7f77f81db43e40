#pragma once
// The messages of the approval socket: one compact JSON object per line, tagged by "type".
// The menu-bar app reads and writes the same lines, so key names and orders are fixed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/model/approval.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"

namespace kestrove_ipc::protocol {

using kestrove_core::model::approval::ApprovalRequest;
using kestrove_core::model::approval::ApprovalResponse;
using kestrove_core::model::approval::ApprovalVerdict;

inline constexpr std::uint32_t kProtocolVersion = 1;
// Longest line the daemon accepts, not counting its line end.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

enum class IpcRole { Client, Ui };
inline constexpr std::array<std::string_view, 2> kRoleNames = {"client", "ui"};

// One finished approval, broadcast to every subscribed interface.
struct DecisionEvent {
  kestrove_core::model::context::AgentKind agent = kestrove_core::model::context::AgentKind::Shim;
  std::string session;
  std::optional<std::string> rule_id;
  kestrove_core::model::decision::Outcome decision = kestrove_core::model::decision::Outcome::Deny;
  kestrove_core::model::decision::Severity severity =
      kestrove_core::model::decision::Severity::Info;
  kestrove_core::model::decision::RiskScore risk_score;
  std::string reason_user;
  std::string reason_agent;
  std::vector<std::string> matched_rule_ids;
  std::optional<std::string> action_summary;

  bool operator==(const DecisionEvent&) const = default;

  // The event of a finished request; `verdict` is the final one.
  static DecisionEvent from_approval(const ApprovalRequest& request, ApprovalVerdict verdict);
};

inline constexpr std::array<std::string_view, 10> kDecisionEventFields = {
    "agent",        "session",      "rule_id",          "decision",      "severity",
    "risk_score",   "reason_user",  "reason_agent",     "matched_rule_ids", "action_summary"};

struct Hello {
  IpcRole role = IpcRole::Client;
  std::uint32_t version = kProtocolVersion;
  bool operator==(const Hello&) const = default;
};
struct Subscribe {
  bool operator==(const Subscribe&) const = default;
};
struct Event {
  DecisionEvent decision;
  // The id of the finished request, so an interface can drop the request it still shows when
  // another one answered it. Written beside "decision" at the top level, where readers ignore
  // keys they do not know; absent in events an interface sent.
  std::optional<std::string> request_id = std::nullopt;
  bool operator==(const Event&) const = default;
};
struct Ping {
  // In the daemon's answer to a client's ping: how many approval interfaces are subscribed, so
  // a health check can tell that asks would find nobody. Absent in every other ping.
  std::optional<std::uint32_t> approvers = std::nullopt;
  bool operator==(const Ping&) const = default;
};

// A client's decision record for the daemon to chain into the audit log: a hook that runs where
// Kestrove's records are read-only (the launcher's sandbox) cannot append it itself. `entry` is
// the record as a log line; its time, its place in the chain and its hash are the daemon's to
// set. `settings_sha256` is the SHA-256 of the agent's hook settings file as the hook sees it,
// none when it sees no such file: the daemon refuses a record made under settings that differ
// from the ones on disk.
struct AuditAppend {
  std::string entry;
  std::optional<std::string> settings_sha256;
  bool operator==(const AuditAppend&) const = default;
};
// The daemon's answer to an AuditAppend: no error when the record is in the log, and then the
// hash the line got in the chain, so that the hook can bind its undo copy to it (none from an
// older daemon, which does not send it).
struct AuditAppended {
  std::optional<std::string> error;
  std::optional<std::string> hash = std::nullopt;
  bool operator==(const AuditAppended&) const = default;
};

// Wire texts of the "type" tag, in the order of the variants of IpcMessage.
inline constexpr std::array<std::string_view, 8> kMessageTypes = {
    "hello", "approval_request", "approval_response", "subscribe",
    "event", "ping",             "audit_append",      "audit_appended"};

struct IpcMessage {
  std::variant<Hello, ApprovalRequest, ApprovalResponse, Subscribe, Event, Ping, AuditAppend,
               AuditAppended>
      value;

  bool operator==(const IpcMessage&) const = default;

  std::string_view type() const { return kMessageTypes[value.index()]; }
  std::optional<ApprovalRequest> as_request() const;
  std::optional<ApprovalResponse> as_response() const;
};

// The message as one line: compact JSON and a line feed. Fails only when the agent's
// working folder is not valid UTF-8; the text is the writer's.
tl::expected<std::string, std::string> encode_line(const IpcMessage& message);

// One line, without its line end, to a message. The error text is the reader's and ends
// with the line and column of the problem.
tl::expected<IpcMessage, std::string> parse_message(std::string_view line);

// Removes every trailing line feed and carriage return.
std::string_view strip_line_end(std::string_view line);

kestrove_core::json::Json to_json(const DecisionEvent& event);
// Strict: keys outside the ten fields are refused.
tl::expected<DecisionEvent, std::string> decision_event_from_json(const kestrove_core::json::Json& v);

// The debug forms used inside protocol error texts: `Hello { role: Client, version: 1 }`,
// `Ping`, texts quoted and escaped, absent values as None.
std::string debug_text(const IpcMessage& message);
std::string_view debug_text(IpcRole role);

}  // namespace kestrove_ipc::protocol
