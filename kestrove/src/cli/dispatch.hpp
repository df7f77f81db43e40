#pragma once
// Routes a parsed command to its handler. Each command's handler is one entry of `Handlers`;
// `default_handlers()` (dispatch.cpp) is the table the program runs with.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tl/expected.hpp>

#include "cli/args.hpp"
#include "kestrove_core/model/context.hpp"

namespace kestrove::cli {

using McpRunResult = mcp_proxy::RunResult;

struct Handlers {
  int (*setup)(const SetupArgs&);
  int (*dashboard)(const DashboardArgs&);
  int (*talk)(const TalkArgs&);
  int (*tracking)(const TrackingArgs&);
  int (*agents)(const AgentsArgs&);
  int (*insights)(const InsightsArgs&);
  int (*activity)(const ActivityArgs&);
  int (*tunnel)(const TunnelArgs&);
  int (*recorder_run)();                 // action exactly "run"
  int (*recorder)(const RecorderArgs&);  // any other action
  int (*undo)(const UndoArgs&);          // `id` present: restore it
  int (*undo_list)(const UndoArgs&);     // `id` absent: list recent entries
  int (*update)(const UpdateArgs&);
  int (*remote_config)(RemoteConfigAction action, bool json, bool daily);
  int (*check)(const CheckArgs&);
  int (*hook)(kestrove_core::model::context::AgentKind agent, bool autonomous);  // claude, codex
  int (*cursor_hook)(std::optional<cursor::CursorEvent> event, bool autonomous);
  int (*daemon)(const DaemonArgs&);
  int (*approve)(const ApproveArgs&);
  int (*log_tail)(const LogTailArgs&);
  int (*log_verify)();
  int (*log_export)(const LogExportArgs&);
  int (*log_repair)();
  int (*rules_list)(const RulesListArgs&);
  int (*rules_validate)(const RulesValidateArgs&);
  int (*rules_test)(const RulesTestArgs&);
  int (*rules_docs)();
  int (*rules_trust)(const RulesTrustArgs&);
  int (*install)(const InstallArgs&);
  int (*uninstall)(const UninstallArgs&);
  int (*connect)(const ConnectArgs&);
  int (*doctor)(const DoctorArgs&);
  McpRunResult (*mcp_proxy)(const McpProxyConfig&);
  int (*run)(const RunArgs&);
  int (*protect_list)(const ProtectListArgs&);
  int (*protect_set)(const std::string& id, bool on);
  int (*canary_ensure)();
  int (*canary_trip)(const CanaryTripArgs&);
  int (*canary_watch)();  // does not return
  int (*shim_install)();
  int (*shim_uninstall)();
  int (*model_fetch)();
  int (*model_import)(const ModelImportArgs&);
  int (*model_info)();
};

// The handlers of this build.
const Handlers& default_handlers();

// The message and status of a command whose subsystem is not part of this build.
int not_available(const char* command);

// Runs the handler of `command` and returns the process exit status. The refusals that the
// parser cannot make (hook agent word, `--event`, the remote-config action word, `protect set`
// without a switch) are written to `err` and end with 2 before any handler runs.
int dispatch(const Commands& command, const Handlers& handlers, std::ostream& err);

}  // namespace kestrove::cli
