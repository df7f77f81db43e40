/*
 * Turns a decision of Ask into a final Allow or Deny, together with a short label saying who or
 * what settled it. resolve_ask runs the steps in order: cheap refusals first, then the daemon,
 * then a local dialog, and a denial if nobody could be reached. It receives the daemon call, the
 * dialog and the limiter through Settings, while resolve_ask_env fills these in from the
 * environment. Text taken from the action is run through redact before it becomes the summary or
 * reason shown to a person.
 */
#include "kestrove_ipc/resolve.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/daemon.hpp"
#include "kestrove_ipc/transport.hpp"

namespace kestrove_ipc::resolve {

namespace action = kestrove_core::model::action;
using kestrove_core::model::decision::Outcome;

namespace {

// Where the person answered, in words the agent reads; the audit keeps the short label.
std::string answered_in(std::string_view by) {
  if (by == "menubar" || by == "app" || by == "ui") return "the app";
  if (by == "cli") return "the terminal";
  if (by == "talk") return "the phone";
  // A label not known here is passed through unchanged, so it appears as it is in the agent's
  // text.
  return std::string(by);
}

}  // namespace

// Every verdict other than Deny becomes Allow here; how long the permission lasts is not kept in
// the result. The label is returned in its short form, so it is moved only after answered_in has
// read it.
ResolvedAsk apply_verdict(Decision decision, ApprovalVerdict verdict, std::string by) {
  if (verdict == ApprovalVerdict::Deny) {
    decision.outcome = Outcome::Deny;
    decision.reason_agent = "Denied by the user via Tessiva Kestrove; do not retry this action.";
  } else {
    decision.outcome = Outcome::Allow;
    decision.reason_agent =
        fmt::format("Allowed by the user via Tessiva Kestrove ({}).", answered_in(by));
  }
  return {std::move(decision), std::move(by)};
}

ResolvedAsk deny(Decision decision, std::string reason_agent, std::string by) {
  decision.outcome = Outcome::Deny;
  decision.reason_agent = std::move(reason_agent);
  return {std::move(decision), std::move(by)};
}

std::string action_summary(const Action& a) {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, action::Shell>) {
          return k.raw;
        } else if constexpr (std::is_same_v<T, action::FileRead>) {
          return "read " + k.path;
        } else if constexpr (std::is_same_v<T, action::FileWrite>) {
          return "write " + k.path;
        } else if constexpr (std::is_same_v<T, action::FileDelete>) {
          return "delete " + k.path;
        } else if constexpr (std::is_same_v<T, action::Network>) {
          // The URL is preferred over the host, as it says more. With method GET and only the host
          // example.com, the summary is "GET example.com".
          std::string target = k.url ? *k.url : k.host ? *k.host : "unknown-host";
          return k.method ? *k.method + " " + target : target;
        } else {
          // The replace handler swaps invalid UTF-8 for a substitute character; the default
          // handler would throw on such arguments.
          return fmt::format("mcp {}.{} {}", k.server, k.tool,
                             k.args_json.dump(-1, ' ', false,
                                              kestrove_core::json::Json::error_handler_t::replace));
        }
      },
      a.kind);
}

namespace {

// Translates the matched part from a place in the raw command to a place in the summary shown to
// the person. It gives no span rather than a wrong one, since a shifted span would point at the
// wrong text.
std::optional<kestrove_core::text::ByteSpan> part_in_summary(const Action& a,
                                                             const std::string& summary,
                                                             const Decision& d) {
  // Only a shell command carries a place, and its summary is the command itself.
  const auto* shell = std::get_if<action::Shell>(&a.kind);
  if (!shell || !d.matched_part) return std::nullopt;
  const std::string& raw = shell->raw;
  const std::size_t offset = d.matched_part->offset;
  const std::size_t length = d.matched_part->length;
  // Written as a subtraction because offset + length could wrap around and pass the check. The
  // first test guarantees that the subtraction itself can't go below zero.
  if (offset > raw.size() || length > raw.size() - offset) return std::nullopt;
  if (summary == raw) return d.matched_part;
  // Secrets were hidden in the summary: the part is where its own text lands, when hiding
  // each piece alone gives the same summary (a secret across its edge leaves it out).
  using kestrove_core::secrets::redact;
  const std::string head = redact(raw.substr(0, offset));
  const std::string part = redact(raw.substr(offset, length));
  if (head + part + redact(raw.substr(offset + length)) != summary) return std::nullopt;
  // If the 20 bytes before the part shrink to 14 when redacted, the part starts at 14 in the
  // summary.
  return kestrove_core::text::ByteSpan{head.size(), part.size()};
}

}  // namespace

ApprovalRequest build_request(const Action& a, const Decision& d) {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  long long nanos = since_epoch.count() < 0 ? 0 : duration_cast<nanoseconds>(since_epoch).count();
  ApprovalRequest r;
  // Process id and time in nanoseconds tell requests apart, even for one session. The session id
  // is redacted because it becomes part of an id that is sent along.
  r.id = fmt::format("{}-{}-{}", getpid(), kestrove_core::secrets::redact(a.context.session_id),
                     nanos);
  r.action_summary = kestrove_core::secrets::redact(action_summary(a));
  r.rule = d.rule_id;
  r.severity = d.severity;
  r.risk = d.risk_score;
  r.reason_user = kestrove_core::secrets::redact(d.reason_user);
  r.agent = a.context;
  // Has to follow the assignment of action_summary, because the span is measured against that
  // redacted text.
  r.matched_part = part_in_summary(a, r.action_summary, d);
  return r;
}

