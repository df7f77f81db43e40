#pragma once
// The parsed command line: one record per command (each declared in its command's room),
// grouped commands as nested variants, and the words of the value lists that options choose
// from. Paths are byte strings, texts UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "activity/options.hpp"
#include "agents/options.hpp"
#include "approve/options.hpp"
#include "canary/options.hpp"
#include "common/choices.hpp"
#include "connect/options.hpp"
#include "daemon/options.hpp"
#include "dashboard/options.hpp"
#include "doctor/options.hpp"
#include "hooks/options.hpp"
#include "insights/options.hpp"
#include "integration/options.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "launcher/options.hpp"
#include "log/options.hpp"
#include "mcp_proxy/config.hpp"
#include "mcp_proxy/options.hpp"
#include "ml/options.hpp"
#include "protect/options.hpp"
#include "recorder/options.hpp"
#include "remote_config/options.hpp"
#include "rules/options.hpp"
#include "setup/options.hpp"
#include "talk/options.hpp"
#include "tracker/options.hpp"
#include "tunnel/options.hpp"
#include "undo/options.hpp"
#include "update/options.hpp"

namespace kestrove {

// The agent kind and outcome of the same name.
kestrove_core::model::context::AgentKind to_agent_kind(AgentArg a);
kestrove_core::model::decision::Outcome to_outcome(DecisionArg d);

// The word of an enumeration value.
std::string_view name(DecisionArg v);
std::string_view name(AgentArg v);
std::string_view name(cursor::CursorEvent v);
std::string_view name(rules::LayerArg v);

// One alternative per command, in the order of the command list.
using Commands =
    std::variant<SetupArgs, DashboardArgs, TalkArgs, TrackingArgs, AgentsArgs, InsightsArgs,
                 ActivityArgs, TunnelArgs, RecorderArgs, UndoArgs, UpdateArgs, RemoteConfigArgs,
                 CheckArgs, HookArgs, DaemonArgs, ApproveArgs, LogCommands, RulesCommands,
                 InstallArgs, UninstallArgs, ConnectArgs, DoctorArgs, McpProxyArgs, RunArgs,
                 ProtectCommands, CanaryCommands, ShimCommands, ModelCommands>;

}  // namespace kestrove
