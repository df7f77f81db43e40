// The handler table: one entry per command. A subsystem attaches its handler by replacing
// its entry's `not_available` stub (and including its header).

#include "cli/dispatch.hpp"

#include <cstdio>
#include <iostream>

#include "activity/command.hpp"
#include "agents/command.hpp"
#include "approve/approve.hpp"
#include "canary/canary.hpp"
#include "connect/connect.hpp"
#include "connect/protection.hpp"
#include "daemon/start.hpp"
#include "dashboard/server.hpp"
#include "doctor/doctor.hpp"
#include "hooks/check.hpp"
#include "hooks/cursor.hpp"
#include "hooks/hook.hpp"
#include "hooks/shim.hpp"
#include "insights/command.hpp"
#include "integration/install_command.hpp"
#include "launcher/run.hpp"
#include "log/log.hpp"
#include "mcp_proxy/proxy_cli.hpp"
#include "ml/model.hpp"
#include "protect/protect.hpp"
#include "recorder/command.hpp"
#include "recorder/config.hpp"
#include "remote_config/remote_config.hpp"
#include "rules/rules.hpp"
#include "setup/setup.hpp"
#include "talk/command.hpp"
#include "tunnel/tunnel.hpp"
#include "undo/command.hpp"
#include "undo/store.hpp"
#include "update/update.hpp"
#include "tracker/command.hpp"

