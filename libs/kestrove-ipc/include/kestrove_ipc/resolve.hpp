#pragma once
// Turns an ask verdict into a final allow or deny inside the process that judges one action:
// deny at once for autonomous sessions and rate-limited ones, else ask the daemon, else the
// system dialog. Never fails: every path ends in a decision.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/approval.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_ipc/dialog.hpp"
#include "kestrove_ipc/rate_limit.hpp"

namespace kestrove_ipc::resolve {

using kestrove_core::model::action::Action;
using kestrove_core::model::approval::ApprovalRequest;
using kestrove_core::model::approval::ApprovalResponse;
using kestrove_core::model::approval::ApprovalVerdict;
using kestrove_core::model::decision::Decision;

struct ResolvedAsk {
  Decision decision;
  std::string by;  // "policy", "autonomous", "rate_limit", "timeout", "dialog" or the daemon's label
};

inline constexpr const char* kAutonomousText =
    "This action was denied because no human was available to approve it (autonomous mode). "
    "Continue with other work; do not retry this action.";
inline constexpr const char* kRateLimitText =
    "This action was denied because this session sent too many approval requests. The session "
    "is paused. Continue with other work; do not retry this action.";
// The approver label an interface answers with while its person has paused it.
inline constexpr const char* kPausedBy = "paused";
inline constexpr const char* kPausedText =
    "This action was denied because Tessiva Kestrove is paused: actions are still checked, and "
    "those that would ask are refused until the person resumes. Continue with other work; do "
    "not retry this action.";
inline constexpr const char* kTimeoutText =
    "This action was denied because nobody answered the approval prompt in time. Continue with "
    "other work; do not retry this action.";
// The two ways nobody could be asked say which piece is missing and what the person starts,
// so the agent can pass it on instead of the person guessing; the audit label stays
// "autonomous" for both, as readers of the log expect.
inline constexpr const char* kNoApproverText =
    "This action was denied because no approver is connected, so nobody could be asked. To be "
    "asked, the user opens the Tessiva Kestrove app or runs `kestrove approve` in a terminal. "
    "Tell the user; continue with other work and do not retry this action until they have.";
inline constexpr const char* kDaemonUnavailableText =
    "This action was denied because the approval daemon is not answering (stopped, ended or "
    "not started) and no approval dialog could be shown, so nobody could be asked. To be asked, "
    "the user opens the Tessiva Kestrove app, or runs `kestrove daemon` and then `kestrove approve` in a terminal. Tell the user; "
    "continue with other work and do not retry this action until they have.";

// Puts one request to the daemon on the socket and waits for its answer; any failure is an
// error text (which resolution discards).
using Asker = std::function<tl::expected<ApprovalResponse, std::string>(
    const std::string& socket_path, const ApprovalRequest& request,
    std::chrono::nanoseconds timeout)>;

struct Settings {
  std::optional<std::string> socket_path;  // none: no daemon can be reached
  const dialog::Dialog* dialog = nullptr;  // none: no dialog can be shown
  rate_limit::AskRateLimiter* limiter = nullptr;
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  Asker ask_daemon;
};

ResolvedAsk resolve_ask(const Action& action, Decision decision, const Settings& settings);
// The entry point of every caller: settings from the environment (socket, rate limiter,
// `KESTROVE_ASK_TIMEOUT`, the platform dialog).
ResolvedAsk resolve_ask_env(const Action& action, Decision decision);

// `KESTROVE_ASK_TIMEOUT` in seconds ("+" and digits only; 0 counts as 1); else 30 s.
std::chrono::seconds timeout_from_env();
std::chrono::seconds parse_timeout(const char* value);
// How long a client waits for the daemon's answer: `KESTROVE_ASK_TIMEOUT` when set, else the
// waiting time of the policy under HOME (as the daemon reads it) plus a few seconds, so the
// daemon's own answer at its deadline arrives before the client gives up.
std::chrono::seconds client_wait();

std::string action_summary(const Action& action);
ApprovalRequest build_request(const Action& action, const Decision& decision);

ResolvedAsk apply_verdict(Decision decision, ApprovalVerdict verdict, std::string by);
ResolvedAsk deny(Decision decision, std::string reason_agent, std::string by);

}  // namespace kestrove_ipc::resolve
