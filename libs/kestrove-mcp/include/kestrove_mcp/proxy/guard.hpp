#pragma once
// What the proxy judges tool calls with (engine, audit writer, its own agent context) and
// what the result relay audits redactions with.

#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/model/action.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_ipc/resolve.hpp"
#include "kestrove_mcp/proxy/error.hpp"
#include "kestrove_mcp/proxy/relay.hpp"
#include "kestrove_mcp/proxy/stop.hpp"

namespace kestrove_mcp {

using kestrove_core::model::action::Action;
using kestrove_core::model::context::AgentContext;
using kestrove_core::model::decision::Decision;
using kestrove_ipc::resolve::ResolvedAsk;

// Turns an ask into allow or deny; every decision passes through it (`resolve_ask_env` in a
// proxy run).
using Resolver = std::function<ResolvedAsk(const Action&, Decision)>;

// What a Guard is built from, read from the process by `from_process`.
struct GuardInputs {
  std::string cwd;
  std::optional<std::string> home;
  kestrove_audit::paths::PlatformPaths audit_paths;
  long pid = 0;
};

struct Guard {
  kestrove_core::engine::Engine engine;
  kestrove_audit::writer::AuditWriter audit_writer;
  AgentContext context;
  std::string server_name;
  Resolver resolve;

  // Policy, engine, audit folder and agent context for the server `name`; nothing is created
  // on disk.
  static tl::expected<Guard, ProxyError> create(const std::string& name, const GuardInputs& in);
  // The same from the process: working folder, HOME, the audit folder variables, process id.
  static tl::expected<Guard, ProxyError> from_process(const std::string& name);

  // Evaluates, resolves and audits one call. None when `stop` was set while the call waited
  // for its resolution: it is then neither audited nor answered.
  std::optional<Verdict> screen(const ToolCall& call, const StopSignal* stop = nullptr) const;
};

Action screened_action(const AgentContext& context, const std::string& server,
                       const ToolCall& call);

// The resolver's answer, or the denial below (by "autonomous") when the resolution failed.
ResolvedAsk resolve_ask_blocking(const Resolver& resolver, const Action& action, Decision decision);
Decision approval_failed_decision();

// What the result relay needs to audit a redaction.
struct ResultScanner {
  kestrove_audit::writer::AuditWriter audit_writer;
  AgentContext context;
  std::string server_name;

  // Appends the redaction (or the withholding) of a server message; the error is the text
  // that follows "cannot write audit log: ".
  tl::expected<void, std::string> audit_redaction(
      const AuditedMessage& message, ResultAction action = ResultAction::Redacted) const;
};

Decision result_redacted_decision();
Decision result_withheld_decision();

}  // namespace kestrove_mcp
