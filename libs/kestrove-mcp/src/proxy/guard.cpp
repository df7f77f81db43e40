/*
 * Judges MCP calls against the policy and records the outcome in the audit log. Creation loads the
 * policy, compiles it into an engine and sets up the audit writer, and each step fails with its
 * own error kind. Screening evaluates a call, has the resolver settle the decision, appends it to
 * the log and only then gives a verdict, so no call is allowed without its entry. Redacted or
 * withheld server messages are logged too, with fixed decisions in place of the engine's.
 */
#include "kestrove_mcp/proxy/guard.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "kestrove_audit/repair.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_mcp/proxy/os_error.hpp"

namespace kestrove_mcp {

using kestrove_core::model::decision::Outcome;
using kestrove_core::model::decision::RiskScore;
using kestrove_core::model::decision::Severity;

namespace {

// For decisions that the proxy makes itself, not a policy rule. Severity is High whatever the
// outcome, so a redaction logged as Allow with risk 0.0 still carries it.
Decision fixed_decision(Outcome outcome, const char* rule, const char* user, const char* agent,
                        double risk) {
  Decision d;
  d.outcome = outcome;
  d.rule_id = rule;
  d.matched_rule_ids = {rule};
  d.severity = Severity::High;
  d.reason_user = user;
  d.reason_agent = agent;
  d.risk_score = RiskScore::clamped(risk);
  return d;
}

}  // namespace

tl::expected<Guard, ProxyError> Guard::create(const std::string& name, const GuardInputs& in) {
  namespace loader = kestrove_core::policy::loader;
  auto policy = loader::load(loader::Paths::make(in.home, in.cwd));
  if (!policy) {
    return tl::unexpected(ProxyError{ProxyError::Kind::PolicyLoad, {}, policy.error().to_string()});
  }
  auto engine = kestrove_core::engine::Engine::create(
      std::move(*policy), kestrove_core::paths::PathContext::from_env(in.cwd));
  if (!engine) {
    return tl::unexpected(
        ProxyError{ProxyError::Kind::PolicyCompile, {}, engine.error().to_string()});
  }
  // Success here does not prove that the log can be written: a bad state folder may show up only
  // at the first append, which `screen` turns into a denial.
  auto writer = kestrove_audit::writer::AuditWriter::create(in.audit_paths);
  if (!writer) {
    return tl::unexpected(ProxyError{ProxyError::Kind::AuditInit, {}, writer.error().message()});
  }
  AgentContext context;
  context.agent = kestrove_core::model::context::AgentKind::Mcp;
  // Name "files" with pid 4242 gives "files-4242", which tells apart two proxies running for the
  // same server.
  context.session_id = name + "-" + std::to_string(in.pid);
  context.cwd = in.cwd;
  context.autonomous = false;
  return Guard{std::move(*engine), std::move(*writer), std::move(context), name,
               kestrove_ipc::resolve::resolve_ask_env};
}

tl::expected<Guard, ProxyError> Guard::from_process(const std::string& name) {
  GuardInputs in;
  // getcwd keeps the folder's bytes as they are, whatever their encoding.
  std::string cwd(4096, '\0');
  // ERANGE means that the path did not fit, so the buffer doubles (4096, 8192, ...) and the call
  // is repeated; another error ends the start.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      return tl::unexpected(ProxyError{ProxyError::Kind::WorkingDirectory, {}, os_error(errno)});
    }
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the string at the NUL that getcwd wrote; without this the unused zero bytes would stay
  // part of the path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  in.cwd = std::move(cwd);
  if (const char* home = std::getenv("HOME")) in.home = home;
  in.audit_paths = kestrove_audit::paths::PlatformPaths::from_env();
  in.pid = static_cast<long>(::getpid());
  return create(name, in);
}

Action screened_action(const AgentContext& context, const std::string& server,
                       const ToolCall& call) {
  return Action{context,
                kestrove_core::model::action::McpToolCall{server, call.name, call.arguments}};
}

// An empty result means that the call was dropped: nothing is audited, and the relay ends without
// forwarding or answering it.
std::optional<Verdict> Guard::screen(const ToolCall& call, const StopSignal* stop) const {
  const Action action = screened_action(context, server_name, call);
  Decision decision = engine.evaluate(action, context);
  ResolvedAsk resolved = resolve_ask_blocking(resolve, action, std::move(decision));
  // A proxy that is shutting down drops a call whose question was still open.
  if (stop != nullptr && stop->stopped()) return std::nullopt;
  std::optional<std::string_view> approver;
  // The view points into `resolved.by`, so `resolved` must outlive the append. An empty name is
  // passed as no approver.
  if (!resolved.by.empty()) approver = resolved.by;
  // Appending comes before the outcome is looked at, so denials are recorded as well, and a call
  // that the policy allows is still refused when its entry cannot be written.
  if (auto written = audit_writer.append(action, resolved.decision, approver); !written) {
    return Verdict{false, "cannot write audit log: " + kestrove_audit::repair::stop_message(
                                                           audit_writer.dir(), written.error())};
  }
  // Compared with Allow rather than Deny, so a question still unsettled after resolution blocks
  // the call.
  if (resolved.decision.outcome != Outcome::Allow) {
    return Verdict{false, resolved.decision.reason_agent};
  }
  return Verdict{true, {}};
}

Decision approval_failed_decision() {
  return fixed_decision(Outcome::Deny, "mcp.approval_failed", "Approval resolution failed",
                        kestrove_ipc::resolve::kDaemonUnavailableText, 1.0);
}

ResolvedAsk resolve_ask_blocking(const Resolver& resolver, const Action& action,
                                 Decision decision) {
  try {
    return resolver(action, std::move(decision));
  } catch (const std::exception&) {
    // The original decision was moved into the resolver, so the denial is built afresh.
    return ResolvedAsk{approval_failed_decision(), "autonomous"};
  }
}

Decision result_redacted_decision() {
  return fixed_decision(Outcome::Allow, "mcp.result_redacted",
                        "Secret content was redacted from an MCP tool result",
                        "MCP tool result secret content was redacted before delivery.", 0.0);
}

Decision result_withheld_decision() {
  return fixed_decision(Outcome::Deny, "mcp.result_withheld",
                        "An MCP tool result holding secret content that could not be redacted "
                        "was withheld",
                        "MCP tool result held secret content that could not be redacted; it was "
                        "not delivered.",
                        1.0);
}

tl::expected<void, std::string> ResultScanner::audit_redaction(const AuditedMessage& message,
                                                               ResultAction result) const {
  Json args = Json::object();
  args["tool"] = message.tool;
  args["request_id"] = message.id;
  // Optional members are left out when empty or zero: tool "read_file" with id "7" gives
  // {"tool":"read_file","request_id":"7"}.
  if (!message.method.empty()) args["method"] = message.method;
  if (message.repeats > 0) args["repeats"] = message.repeats;
  const bool withheld = result == ResultAction::Withheld;
  const Action action{
      context,
      kestrove_core::model::action::McpToolCall{
          server_name, withheld ? "mcp.result_withheld" : "mcp.result_redacted", std::move(args)}};
  auto written = audit_writer.append(
      action, withheld ? result_withheld_decision() : result_redacted_decision(), "policy");
  // The caller needs this failure: the relay does not deliver a redacted message whose entry was
  // not written.
  if (!written) return tl::unexpected(written.error().message());
  return {};
}

}  // namespace kestrove_mcp
