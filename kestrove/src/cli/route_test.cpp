// Each dispatch row reaches its handler with the right fields, in the handler's order, and
// the entry point's own refusals stop before any handler runs.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/grammar.hpp"

namespace kestrove::cli {
namespace {

using kestrove_core::model::context::AgentKind;

// What the spies saw: one line per call, the row's name and then its fields in order.
std::vector<std::string> g_calls;
McpRunResult g_mcp_result = 7;

std::string show(bool b) { return b ? "true" : "false"; }
std::string show(const std::string& s) { return "'" + s + "'"; }
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_enum_v<T>) {
    if constexpr (std::is_same_v<T, AgentKind>)
      return "?";
    else
      return std::string(name(*v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return show(*v);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "[";
    for (const auto& w : *v) out += (out.size() > 1 ? "," : "") + show(w);
    return out + "]";
  } else {
    return std::to_string(*v);
  }
}
std::string show(const std::vector<std::string>& v) { return show(std::optional(v)); }
std::string show(std::uint64_t v) { return std::to_string(v); }

template <class... T>
int record(const char* row, const T&... fields) {
  std::string line = row;
  ((line += " " + show(fields)), ...);
  g_calls.push_back(line);
  return 7;
}

Handlers spies() {
  Handlers h{};
  h.setup = [](const SetupArgs& a) { return record("setup", a.json, a.no_start); };
  h.dashboard = [](const DashboardArgs& a) {
    return record("dashboard", std::uint64_t{a.port}, a.open, a.link, a.revoke, a.json);
  };
  h.talk = [](const TalkArgs& a) { return record("talk", a.action, a.png, a.again, a.json); };
  h.tracking = [](const TrackingArgs& a) {
    return record("tracking", a.action, a.home, a.uid, a.json);
  };
  h.agents = [](const AgentsArgs& a) {
    return record("agents", a.action, a.value, a.name, a.json);
  };
  h.insights = [](const InsightsArgs& a) {
    return record("insights", a.action, a.value, a.days, a.minutes, a.agent, a.json);
  };
  h.activity = [](const ActivityArgs& a) {
    return record("activity", a.action, a.value, a.kind, a.json);
  };
  h.tunnel = [](const TunnelArgs& a) { return record("tunnel", a.action, a.json); };
  h.recorder_run = [] { return record("recorder_run"); };
  h.recorder = [](const RecorderArgs& a) { return record("recorder", a.action, a.folder, a.json); };
  h.undo = [](const UndoArgs& a) { return record("undo", *a.id, a.dry_run, a.json); };
  h.undo_list = [](const UndoArgs& a) { return record("undo_list", a.json, a.session, a.limit); };
  h.update = [](const UpdateArgs& a) {
    return record("update", a.auto_, a.install, a.daily, a.json);
  };
  h.remote_config = [](RemoteConfigAction action, bool json, bool daily) {
    return record("remote_config", static_cast<std::uint64_t>(action), json, daily);
  };
  h.check = [](const CheckArgs& a) {
    return record("check", a.shell, a.read, a.mcp, a.cwd, a.agent, a.json);
  };
  h.hook = [](AgentKind agent, bool autonomous) {
    return record("hook",
                  std::string(agent == AgentKind::Claude  ? "claude"
                              : agent == AgentKind::Codex ? "codex"
                                                          : "other"),
                  autonomous);
  };
  h.cursor_hook = [](std::optional<cursor::CursorEvent> event, bool autonomous) {
    return record("cursor_hook", event, autonomous);
  };
  h.daemon = [](const DaemonArgs& a) { return record("daemon", a.foreground); };
  h.approve = [](const ApproveArgs& a) { return record("approve", a.script, a.once); };
  h.log_tail = [](const LogTailArgs& a) {
    return record("log_tail", a.n, a.follow, a.decision, a.agent);
  };
  h.log_verify = [] { return record("log_verify"); };
  h.log_export = [](const LogExportArgs& a) { return record("log_export", a.since); };
  h.log_repair = [] { return record("log_repair"); };
  h.rules_list = [](const RulesListArgs& a) { return record("rules_list", a.json); };
  h.rules_validate = [](const RulesValidateArgs& a) {
    return record("rules_validate", a.file, a.layer);
  };
  h.rules_test = [](const RulesTestArgs& a) {
    return record("rules_test", a.rule, a.action, a.json);
  };
  h.rules_docs = [] { return record("rules_docs"); };
  h.rules_trust = [](const RulesTrustArgs& a) {
    return record("rules_trust", a.folder, a.list, a.revoke);
  };
  h.install = [](const InstallArgs& a) {
    return record("install", a.claude, a.cursor, a.codex, a.all, a.mcp, a.dry_run);
  };
  h.uninstall = [](const UninstallArgs& a) {
    return record("uninstall", a.claude, a.cursor, a.codex, a.mcp, a.dry_run);
  };
  h.connect = [](const ConnectArgs& a) {
    return record("connect", a.consent, a.auto_protect, a.disconnect, a.status, a.json);
  };
  h.doctor = [](const DoctorArgs& a) { return record("doctor", a.json); };
  h.mcp_proxy = [](const McpProxyConfig& c) -> McpRunResult {
    record("mcp_proxy", c.name, c.command, c.redact_results);
    return g_mcp_result;
  };
  h.run = [](const RunArgs& a) { return record("run", a.agent, a.cmd, a.print_sandbox_profile); };
  h.protect_list = [](const ProtectListArgs& a) { return record("protect_list", a.json); };
  h.protect_set = [](const std::string& id, bool on) { return record("protect_set", id, on); };
  h.canary_ensure = [] { return record("canary_ensure"); };
  h.canary_trip = [](const CanaryTripArgs& a) { return record("canary_trip", a.path); };
  h.canary_watch = [] { return record("canary_watch"); };
  h.shim_install = [] { return record("shim_install"); };
  h.shim_uninstall = [] { return record("shim_uninstall"); };
  h.model_fetch = [] { return record("model_fetch"); };
  h.model_import = [](const ModelImportArgs& a) {
    return record("model_import", a.path, a.license, a.sha256, a.tokenizer);
  };
  h.model_info = [] { return record("model_info"); };
  return h;
}

struct Row {
  const char* name;
  std::vector<std::string> words;
  const char* call;  // the one spy call expected, or nullptr for a refusal
  int status;
  const char* err = "";  // the entry point's message, for a refusal
};

class RouteTest : public testing::TestWithParam<Row> {};

TEST_P(RouteTest, ReachesHandlerWithFields) {
  const Row& row = GetParam();
  std::vector<std::string> args = {"kestrove"};
  args.insert(args.end(), row.words.begin(), row.words.end());
  ParseResult parsed = parse_command_line(args);
  ASSERT_TRUE(parsed && *parsed) << (parsed ? "no command" : parsed.error().text);

  g_calls.clear();
  std::ostringstream err;
  const int status = dispatch(**parsed, spies(), err);
  EXPECT_EQ(status, row.status);
  EXPECT_EQ(err.str(), row.err);
  if (row.call) {
    EXPECT_EQ(g_calls, std::vector<std::string>{row.call});
  } else {
    EXPECT_TRUE(g_calls.empty()) << g_calls.front();
  }
}

// Failures and test lists show the case by its name, not as raw bytes.
void PrintTo(const Row& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Dispatch, RouteTest,
    testing::Values(
        Row{"setup", {"setup", "--no-start"}, "setup false true", 7},
        Row{"dashboard",
            {"dashboard", "--revoke", "--port", "9"},
            "dashboard 9 false false true false",
            7},
        Row{"talk",
            {"talk", "pair", "--png", "q.png", "--json"},
            "talk 'pair' 'q.png' false true",
            7},
        Row{"tracking",
            {"tracking", "run", "--uid", "501", "--home", "/h"},
            "tracking 'run' '/h' 501 false",
            7},
        Row{"agents",
            {"agents", "watch", "id", "--name", "N", "--json"},
            "agents 'watch' 'id' 'N' true",
            7},
        Row{"insights",
            {"insights", "rewind", "v", "--days", "2", "--minutes", "3", "--agent", "a"},
            "insights 'rewind' 'v' 2 3 'a' false",
            7},
        Row{"activity",
            {"activity", "alert", "x", "--kind", "command"},
            "activity 'alert' 'x' 'command' false",
            7},
        Row{"tunnel", {"tunnel", "--json"}, "tunnel 'status' true", 7},
        Row{"recorder_run_ignores_rest", {"recorder", "run", "/w", "--json"}, "recorder_run", 7},
        Row{"recorder_run_is_exact", {"recorder", "RUN"}, "recorder 'RUN' none false", 7},
        Row{"recorder", {"recorder", "add", "/w"}, "recorder 'add' '/w' false", 7},
        Row{"undo_with_id",
            {"undo", "a1", "--limit", "3", "--session", "s", "--dry-run"},
            "undo 'a1' true false",
            7},
        Row{"undo_list", {"undo", "--session", "s", "--json"}, "undo_list true 's' 30", 7},
        Row{"update", {"update", "--install", "--auto", "off"}, "update 'off' true false false", 7},
        Row{"remote_config_default_refresh", {"remote-config"}, "remote_config 2 false false", 7},
        Row{"remote_config_off",
            {"remote-config", "off", "--json", "--daily"},
            "remote_config 0 true true",
            7},
        Row{"remote_config_on", {"remote-config", "on"}, "remote_config 1 false false", 7},
        Row{"remote_config_show", {"remote-config", "show"}, "remote_config 3 false false", 7},
        Row{"remote_config_unknown_case",
            {"remote-config", "Show"},
            nullptr,
            2,
            "error: unknown action `Show` (use refresh, show, on or off)\n"},
        Row{"check",
            {"check", "--mcp", "s", "t", "{}", "--cwd", "/c", "--agent", "mcp"},
            "check none none ['s','t','{}'] '/c' mcp false",
            7},
        Row{"hook_claude", {"hook", "claude"}, "hook 'claude' false", 7},
        Row{"hook_codex", {"hook", "codex", "--autonomous"}, "hook 'codex' true", 7},
        Row{"hook_cursor",
            {"hook", "cursor", "--event", "beforeReadFile"},
            "cursor_hook beforeReadFile false",
            7},
        Row{"hook_cursor_no_event", {"hook", "cursor", "--autonomous"}, "cursor_hook none true", 7},
        Row{"hook_unknown_agent",
            {"hook", "gemini"},
            nullptr,
            2,
            "error: unsupported hook agent `gemini`\n"},
        Row{"hook_agent_case",
            {"hook", "Claude"},
            nullptr,
            2,
            "error: unsupported hook agent `Claude`\n"},
        Row{"hook_event_not_cursor",
            {"hook", "claude", "--event", "beforeReadFile"},
            nullptr,
            2,
            "error: --event is only valid for Cursor hooks\n"},
        Row{"hook_event_before_agent_check",
            {"hook", "gemini", "--event", "beforeReadFile"},
            nullptr,
            2,
            "error: --event is only valid for Cursor hooks\n"},
        Row{"daemon", {"daemon", "--foreground"}, "daemon true", 7},
        Row{"approve", {"approve", "--once", "--script", "a,d"}, "approve 'a,d' true", 7},
        Row{"log_tail",
            {"log", "tail", "-n", "5", "--agent", "shim", "--decision", "ask"},
            "log_tail 5 false ask shim",
            7},
        Row{"log_verify", {"log", "verify"}, "log_verify", 7},
        Row{"log_export", {"log", "export", "--since", "2026-01-01"}, "log_export '2026-01-01'", 7},
        Row{"log_repair", {"log", "repair"}, "log_repair", 7},
        Row{"rules_list", {"rules", "list"}, "rules_list false", 7},
        Row{"rules_validate",
            {"rules", "validate", "p.yaml", "--as", "embedded"},
            "rules_validate 'p.yaml' embedded",
            7},
        Row{"rules_test",
            {"rules", "test", "r", "git push", "--json"},
            "rules_test 'r' 'git push' true",
            7},
        Row{"rules_docs", {"rules", "docs"}, "rules_docs", 7},
        Row{"rules_trust", {"rules", "trust", "p", "--revoke"}, "rules_trust 'p' false true", 7},
        Row{"install",
            {"install", "--codex", "--mcp", "--dry-run"},
            "install false false true false true true",
            7},
        Row{"uninstall",
            {"uninstall", "--claude", "--cursor"},
            "uninstall true true false false false",
            7},
        Row{"connect",
            {"connect", "--disconnect", "cursor", "--status"},
            "connect false none 'cursor' true false",
            7},
        Row{"doctor", {"doctor"}, "doctor false", 7},
        Row{"mcp_proxy_redacts_by_default",
            {"mcp-proxy", "--name", "f", "--", "node", "s.js"},
            "mcp_proxy 'f' ['node','s.js'] true",
            7},
        Row{"mcp_proxy_redact_flag_is_default",
            {"mcp-proxy", "--redact-results", "--name", "f", "--", "node"},
            "mcp_proxy 'f' ['node'] true",
            7},
        Row{"mcp_proxy_no_redact",
            {"mcp-proxy", "--no-redact-results", "--name", "f", "--", "n"},
            "mcp_proxy 'f' ['n'] false",
            7},
        Row{"run",
            {"run", "--agent", "claude", "claude", "-p", "hi"},
            "run claude ['claude','-p','hi'] false",
            7},
        Row{"protect_list", {"protect", "list", "--json"}, "protect_list true", 7},
        Row{"protect_set_on", {"protect", "set", "cursor", "--on"}, "protect_set 'cursor' true", 7},
        Row{"protect_set_off",
            {"protect", "set", "cursor", "--off"},
            "protect_set 'cursor' false",
            7},
        Row{"protect_set_no_switch",
            {"protect", "set", "cursor"},
            nullptr,
            2,
            "error: specify --on or --off\n"},
        Row{"canary_ensure", {"canary", "ensure"}, "canary_ensure", 7},
        Row{"canary_trip", {"canary", "trip", "/p"}, "canary_trip '/p'", 7},
        Row{"canary_watch", {"canary", "watch"}, "canary_watch", 7},
        Row{"shim_install", {"shim", "install"}, "shim_install", 7},
        Row{"shim_uninstall", {"shim", "uninstall"}, "shim_uninstall", 7},
        Row{"model_fetch", {"model", "fetch"}, "model_fetch", 7},
        Row{"model_import",
            {"model", "import", "m.onnx", "--tokenizer", "t.json"},
            "model_import 'm.onnx' none none 't.json'",
            7},
        Row{"model_info", {"model", "info"}, "model_info", 7}),
    [](const auto& info) { return std::string(info.param.name); });

// The proxy's status becomes the process status when it fits a byte; anything else is 1.
TEST(Dispatch, McpProxyStatusAndError) {
  const std::vector<std::string> args = {"kestrove", "mcp-proxy", "--name", "f", "--", "n"};
  ParseResult parsed = parse_command_line(args);
  ASSERT_TRUE(parsed && *parsed);
  const std::vector<std::pair<std::int64_t, int>> cases = {
      {0, 0}, {3, 3}, {255, 255}, {256, 1}, {-1, 1}, {-255, 1}, {1 << 20, 1}};
  for (const auto& [server, process] : cases) {
    g_mcp_result = server;
    std::ostringstream err;
    EXPECT_EQ(dispatch(**parsed, spies(), err), process) << server;
    EXPECT_EQ(err.str(), "");
  }
  g_mcp_result = tl::unexpected(std::string("cannot start server `n`: not found"));
  std::ostringstream err;
  EXPECT_EQ(dispatch(**parsed, spies(), err), 1);
  EXPECT_EQ(err.str(), "error: cannot start server `n`: not found\n");
  g_mcp_result = 7;
}

}  // namespace
}  // namespace kestrove::cli
