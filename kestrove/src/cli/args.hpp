#pragma once
// The parsed command line: one record per command, grouped commands as nested variants,
// and the four value lists that options choose from. Paths are byte strings, texts UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hooks/cursor_input.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "mcp_proxy/config.hpp"
#include "rules/layer.hpp"

namespace kestrove {

// Values are in declaration order, which is also the order help and errors list them in.
enum class DecisionArg { Allow, Ask, Deny };
inline constexpr std::array<std::string_view, 3> kDecisionArgNames = {"allow", "ask", "deny"};

enum class AgentArg { Claude, Cursor, Codex, Mcp, Shim };
inline constexpr std::array<std::string_view, 5> kAgentArgNames = {"claude", "cursor", "codex",
                                                                   "mcp", "shim"};

// The agent kind and outcome of the same name.
kestrove_core::model::context::AgentKind to_agent_kind(AgentArg a);
kestrove_core::model::decision::Outcome to_outcome(DecisionArg d);

namespace cursor {
using ::kestrove::cursor::CursorEvent;
inline constexpr std::array<std::string_view, 3> kCursorEventNames = {
    "beforeShellExecution", "beforeMCPExecution", "beforeReadFile"};
}  // namespace cursor

// The word of an enumeration value.
std::string_view name(DecisionArg v);
std::string_view name(AgentArg v);
std::string_view name(cursor::CursorEvent v);
std::string_view name(rules::LayerArg v);

// The four choices of `remote-config`, numbered as its handler takes them.
enum class RemoteConfigAction { Off = 0, On = 1, Refresh = 2, Show = 3 };

// Fields of each record are in the order the handler of the command takes them.

struct SetupArgs {
  bool json = false;
  bool no_start = false;
  bool operator==(const SetupArgs&) const = default;
};

inline constexpr std::uint16_t kDefaultPort = 8791;
inline constexpr std::uint64_t kDefaultLimit = 30;

struct DashboardArgs {
  std::uint16_t port = kDefaultPort;
  bool open = false;
  bool link = false;
  bool revoke = false;
  bool json = false;
  bool operator==(const DashboardArgs&) const = default;
};

struct TalkArgs {
  std::string action = "status";
  std::optional<std::string> png{};  // path
  bool again = false;
  bool json = false;
  bool operator==(const TalkArgs&) const = default;
};

struct TrackingArgs {
  std::string action = "status";
  std::optional<std::string> home{};  // path
  std::optional<std::uint32_t> uid{};
  bool json = false;
  bool operator==(const TrackingArgs&) const = default;
};

struct AgentsArgs {
  std::string action = "list";
  std::optional<std::string> value{};
  std::optional<std::string> name{};
  bool json = false;
  bool operator==(const AgentsArgs&) const = default;
};

struct InsightsArgs {
  std::string action = "week";
  std::optional<std::string> value{};
  std::optional<std::int64_t> days{};
  std::optional<std::int64_t> minutes{};
  std::optional<std::string> agent{};
  bool json = false;
  bool operator==(const InsightsArgs&) const = default;
};

struct ActivityArgs {
  std::string action{};
  std::optional<std::string> value{};
  std::optional<std::string> kind{};
  bool json = false;
  bool operator==(const ActivityArgs&) const = default;
};

struct TunnelArgs {
  std::string action = "status";
  bool json = false;
  bool operator==(const TunnelArgs&) const = default;
};

struct RecorderArgs {
  std::string action = "status";
  std::optional<std::string> folder{};  // path
  bool json = false;
  bool operator==(const RecorderArgs&) const = default;
};

// With `id` it restores that entry (`dry_run`, `json`); without, it lists (`json`, `session`,
// `limit`).
struct UndoArgs {
  std::optional<std::string> id{};
  bool dry_run = false;
  std::optional<std::string> session{};
  std::uint64_t limit = kDefaultLimit;
  bool json = false;
  bool operator==(const UndoArgs&) const = default;
};

struct UpdateArgs {
  std::optional<std::string> auto_{};  // `--auto on|off`
  bool install = false;
  bool daily = false;
  bool json = false;
  bool operator==(const UpdateArgs&) const = default;
};

struct RemoteConfigArgs {
  std::string action = "refresh";
  bool json = false;
  bool daily = false;
  bool operator==(const RemoteConfigArgs&) const = default;
};

struct CheckArgs {
  std::optional<std::string> shell{};
  std::optional<std::string> read{};
  std::optional<std::vector<std::string>> mcp{};  // three words per use: server, tool, JSON
  std::optional<std::string> cwd{};               // path
  std::optional<AgentArg> agent{};
  bool json = false;
  bool operator==(const CheckArgs&) const = default;
};

struct HookArgs {
  std::string agent{};
  std::optional<cursor::CursorEvent> event{};
  bool autonomous = false;
  bool operator==(const HookArgs&) const = default;
};

struct DaemonArgs {
  bool foreground = false;
  bool operator==(const DaemonArgs&) const = default;
};

struct ApproveArgs {
  std::optional<std::string> script{};
  bool once = false;
  bool operator==(const ApproveArgs&) const = default;
};

struct LogTailArgs {
  std::uint64_t n = 20;
  bool follow = false;
  std::optional<DecisionArg> decision{};
  std::optional<AgentArg> agent{};
  bool operator==(const LogTailArgs&) const = default;
};
struct LogVerifyArgs {
  bool operator==(const LogVerifyArgs&) const = default;
};
struct LogExportArgs {
  std::string since{};
  bool operator==(const LogExportArgs&) const = default;
};
using LogCommands = std::variant<LogTailArgs, LogVerifyArgs, LogExportArgs>;

struct RulesListArgs {
  bool json = false;
  bool operator==(const RulesListArgs&) const = default;
};
struct RulesValidateArgs {
  std::string file{};  // path
  std::optional<rules::LayerArg> layer{};
  bool operator==(const RulesValidateArgs&) const = default;
};
struct RulesTestArgs {
  std::string rule{};
  std::string action{};
  bool json = false;
  bool operator==(const RulesTestArgs&) const = default;
};
struct RulesDocsArgs {
  bool operator==(const RulesDocsArgs&) const = default;
};
using RulesCommands = std::variant<RulesListArgs, RulesValidateArgs, RulesTestArgs, RulesDocsArgs>;

struct InstallArgs {
  bool claude = false;
  bool cursor = false;
  bool codex = false;
  bool all = false;
  bool mcp = false;
  bool dry_run = false;
  bool operator==(const InstallArgs&) const = default;
};

struct UninstallArgs {
  bool claude = false;
  bool cursor = false;
  bool codex = false;
  bool mcp = false;
  bool dry_run = false;
  bool operator==(const UninstallArgs&) const = default;
};

struct ConnectArgs {
  bool consent = false;
  std::optional<std::string> auto_protect{};
  std::optional<std::string> disconnect{};
  bool status = false;
  bool json = false;
  bool operator==(const ConnectArgs&) const = default;
};

struct DoctorArgs {
  bool json = false;
  bool operator==(const DoctorArgs&) const = default;
};

struct McpProxyArgs {
  std::string name{};
  bool redact_results = false;  // states the default; changes nothing
  bool no_redact_results = false;
  std::vector<std::string> cmd{};
  bool operator==(const McpProxyArgs&) const = default;
};

struct RunArgs {
  std::optional<AgentArg> agent{};
  std::vector<std::string> cmd{};
  bool print_sandbox_profile = false;
  bool operator==(const RunArgs&) const = default;
};

struct ProtectListArgs {
  bool json = false;
  bool operator==(const ProtectListArgs&) const = default;
};
struct ProtectSetArgs {
  std::string id{};
  bool on = false;
  bool off = false;
  bool operator==(const ProtectSetArgs&) const = default;
};
using ProtectCommands = std::variant<ProtectListArgs, ProtectSetArgs>;

struct CanaryEnsureArgs {
  bool operator==(const CanaryEnsureArgs&) const = default;
};
struct CanaryTripArgs {
  std::string path{};
  bool operator==(const CanaryTripArgs&) const = default;
};
struct CanaryWatchArgs {
  bool operator==(const CanaryWatchArgs&) const = default;
};
using CanaryCommands = std::variant<CanaryEnsureArgs, CanaryTripArgs, CanaryWatchArgs>;

struct ShimInstallArgs {
  bool operator==(const ShimInstallArgs&) const = default;
};
struct ShimUninstallArgs {
  bool operator==(const ShimUninstallArgs&) const = default;
};
using ShimCommands = std::variant<ShimInstallArgs, ShimUninstallArgs>;

struct ModelFetchArgs {
  bool operator==(const ModelFetchArgs&) const = default;
};
struct ModelImportArgs {
  std::string path{};
  std::optional<std::string> license{};  // path
  std::optional<std::string> sha256{};
  std::optional<std::string> tokenizer{};  // path
  bool operator==(const ModelImportArgs&) const = default;
};
struct ModelInfoArgs {
  bool operator==(const ModelInfoArgs&) const = default;
};
using ModelCommands = std::variant<ModelFetchArgs, ModelImportArgs, ModelInfoArgs>;

// One alternative per command, in the order of the command list.
using Commands =
    std::variant<SetupArgs, DashboardArgs, TalkArgs, TrackingArgs, AgentsArgs, InsightsArgs,
                 ActivityArgs, TunnelArgs, RecorderArgs, UndoArgs, UpdateArgs, RemoteConfigArgs,
                 CheckArgs, HookArgs, DaemonArgs, ApproveArgs, LogCommands, RulesCommands,
                 InstallArgs, UninstallArgs, ConnectArgs, DoctorArgs, McpProxyArgs, RunArgs,
                 ProtectCommands, CanaryCommands, ShimCommands, ModelCommands>;

}  // namespace kestrove