namespace kestrove::cli {

// Reports on stderr, leaving stdout empty for callers that read a command's output, and returns 1
// as the failure result.
int not_available(const char* command) {
  std::fprintf(stderr, "error: `%s` is not available in this build\n", command);
  return 1;
}

namespace {

using kestrove_core::model::context::AgentKind;

// Which AI apps are protected, as `connect` reads it, for the commands below it.
tl::expected<std::vector<agents::AppProtection>, std::string> read_protection(
    const std::string& home) {
  // Adapts the reader of `connect` to the form that agents::cli and protect::list take as an
  // argument: the list is moved out unchanged, and a structured error is flattened into its full
  // text.
  auto apps = connect::read_app_protection(home);
  if (!apps) return tl::unexpected(apps.error().full());
  return std::move(*apps);
}

// Built at compile time from lambdas that capture nothing, so the table holds no state of its own.
// The entries must follow the order in which Handlers declares its fields, as C++ demands of
// designated initialisers. Most entries only unpack their record into the subsystem's arguments.
constexpr Handlers kHandlers = {
    .setup = [](const SetupArgs& a) { return setup::run(a.json, a.no_start); },
    .dashboard =
        [](const DashboardArgs& a) {
          // The fields are passed by position. Several neighbours in calls like this one have the
          // same type, so a swapped pair would compile and quietly change the meaning of an
          // option.
          return kestrove::dashboard::run(a.port, a.open, a.link, a.revoke, a.json);
        },
    .talk = [](const TalkArgs& a) { return kestrove::talk::cli(a.action, a.png, a.again, a.json); },
    .tracking = [](const TrackingArgs& a) { return tracker::cli(a.action, a.home, a.uid, a.json); },
    .agents =
        [](const AgentsArgs& a) {
          // Also gets the protection reader, so the agents command can ask which apps are
          // protected through the same code as `protect_list`.
          return kestrove::agents::cli(a.action, a.value, a.name, a.json, read_protection);
        },
    .insights =
        [](const InsightsArgs& a) {
          // The braces fill the subsystem's own options record in the order of its members; a
          // field added there in the middle shifts the values after it.
          return kestrove::insights::cli({a.action, a.value, a.days, a.minutes, a.agent, a.json});
        },
    .activity =
        [](const ActivityArgs& a) {
          return kestrove::activity::cli(a.action, a.value, a.kind, a.json);
        },
    .tunnel = [](const TunnelArgs& a) { return kestrove::tunnel::cli(a.action, a.json); },
    .recorder_run = [] { return kestrove::recorder::run_cli(); },
    .recorder =
        [](const RecorderArgs& a) { return kestrove::recorder::cli(a.action, a.folder, a.json); },
    .undo =
        [](const UndoArgs& a) {
          // May be empty when no home folder is known. The undo then still runs, with an empty
          // list of watched folders instead of the recorder's.
          auto home = kestrove::undo::home_dir();
          // The id is dereferenced without a check, so this entry may be called only when one was
          // given; `undo_list` is the entry that does not need an id.
          return kestrove::undo::undo_cli(
              *a.id, a.dry_run, a.json, std::cout, std::cerr,
              home ? kestrove::recorder::watched_now(*home) : std::vector<std::string>{});
        },
    .undo_list =
        [](const UndoArgs& a) { return kestrove::undo::list_cli(a.json, a.session, a.limit); },
    .update =
        [](const UpdateArgs& a) {
          // The member is called `auto_` because `auto` is a keyword; it is the first value of the
          // record, before `install`.
          return kestrove::update::run({a.auto_, a.install, a.daily, a.json, a.reset_floor});
        },
    .remote_config =
        [](RemoteConfigAction action, bool json, bool daily) {
          using remote_config::Action;
          // Translates by position: action 0 becomes Off, 1 On, 2 Refresh and 3 Show. The array
          // must keep the order of RemoteConfigAction and grow with it, since a value past 3 would
          // read beyond its end.
          constexpr Action kActions[] = {Action::Off, Action::On, Action::Refresh, Action::Show};
          return remote_config::run(kActions[static_cast<int>(action)], json, daily);
        },
    .check =
        [](const CheckArgs& a) {
          // Stays empty when no agent was named, so check::run can tell that apart from a chosen
          // one; a default kind is not filled in here.
          std::optional<AgentKind> agent;
          if (a.agent) agent = to_agent_kind(*a.agent);
          return kestrove::check::run({a.shell, a.read, a.mcp, a.cwd, agent, a.json});
        },
    .hook = [](AgentKind agent, bool autonomous) { return kestrove::hook::run(agent, autonomous); },
    .cursor_hook = [](std::optional<cursor::CursorEvent> event,
                      bool autonomous) { return kestrove::cursor::run(event, autonomous); },
    .daemon = [](const DaemonArgs& a) { return daemon::start(a.foreground); },
    .approve = [](const ApproveArgs& a) { return approve::run(a.script, a.once); },
    .log_tail =
        [](const LogTailArgs& a) {
          // Each filter is translated only when given: a `Deny` option becomes Outcome::Deny,
          // while an absent one is passed on as none and not as some default outcome.
          return kestrove::log::tail(
              a.n, a.follow, a.decision ? std::optional(to_outcome(*a.decision)) : std::nullopt,
              a.agent ? std::optional(to_agent_kind(*a.agent)) : std::nullopt, a.json);
        },
    .log_verify = [] { return kestrove::log::verify(); },
    .log_export = [](const LogExportArgs& a) { return kestrove::log::export_(a.since); },
    .log_repair = [] { return kestrove::log::repair(); },
    .rules_list = [](const RulesListArgs& a) { return rules::list(a.json); },
    .rules_validate = [](const RulesValidateArgs& a) { return rules::validate(a.file, a.layer); },
    .rules_test = [](const RulesTestArgs& a) { return rules::test(a.rule, a.action, a.json); },
    .rules_docs = [] { return rules::docs(); },
    .rules_trust = [](const RulesTrustArgs& a) { return rules::trust(a.folder, a.list, a.revoke); },
    .install =
        [](const InstallArgs& a) {
          // Takes `all` between the app flags and `mcp`; the uninstall entry below has no such
          // flag, so the two argument lists do not line up.
          return install::run_install(a.claude, a.cursor, a.codex, a.all, a.mcp, a.dry_run);
        },
    .uninstall =
        [](const UninstallArgs& a) {
          return install::run_uninstall(a.claude, a.cursor, a.codex, a.mcp, a.dry_run);
        },
    .connect =
        [](const ConnectArgs& a) {
          // Consent, disconnecting and the status query go through this one call, which gets all
          // the flags together and does the choosing itself.
          return connect::run(a.consent, a.auto_protect, a.disconnect, a.status, a.json);
        },
    .doctor = [](const DoctorArgs& a) { return doctor::run(a.json) ? 1 : 0; },
    .mcp_proxy = mcp_proxy::run,
    .run =
        [](const RunArgs& a) {
          // An agent that was not named is passed on as none. The command to run follows as it was
          // parsed, and the last flag asks for the sandbox profile to be printed.
          return shim::run(a.agent ? std::optional(to_agent_kind(*a.agent)) : std::nullopt, a.cmd,
                           a.print_sandbox_profile);
        },
    .protect_list =
        [](const ProtectListArgs& a) { return protect::list(a.json, read_protection); },
    .protect_set = [](const std::string& id, bool on) { return protect::set(id, on); },
    .canary_ensure = [] { return canary::ensure_cli(); },
    .canary_trip = [](const CanaryTripArgs& a) { return canary::trip_cli(a.path); },
    .canary_watch = [] { return canary::watch_cli(); },
    .shim_install = [] { return shim::install_cli(); },
    .shim_uninstall = [] { return shim::uninstall_cli(); },
    .model_fetch = [] { return model::fetch(); },
    .model_import =
        [](const ModelImportArgs& a) {
          // Filled by position like the other option records: the path comes first, then the
          // licence, the checksum and the tokenizer.
          return model::import({a.path, a.license, a.sha256, a.tokenizer});
        },
    .model_info = [] { return model::info_cmd(); },
};

}  // namespace

// Refers to the one constant table, which lives as long as the program, so callers may keep the
// reference.
const Handlers& default_handlers() { return kHandlers; }

}  // namespace kestrove::cli