// Reads a whole number of seconds and falls back to 30 for anything else: null, an empty text,
// "-5" and "1.5" all give 30, while "+45" gives 45. Zero becomes 1, so there is some wait.
std::chrono::seconds parse_timeout(const char* value) {
  std::string_view text = value ? value : "";
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t seconds = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::chrono::seconds(30);
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Digits alone can still be too large for 64 bits, and that gives the default of 30. A number
  // that fits but is above the cap is cut to 3153600000 seconds instead.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::chrono::seconds(30);
  // Far-future waits are capped to what a duration can hold.
  constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(seconds == 0 ? 1 : std::min(seconds, kMax));
}

std::chrono::seconds timeout_from_env() {
  return parse_timeout(std::getenv("KESTROVE_ASK_TIMEOUT"));
}

std::chrono::seconds client_wait() {
  // A variable that is set wins outright, even when its value is unusable and yields 30, and no
  // grace is added to it.
  if (const char* env = std::getenv("KESTROVE_ASK_TIMEOUT")) return parse_timeout(env);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::chrono::seconds(30);
  constexpr std::uint64_t kGrace = 5;
  constexpr std::uint64_t kMax = 100ull * 365 * 24 * 3600;
  std::uint64_t seconds = daemon::policy_ask_timeout(home)();
  // The grace makes the client wait a little longer than the policy's limit, so an answer given
  // right at the limit can still arrive: 60 becomes 65. Capping before adding keeps the sum from
  // overflowing.
  return std::chrono::seconds(std::min(seconds, kMax) + kGrace);
}

// A decision that is not Ask passes through unchanged with the label "policy". Each other path
// ends in Allow or Deny, and Allow needs an explicit verdict from the daemon or the dialog.
ResolvedAsk resolve_ask(const Action& a, Decision decision, const Settings& settings) {
  if (decision.outcome != Outcome::Ask) return {std::move(decision), "policy"};
  if (a.context.autonomous) return deny(std::move(decision), kAutonomousText, "autonomous");
  // This check also records the ask, so it must run once per question. It comes after the
  // autonomous case so that asks no person would see don't use up the session's allowance.
  if (settings.limiter && settings.limiter->check_and_record_at(a.context.session_id,
                                                                std::chrono::system_clock::now()) ==
                              rate_limit::RateCheck::Limited) {
    return deny(std::move(decision), kRateLimitText, "rate_limit");
  }
  ApprovalRequest request = build_request(a, decision);
  if (settings.socket_path && settings.ask_daemon) {
    auto answer = settings.ask_daemon(*settings.socket_path, request, settings.timeout);
    // Any answer settles the matter, and the dialog is not tried after it. Only a failed call goes
    // on to the dialog.
    if (answer) {
      // The special labels are tested before the verdict is used, because they mean that no person
      // decided; applying the verdict directly would tell the agent that the user had denied it.
      if (answer->by == "timeout") return deny(std::move(decision), kTimeoutText, "timeout");
      if (answer->by == kPausedBy && answer->verdict == ApprovalVerdict::Deny) {
        return deny(std::move(decision), kPausedText, kPausedBy);
      }
      if (answer->by == "no_ui") return deny(std::move(decision), kNoApproverText, "autonomous");
      return apply_verdict(std::move(decision), answer->verdict, answer->by);
    }
  }
  if (settings.dialog) {
    if (auto verdict = settings.dialog->prompt(request)) {
      return apply_verdict(std::move(decision), *verdict, "dialog");
    }
  }
  // Reached when neither the daemon nor the dialog gave a verdict, so silence ends in a denial.
  return deny(std::move(decision), kDaemonUnavailableText, "autonomous");
}

}  // namespace kestrove_ipc::resolve

namespace kestrove_ipc::resolve {

ResolvedAsk resolve_ask_env(const Action& a, Decision decision) {
  Settings settings;
  if (auto path = transport::socket_path_from_env()) settings.socket_path = std::move(*path);
  // Built after the socket path is known, since the limiter may keep its file in the socket's
  // folder.
  auto limiter = rate_limit::AskRateLimiter::from_env(settings.socket_path);
  dialog::PlatformDialog platform_dialog;
  // Settings holds plain pointers to these two locals, which is fine as long as it is used only
  // within this function.
  settings.limiter = &limiter;
  settings.dialog = &platform_dialog;
  // The policy is read for the wait only when a person is asked, never on the common path.
  if (decision.outcome == Outcome::Ask) settings.timeout = client_wait();
  settings.ask_daemon =
      [](const std::string& socket_path, const ApprovalRequest& request,
         std::chrono::nanoseconds timeout) -> tl::expected<ApprovalResponse, std::string> {
    auto answer = client::request_approval_at(socket_path, request, timeout);
    if (!answer) return tl::unexpected(answer.error().to_string());
    return std::move(*answer);
  };
  return resolve_ask(a, std::move(decision), settings);
}

}  // namespace kestrove_ipc::resolve
