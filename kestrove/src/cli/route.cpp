// From the parsed record to the handler: the few checks the parser cannot make, then one call.

#include <limits>

#include "cli/dispatch.hpp"

namespace kestrove::cli {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using kestrove_core::model::context::AgentKind;

int hook(const HookArgs& a, const Handlers& h, std::ostream& err) {
  // The agent word is compared exactly: "Claude" is not "claude".
  if (a.agent == "cursor") return h.cursor_hook(a.event, a.autonomous);
  if (a.event) {
    err << "error: --event is only valid for Cursor hooks\n";
    return 2;
  }
  if (a.agent == "claude") return h.hook(AgentKind::Claude, a.autonomous);
  if (a.agent == "codex") return h.hook(AgentKind::Codex, a.autonomous);
  err << "error: unsupported hook agent `" << a.agent << "`\n";
  return 2;
}

int remote_config(const RemoteConfigArgs& a, const Handlers& h, std::ostream& err) {
  static constexpr std::pair<std::string_view, RemoteConfigAction> kWords[] = {
      {"off", RemoteConfigAction::Off},
      {"on", RemoteConfigAction::On},
      {"refresh", RemoteConfigAction::Refresh},
      {"show", RemoteConfigAction::Show},
  };
  for (const auto& [word, action] : kWords) {
    if (a.action == word) return h.remote_config(action, a.json, a.daily);
  }
  err << "error: unknown action `" << a.action << "` (use refresh, show, on or off)\n";
  return 2;
}

int mcp_proxy(const McpProxyArgs& a, const Handlers& h, std::ostream& err) {
  // `--redact-results` only states the default; redaction is off only when asked.
  const McpProxyConfig config{a.name, a.cmd, !a.no_redact_results};
  const McpRunResult result = h.mcp_proxy(config);
  if (!result) {
    err << "error: " << result.error() << "\n";
    return 1;
  }
  return *result >= 0 && *result <= 255 ? static_cast<int>(*result) : 1;
}

int protect_set(const ProtectSetArgs& a, const Handlers& h, std::ostream& err) {
  if (!a.on && !a.off) {
    err << "error: specify --on or --off\n";
    return 2;
  }
  return h.protect_set(a.id, !a.off);
}

}  // namespace

int dispatch(const Commands& command, const Handlers& h, std::ostream& err) {
  return std::visit(
      Overloaded{
          [&](const SetupArgs& a) { return h.setup(a); },
          [&](const DashboardArgs& a) { return h.dashboard(a); },
          [&](const TalkArgs& a) { return h.talk(a); },
          [&](const TrackingArgs& a) { return h.tracking(a); },
          [&](const AgentsArgs& a) { return h.agents(a); },
          [&](const InsightsArgs& a) { return h.insights(a); },
          [&](const ActivityArgs& a) { return h.activity(a); },
          [&](const TunnelArgs& a) { return h.tunnel(a); },
          [&](const RecorderArgs& a) {
            return a.action == "run" ? h.recorder_run() : h.recorder(a);
          },
          [&](const UndoArgs& a) { return a.id ? h.undo(a) : h.undo_list(a); },
          [&](const UpdateArgs& a) { return h.update(a); },
          [&](const RemoteConfigArgs& a) { return remote_config(a, h, err); },
          [&](const CheckArgs& a) { return h.check(a); },
          [&](const HookArgs& a) { return hook(a, h, err); },
          [&](const DaemonArgs& a) { return h.daemon(a); },
          [&](const ApproveArgs& a) { return h.approve(a); },
          [&](const LogCommands& c) {
            return std::visit(Overloaded{
                                  [&](const LogTailArgs& a) { return h.log_tail(a); },
                                  [&](const LogVerifyArgs&) { return h.log_verify(); },
                                  [&](const LogExportArgs& a) { return h.log_export(a); },
                                  [&](const LogRepairArgs&) { return h.log_repair(); },
                              },
                              c);
          },
          [&](const RulesCommands& c) {
            return std::visit(Overloaded{
                                  [&](const RulesListArgs& a) { return h.rules_list(a); },
                                  [&](const RulesValidateArgs& a) { return h.rules_validate(a); },
                                  [&](const RulesTestArgs& a) { return h.rules_test(a); },
                                  [&](const RulesDocsArgs&) { return h.rules_docs(); },
                                  [&](const RulesTrustArgs& a) { return h.rules_trust(a); },
                              },
                              c);
          },
          [&](const InstallArgs& a) { return h.install(a); },
          [&](const UninstallArgs& a) { return h.uninstall(a); },
          [&](const ConnectArgs& a) { return h.connect(a); },
          [&](const DoctorArgs& a) { return h.doctor(a); },
          [&](const McpProxyArgs& a) { return mcp_proxy(a, h, err); },
          [&](const RunArgs& a) { return h.run(a); },
          [&](const ProtectCommands& c) {
            return std::visit(Overloaded{
                                  [&](const ProtectListArgs& a) { return h.protect_list(a); },
                                  [&](const ProtectSetArgs& a) { return protect_set(a, h, err); },
                              },
                              c);
          },
          [&](const CanaryCommands& c) {
            return std::visit(Overloaded{
                                  [&](const CanaryEnsureArgs&) { return h.canary_ensure(); },
                                  [&](const CanaryTripArgs& a) { return h.canary_trip(a); },
                                  [&](const CanaryWatchArgs&) { return h.canary_watch(); },
                              },
                              c);
          },
          [&](const ShimCommands& c) {
            return std::visit(Overloaded{
                                  [&](const ShimInstallArgs&) { return h.shim_install(); },
                                  [&](const ShimUninstallArgs&) { return h.shim_uninstall(); },
                              },
                              c);
          },
          [&](const ModelCommands& c) {
            return std::visit(Overloaded{
                                  [&](const ModelFetchArgs&) { return h.model_fetch(); },
                                  [&](const ModelImportArgs& a) { return h.model_import(a); },
                                  [&](const ModelInfoArgs&) { return h.model_info(); },
                              },
                              c);
          },
      },
      command);
}

}  // namespace kestrove::cli
