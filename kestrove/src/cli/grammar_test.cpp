/*
 * Feeds lists of words to the command-line parser inside the test process and checks what comes
 * back: a filled record, no command, or a stop with its status and text. Two tables drive
 * parameterised suites, one for lines that parse and one for lines that stop; the edges of a
 * number range are split between them, such as port 65535 in the first and 65536 in the second.
 * The later tests fetch help pages and search them for wanted and unwanted pieces, one of them by
 * walking from the top page down to the sub-commands. That walk sets a process-wide environment
 * variable and must clear it again before other tests run. The decimal readers are also called
 * directly, without a command line around them.
 */
#include "cli/grammar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/numbers.hpp"

namespace kestrove::cli {
namespace {

// Callers give only the words after the program path. The list is taken by value, so the path can
// be put in front without touching the caller's copy.
ParseResult parse(std::vector<std::string> words) {
  // The parser treats the first entry as the program path, so without this line the command itself
  // would be taken for it. The file name of the path also ends up in the usage text: rows that
  // look for "Usage: kestrove setup" depend on this value.
  words.insert(words.begin(), "/usr/local/bin/kestrove");
  // The parser sees `words` through a view, and `words` is gone once this function returns.
  // Callers read the result after that, so records and stop texts must own their strings and not
  // point into the arguments.
  return parse_command_line(words);
}

// The record a command line parses to; fails the test on a stop.
Commands parsed(std::vector<std::string> words) {
  ParseResult r = parse(words);
  // The result has two layers: stopped or not, then command or none. The outer one has to be
  // tested first, because error() may be read only on a stop and the inner optional only without
  // one.
  if (!r) {
    ADD_FAILURE() << "stopped with " << r.error().status << ": " << r.error().text;
    // ADD_FAILURE records the failure and carries on, and the fatal ASSERT macros cannot be used
    // in a function that returns a value, so some record has to be returned. It cannot make the
    // test pass, even where the row expects an equal SetupArgs: the failure is already counted.
    return SetupArgs{};
  }
  // `*r` is the inner optional, empty for the bare program. Taking `**r` from an empty one would
  // be undefined behaviour.
  if (!*r) {
    ADD_FAILURE() << "no command";
    return SetupArgs{};
  }
  // The first star opens the expected, the second the optional. `r` is local and not used again,
  // so the record can be moved out instead of copied.
  return std::move(**r);
}

// One row of the parsing table: the words after the program path and the complete record they must
// give.
struct RecordCase {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique within the suite
  // and made of ASCII letters, digits and underscores.
  const char* name;
  std::vector<std::string> words;
  // Holds defaults as well as given values: fields left out of the initialiser keep the record's
  // own defaults, and those are compared too.
  Commands expected;
};

// Has no state of its own; it only ties the row type to the test body and the table below. A row
// runs as, for example, Grammar/RecordTest.ParsesToRecord/setup_flags, which can be used as a
// filter.
class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, ParsesToRecord) {
  const RecordCase& c = GetParam();
  // Compares the record as a whole, so an option that leaks into a field the line never mentioned
  // fails the row as surely as a wrong value does.
  EXPECT_EQ(parsed(c.words), c.expected);
}

// Equals 18446744073709551615, the digits that the `undo_limit_max` row passes as text. One more
// is the `limit_overflow` row of the stop table.
const std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Failures and test lists show the case by its name, not as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Some records are filled by position, as in ConnectArgs{true, std::nullopt, std::nullopt, true,
// true}; reordering fields of the same type would still compile but change what such a row
// expects. Word splitting is pinned here too. For `run`, options count only before the command:
// `run claude --agent codex` keeps all three words as the command and leaves the agent unset. For
// `mcp-proxy`, the first `--` is dropped and a later one stays among the server's words. Each
// `--mcp` takes three values, so giving it twice yields one list of six.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RecordTest,
    testing::Values(
        RecordCase{"setup_flags", {"setup", "--no-start", "--json"}, SetupArgs{true, true}},
        RecordCase{"dashboard_defaults", {"dashboard"}, DashboardArgs{}},
        RecordCase{
            "dashboard_plus_port", {"dashboard", "--port", "+80"}, DashboardArgs{.port = 80}},
        RecordCase{"dashboard_port_zero", {"dashboard", "--port", "0"}, DashboardArgs{.port = 0}},
        RecordCase{"dashboard_port_max",
                   {"dashboard", "--port=65535", "--link"},
                   DashboardArgs{.port = 65535, .link = true}},
        RecordCase{"talk_default", {"talk"}, TalkArgs{}},
        RecordCase{"talk_pair",
                   {"talk", "pair", "--again", "--png", "qr.png"},
                   TalkArgs{"pair", "qr.png", true, false}},
        RecordCase{"talk_internal_word", {"talk", "handle"}, TalkArgs{.action = "handle"}},
        RecordCase{"tracking_hidden",
                   {"tracking", "run", "--home", "/Users/a", "--uid", "501"},
                   TrackingArgs{"run", "/Users/a", 501u, false}},
        RecordCase{"tracking_uid_max",
                   {"tracking", "--uid", "4294967295"},
                   TrackingArgs{.uid = 4294967295u}},
        RecordCase{"agents_default", {"agents"}, AgentsArgs{}},
        RecordCase{"agents_watch",
                   {"agents", "watch", "com.x", "--name", "X App"},
                   AgentsArgs{"watch", "com.x", "X App", false}},
        RecordCase{"insights_default", {"insights"}, InsightsArgs{}},
        RecordCase{"insights_summary",
                   {"insights", "summary", "on"},
                   InsightsArgs{.action = "summary", .value = "on"}},
        RecordCase{"insights_rewind",
                   {"insights", "rewind", "--minutes", "30", "--agent", "cursor", "--days", "5"},
                   InsightsArgs{"rewind", std::nullopt, 5, 30, "cursor", false}},
        RecordCase{"insights_days_max",
                   {"insights", "--days", "4294967295"},
                   InsightsArgs{.days = 4294967295}},
        RecordCase{"activity_list", {"activity", "list"}, ActivityArgs{.action = "list"}},
        RecordCase{"activity_alert_command",
                   {"activity", "alert", "rm -rf ~/x", "--kind", "command"},
                   ActivityArgs{"alert", "rm -rf ~/x", "command", false}},
        RecordCase{"activity_clear_json",
                   {"activity", "clear", "--json"},
                   ActivityArgs{.action = "clear", .json = true}},
        RecordCase{"activity_empty_text", {"activity", ""}, ActivityArgs{.action = ""}},
        RecordCase{"tunnel_default", {"tunnel"}, TunnelArgs{}},
        RecordCase{"recorder_default", {"recorder"}, RecorderArgs{}},
        RecordCase{"recorder_add", {"recorder", "add", "/tmp/w"}, RecorderArgs{"add", "/tmp/w"}},
        RecordCase{"recorder_non_utf8_folder",
                   {"recorder", "add", "/tmp/\xff"},
                   RecorderArgs{"add", "/tmp/\xff"}},
        RecordCase{"undo_default", {"undo"}, UndoArgs{}},
        RecordCase{
            "undo_id", {"undo", "a1b2", "--dry-run"}, UndoArgs{.id = "a1b2", .dry_run = true}},
        RecordCase{"undo_plus_limit", {"undo", "--limit", "+5"}, UndoArgs{.limit = 5}},
        RecordCase{"undo_limit_zero", {"undo", "--limit", "0"}, UndoArgs{.limit = 0}},
        RecordCase{"undo_limit_max",
                   {"undo", "--limit", "18446744073709551615"},
                   UndoArgs{.limit = kMaxU64}},
        RecordCase{"update_default", {"update"}, UpdateArgs{}},
        RecordCase{"update_auto", {"update", "--auto", "on"}, UpdateArgs{.auto_ = "on"}},
        RecordCase{"update_hidden_daily", {"update", "--daily"}, UpdateArgs{.daily = true}},
        RecordCase{"remote_config_default", {"remote-config"}, RemoteConfigArgs{}},
        RecordCase{
            "remote_config_daily", {"remote-config", "--daily"}, RemoteConfigArgs{.daily = true}},
        RecordCase{"remote_config_show",
                   {"remote-config", "show", "--json"},
                   RemoteConfigArgs{"show", true, false}},
        RecordCase{"check_mcp",
                   {"check", "--mcp", "files", "read_file", "{}"},
                   CheckArgs{.mcp = std::vector<std::string>{"files", "read_file", "{}"}}},
        RecordCase{"check_mcp_twice",
                   {"check", "--mcp", "a", "b", "c", "--mcp", "d", "e", "f"},
                   CheckArgs{.mcp = std::vector<std::string>{"a", "b", "c", "d", "e", "f"}}},
        RecordCase{"check_bare", {"check"}, CheckArgs{}},
        RecordCase{"check_shell_and_read",
                   {"check", "--shell", "ls", "--read", "README.md"},
                   CheckArgs{.shell = "ls", .read = "README.md"}},
        RecordCase{"check_all",
                   {"check", "--shell", "ls", "--cwd", "/w", "--agent", "codex", "--json"},
                   CheckArgs{"ls", std::nullopt, std::nullopt, "/w", AgentArg::Codex, true}},
        RecordCase{"hook_any_word", {"hook", "gemini"}, HookArgs{.agent = "gemini"}},
        RecordCase{"hook_cursor_event",
                   {"hook", "cursor", "--event", "beforeReadFile", "--autonomous"},
                   HookArgs{"cursor", cursor::CursorEvent::BeforeReadFile, true}},
        RecordCase{"daemon_default", {"daemon"}, DaemonArgs{}},
        RecordCase{"daemon_foreground", {"daemon", "--foreground"}, DaemonArgs{true}},
        RecordCase{
            "approve", {"approve", "--script", "a,s,A,d", "--once"}, ApproveArgs{"a,s,A,d", true}},
        RecordCase{"log_tail_default", {"log", "tail"}, LogCommands{LogTailArgs{}}},
        RecordCase{
            "log_tail_all",
            {"log", "tail", "-n", "5", "--follow", "--decision", "deny", "--agent", "claude"},
            LogCommands{LogTailArgs{5, true, DecisionArg::Deny, AgentArg::Claude}}},
        RecordCase{"log_tail_attached_n", {"log", "tail", "-n5"}, LogCommands{LogTailArgs{.n = 5}}},
        RecordCase{"log_tail_n_zero", {"log", "tail", "-n", "0"}, LogCommands{LogTailArgs{.n = 0}}},
        RecordCase{"log_verify", {"log", "verify"}, LogCommands{LogVerifyArgs{}}},
        RecordCase{"log_repair", {"log", "repair"}, LogCommands{LogRepairArgs{}}},
        RecordCase{
            "log_export", {"log", "export", "--since", "week"}, LogCommands{LogExportArgs{"week"}}},
        RecordCase{"rules_list", {"rules", "list", "--json"}, RulesCommands{RulesListArgs{true}}},
        RecordCase{"rules_validate_no_layer",
                   {"rules", "validate", "policy.yaml"},
                   RulesCommands{RulesValidateArgs{"policy.yaml", std::nullopt}}},
        RecordCase{"rules_validate_user",
                   {"rules", "validate", "policy.yaml", "--as", "user"},
                   RulesCommands{RulesValidateArgs{"policy.yaml", rules::LayerArg::User}}},
        RecordCase{"rules_test",
                   {"rules", "test", "files", "ls"},
                   RulesCommands{RulesTestArgs{"files", "ls", false}}},
        RecordCase{"rules_docs", {"rules", "docs"}, RulesCommands{RulesDocsArgs{}}},
        RecordCase{"install_bare", {"install"}, InstallArgs{}},
        RecordCase{"install_dry_run",
                   {"install", "--dry-run", "--all"},
                   InstallArgs{.all = true, .dry_run = true}},
        RecordCase{"uninstall_dry_run",
                   {"uninstall", "--dry-run", "--codex"},
                   UninstallArgs{.codex = true, .dry_run = true}},
        RecordCase{"connect_any_text",
                   {"connect", "--auto-protect", "maybe"},
                   ConnectArgs{.auto_protect = "maybe"}},
        RecordCase{"connect_flags",
                   {"connect", "--consent", "--status", "--json"},
                   ConnectArgs{true, std::nullopt, std::nullopt, true, true}},
        RecordCase{"doctor", {"doctor", "--json"}, DoctorArgs{true}},
        RecordCase{"mcp_proxy",
                   {"mcp-proxy", "--name", "files", "--", "node", "server.js", "--stdio"},
                   McpProxyArgs{"files", false, false, {"node", "server.js", "--stdio"}}},
        RecordCase{"mcp_proxy_options_any_order",
                   {"mcp-proxy", "--no-redact-results", "--name", "files", "--", "node"},
                   McpProxyArgs{"files", false, true, {"node"}}},
        RecordCase{"mcp_proxy_server_words_kept",
                   {"mcp-proxy", "--name", "files", "--", "python", "-m", "server", "--name",
                    "other", "--", "x"},
                   McpProxyArgs{"files",
                                false,
                                false,
                                {"python", "-m", "server", "--name", "other", "--", "x"}}},
        RecordCase{"run_bare", {"run"}, RunArgs{}},
        RecordCase{"run_named_cli",
                   {"run", "claude", "--resume"},
                   RunArgs{std::nullopt, {"claude", "--resume"}, false}},
        RecordCase{"run_after_separator",
                   {"run", "--agent", "codex", "--", "codex", "--full-auto"},
                   RunArgs{AgentArg::Codex, {"codex", "--full-auto"}, false}},
        RecordCase{"run_options_after_cmd_are_words",
                   {"run", "claude", "--agent", "codex"},
                   RunArgs{std::nullopt, {"claude", "--agent", "codex"}, false}},
        RecordCase{"run_profile_only",
                   {"run", "--print-sandbox-profile"},
                   RunArgs{.print_sandbox_profile = true}},
        RecordCase{
            "protect_list", {"protect", "list", "--json"}, ProtectCommands{ProtectListArgs{true}}},
        RecordCase{"protect_set_no_switch",
                   {"protect", "set", "cursor"},
                   ProtectCommands{ProtectSetArgs{"cursor", false, false}}},
        RecordCase{"protect_set_off",
                   {"protect", "set", "cursor", "--off"},
                   ProtectCommands{ProtectSetArgs{"cursor", false, true}}},
        RecordCase{"canary_ensure", {"canary", "ensure"}, CanaryCommands{CanaryEnsureArgs{}}},
        RecordCase{
            "canary_trip", {"canary", "trip", "/tmp/c"}, CanaryCommands{CanaryTripArgs{"/tmp/c"}}},
        RecordCase{"canary_watch", {"canary", "watch"}, CanaryCommands{CanaryWatchArgs{}}},
        RecordCase{"shim_install", {"shim", "install"}, ShimCommands{ShimInstallArgs{}}},
        RecordCase{"shim_uninstall", {"shim", "uninstall"}, ShimCommands{ShimUninstallArgs{}}},
        RecordCase{"model_fetch", {"model", "fetch"}, ModelCommands{ModelFetchArgs{}}},
        RecordCase{"model_import_positional_last",
                   {"model", "import", "--sha256", "abc", "--license", "LICENSE", "models/dir"},
                   ModelCommands{ModelImportArgs{"models/dir", "LICENSE", "abc", std::nullopt}}},
        RecordCase{"model_info", {"model", "info"}, ModelCommands{ModelInfoArgs{}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the stopping table. Help and version count as stops as well, so a row with status 0
// describes a line that worked.
struct StopCase {
  const char* name;
  // The words after the program path, as in the other table; `parse` adds the path.
  std::vector<std::string> words;
  // Tells a requested text from a refusal. `help log` and a lone `log` show the same page, and
  // only this number separates them.
  int status;
  const char* contains;  // a piece of the text that must be shown
};

// Kept apart from RecordTest because its rows need a different type and a different check; a
// parameterised suite has one row type.
class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, EndsInParser) {
  const StopCase& c = GetParam();
  ParseResult r = parse(c.words);
  // Has to be fatal: the lines below read error(), which is undefined when the parse gave a value.
  ASSERT_FALSE(r) << "parsed although it should stop";
  // Not fatal, so a row with the wrong status still has its text checked, and the whole text is
  // printed to show what the parser said instead.
  EXPECT_EQ(r.error().status, c.status) << r.error().text;
  // Looks for a piece anywhere in the text and not for the full message, so wording around it may
  // change freely. For refusals the piece is usually the offending word, the option or the missing
  // value's name.
  EXPECT_NE(r.error().text.find(c.contains), std::string::npos) << r.error().text;
}

// Failures and test lists show the case by its name, not as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Rows here mark the far side of limits that the record table accepts: uid 4294967295 parses and
// 4294967296 stops. A minus sign is refused for unsigned values even in `-0`. Bytes that are not
// UTF-8 stop the parse in a shell command or a wrapped command, while the record table keeps them
// in a recorder folder. Likewise an empty path is refused for `canary trip`, though an empty
// `activity` action parses. Conflicting switches are given in both orders, so the check must not
// depend on which comes first.
INSTANTIATE_TEST_SUITE_P(
    Grammar, StopTest,
    testing::Values(
        // Help and version.
        StopCase{"version", {"--version"}, 0, "kestrove 0.1.0"},
        StopCase{"version_short", {"-V"}, 0, "kestrove 0.1.0"},
        StopCase{"help", {"--help"}, 0, "Local security gateway for AI coding agents"},
        StopCase{"help_lists_last_command", {"-h"}, 0, "Manage ML models"},
        StopCase{"help_command", {"help", "log"}, 0, "Show recent log entries"},
        StopCase{"help_nested", {"help", "log", "tail"}, 0, "Number of entries"},
        StopCase{"group_help_command", {"rules", "help", "test"}, 0, "Rule ID"},
        StopCase{"bare_help_command", {"help"}, 0, "Manage audit log"},
        StopCase{"help_before_missing_required",
                 {"log", "export", "--help"},
                 0,
                 "Export entries since timestamp"},
        StopCase{"help_usage_uses_program_name", {"setup", "-h"}, 0, "Usage: kestrove setup"},
        // A command takes no --version; unknown words and options are refused.
        StopCase{"command_version", {"setup", "--version"}, 2, "--version"},
        StopCase{"unknown_command", {"frobnicate"}, 2, "frobnicate"},
        StopCase{"help_unknown_command", {"help", "frobnicate"}, 2, "frobnicate"},
        StopCase{"option_of_other_command", {"setup", "--port", "1"}, 2, "--port"},
        StopCase{"flag_with_value", {"setup", "--json=yes"}, 2, "json"},
        StopCase{"flag_twice", {"doctor", "--json", "--json"}, 2, "--json"},
        // Groups need a sub-command: their help is the error.
        StopCase{"log_alone", {"log"}, 2, "Show recent log entries"},
        StopCase{"rules_alone", {"rules"}, 2, "Generate rules documentation"},
        StopCase{"protect_alone", {"protect"}, 2, "Protect one AI app, or stop protecting it"},
        StopCase{"canary_alone", {"canary"}, 2, "Record a detection-only trip"},
        StopCase{"shim_alone", {"shim"}, 2, "Remove PATH shims"},
        StopCase{"model_alone", {"model"}, 2, "Show installed model licence"},
        StopCase{"unknown_subcommand", {"log", "rotate"}, 2, "rotate"},
        StopCase{"surplus_positional_of_leaf", {"log", "verify", "README.md"}, 2, "README.md"},
        StopCase{"shim_install_extra", {"shim", "install", "now"}, 2, "now"},
        // Numbers.
        StopCase{"port_negative", {"dashboard", "--port", "-1"}, 2, "--port"},
        StopCase{"port_too_big", {"dashboard", "--port", "65536"}, 2, "65535"},
        StopCase{"port_not_number", {"dashboard", "--port", "http"}, 2, "http"},
        StopCase{"port_empty", {"dashboard", "--port", ""}, 2, "--port"},
        StopCase{"uid_too_big", {"tracking", "run", "--uid", "4294967296"}, 2, "--uid"},
        StopCase{"uid_negative", {"tracking", "run", "--uid", "-1"}, 2, "--uid"},
        StopCase{"days_overflow", {"insights", "--days", "9223372036854775808"}, 2, "--days"},
        StopCase{"days_negative", {"insights", "--days", "-3"}, 2, "--days"},
        StopCase{"minutes_negative", {"insights", "rewind", "--minutes", "-1"}, 2, "--minutes"},
        StopCase{"limit_negative", {"undo", "--limit", "-5"}, 2, "--limit"},
        StopCase{"limit_trailing_letters", {"undo", "--limit", "5x"}, 2, "5x"},
        StopCase{"limit_fraction", {"undo", "--limit", "2.5"}, 2, "2.5"},
        StopCase{"limit_overflow", {"undo", "--limit", "18446744073709551616"}, 2, "--limit"},
        StopCase{"limit_minus_zero", {"undo", "--limit", "-0"}, 2, "--limit"},
        StopCase{"n_negative", {"log", "tail", "-n", "-1"}, 2, "-n"},
        StopCase{"long_n", {"log", "tail", "--n", "5"}, 2, "--n"},
        // Enumerations match exactly.
        StopCase{"decision_case",
                 {"log", "tail", "--decision", "Deny"},
                 2,
                 "[possible values: allow, ask, deny]"},
        StopCase{"decision_unknown", {"log", "tail", "--decision", "maybe"}, 2, "maybe"},
        StopCase{"check_agent_case",
                 {"check", "--shell", "ls", "--agent", "Claude"},
                 2,
                 "claude, cursor, codex, mcp, shim"},
        StopCase{"check_agent_unknown", {"check", "--shell", "ls", "--agent", "robot"}, 2, "robot"},
        StopCase{"hook_event_unknown", {"hook", "cursor", "--event", "stop"}, 2, "stop"},
        StopCase{"layer_unknown", {"rules", "validate", "p.yaml", "--as", "system"}, 2, "system"},
        StopCase{"run_agent_unknown", {"run", "--agent", "gemini", "gemini"}, 2, "gemini"},
        // Required values, surplus values, repeats and conflicts.
        StopCase{"activity_needs_action", {"activity"}, 2, "ACTION"},
        StopCase{"agents_third_positional", {"agents", "watch", "a", "b"}, 2, "b"},
        StopCase{"check_mcp_two_values", {"check", "--mcp", "files", "read_file"}, 2, "--mcp"},
        StopCase{"check_mcp_four_values", {"check", "--mcp", "a", "b", "c", "d"}, 2, "d"},
        StopCase{"check_shell_twice", {"check", "--shell", "ls", "--shell", "pwd"}, 2, "--shell"},
        StopCase{"check_positional", {"check", "ls"}, 2, "ls"},
        StopCase{"hook_alone", {"hook"}, 2, "AGENT"},
        StopCase{"hook_two_words", {"hook", "claude", "codex"}, 2, "codex"},
        StopCase{"approve_script_without_value", {"approve", "--script"}, 2, "--script"},
        StopCase{"update_auto_without_value", {"update", "--auto"}, 2, "--auto"},
        StopCase{"log_export_needs_since", {"log", "export"}, 2, "--since"},
        StopCase{"rules_validate_needs_file", {"rules", "validate", "--as", "user"}, 2, "FILE"},
        StopCase{"rules_test_third_word", {"rules", "test", "files", "git", "push"}, 2, "push"},
        StopCase{"uninstall_all", {"uninstall", "--all"}, 2, "--all"},
        StopCase{"connect_positional", {"connect", "claude"}, 2, "claude"},
        StopCase{"mcp_proxy_no_separator",
                 {"mcp-proxy", "--name", "files", "node", "server.js"},
                 2,
                 "node"},
        StopCase{
            "mcp_proxy_nothing_after_separator", {"mcp-proxy", "--name", "files", "--"}, 2, "cmd"},
        StopCase{"mcp_proxy_no_name", {"mcp-proxy", "--", "node"}, 2, "--name"},
        StopCase{"mcp_proxy_both_redaction_flags",
                 {"mcp-proxy", "--name", "files", "--redact-results", "--no-redact-results", "--",
                  "node"},
                 2,
                 "redact-results"},
        StopCase{"protect_set_conflict", {"protect", "set", "cursor", "--off", "--on"}, 2, "--on"},
        StopCase{"protect_set_conflict_other_order",
                 {"protect", "set", "cursor", "--on", "--off"},
                 2,
                 "--off"},
        StopCase{"protect_set_needs_id", {"protect", "set", "--on"}, 2, "ID"},
        StopCase{"canary_trip_needs_path", {"canary", "trip"}, 2, "PATH"},
        StopCase{"canary_trip_empty_path", {"canary", "trip", ""}, 2, "path"},
        StopCase{"model_import_option_without_value",
                 {"model", "import", "m", "--sha256"},
                 2,
                 "--sha256"},
        StopCase{"text_not_utf8", {"check", "--shell", "ls \xff"}, 2, "UTF-8"},
        StopCase{"run_command_not_utf8", {"run", "claude", "\xff"}, 2, "UTF-8"},
        StopCase{"mcp_command_not_utf8", {"mcp-proxy", "--name", "f", "--", "\xff"}, 2, "UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Separates the bare program from its neighbours: `help` stops with status 0 and a lone group such
// as `log` stops with status 2, but no words at all is a successful parse.
TEST(Grammar, NoCommandIsNoRecord) {
  ParseResult r = parse({});
  // Checks the outer layer, that the parse did not stop; the next line checks that the optional
  // inside is empty. Fatal, because `r->` needs a value to look into.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// Uses a nested command so that the usage line has to name the whole path, `log tail`, and not
// just the program or the group.
TEST(Grammar, ErrorsGoWithUsageAndHelpHint) {
  ParseResult r = parse({"log", "tail", "-n", "x"});
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the very start, so this means "begins
  // with". A later "error: " gives npos and fails.
  EXPECT_EQ(r.error().text.rfind("error: ", 0), 0u) << r.error().text;
  EXPECT_NE(r.error().text.find("Usage: kestrove log tail"), std::string::npos);
  EXPECT_NE(r.error().text.find("--help"), std::string::npos);
}

// Hidden means absent from help, not refused: the record table has rows in which `update --daily`
// and `remote-config --daily` parse and set their flag.
TEST(Grammar, HiddenOptionsStayOutOfHelp) {
  for (const auto& [words, hidden] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"update", "--help"}, "--daily"}, {{"remote-config", "--help"}, "--daily"}}) {
    ParseResult r = parse(words);
    ASSERT_FALSE(r);
    // Without this, a usage error that happened not to mention the option would satisfy the search
    // below.
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(r.error().text.find(hidden), std::string::npos) << r.error().text;
  }
}

// Guards against the two ways to a group's page drifting apart. One is a request and the other a
// refusal.
TEST(Grammar, HelpAndErrorShowGroupHelpAlike) {
  ParseResult help = parse({"help", "log"});
  ParseResult error = parse({"log"});
  ASSERT_FALSE(help);
  ASSERT_FALSE(error);
  // Only the texts are compared. The statuses differ on purpose, 0 for `help log` and 2 for `log`,
  // and the stop table covers them.
  EXPECT_EQ(help.error().text, error.error().text);
}

// Every command's help lists its options with their help texts.
struct HelpCase {
  // The command words without `--help`, which the loop adds. It needs at least one word, since the
  // failure message takes the first.
  std::vector<std::string> path;
  // Each piece is searched for exactly as written, so a help page that broke a line inside one
  // would fail.
  std::vector<std::string> texts;
};

// Catches an option or positional that loses its description, or whose description changes by
// accident. Wording is fixed here on purpose: edit a help text and its row together.
TEST(Grammar, EveryHelpListsItsTexts) {
  // The loop checks just what is listed, so a new command or option is covered only once its
  // pieces are added. A group page and a sub-command page are separate rows: `rules` looks for the
  // summary of `test`, and `rules test` for the texts of its own values.
  const std::vector<HelpCase> cases = {
      {{"setup"},
       {"--json", "Output as JSON", "--no-start",
        "Write the helper's service file but do not start it"}},
      {{"dashboard"},
       {"--port", "<PORT>", "8791", "Port on 127.0.0.1", "Open it in the browser",
        "Make a one-hour, end-to-end encrypted read-only link", "Revoke every share link",
        "Print the timeline as JSON and exit"}},
      {{"talk"},
       {"ACTION",
        "`status` (default), `pair`, `unpair`, `alerts-on`, `alerts-off` or "
        "`test`",
        "--png", "Where `pair` saves the QR image", "--again",
        "Pair again (replaces the current pairing)"}},
      {{"tracking"},
       {"`status` (default), `on`, `off` or `fda` (open Full Disk Access)", "--home",
        "(internal) home folder to write the activity log into", "--uid", "UID",
        "(internal) user id whose AI apps are tracked"}},
      {{"agents"},
       {"scan | list | watch <app id or command> | unwatch <id>", "VALUE", "--name",
        "Name to show for `watch`", "--json"}},
      {{"insights"},
       {"week | today | rewind | test | summary [on|off|send]", "For summary: on, off or send",
        "How many days to sum up (week)", "Rewind: how far back, in minutes (default 60)",
        "Rewind: only this app (\"Claude Code\", \"cursor\", \u2026)"}},
      {{"activity"},
       {"undo <id> | lock <file> | unlock <file> | alert <file|command> | "
        "unalert <\u2026> | block <command> | unblock <command> | list",
        "The activity id, file or command", "For alert / unalert: `path` (default) or `command`"}},
      {{"tunnel"},
       {": open share links from anywhere (Cloudflare Tunnel)",
        "`status` (default), `setup` or `remove`"}},
      {{"recorder"},
       {"`status` (default), `on`, `off`, `add <folder>`, `remove <folder>`, or "
        "`run` (foreground)",
        "Folder for `add` / `remove`"}},
      {{"undo"},
       {"Action id from the list (or the activity timeline)",
        "Show what would change, change nothing", "Only actions from this agent session",
        "How many actions to list", "30"}},
      {{"update"},
       {"Download, verify and install the update", "--auto <on|off>",
        "Turn the daily update check `on` or `off`"}},
      {{"remote-config"}, {"`refresh` (default), `show`, `on` or `off`"}},
      {{"check"},
       {"Shell command to check", "File path to check for read access", "<SERVER> <TOOL> <JSON>",
        "MCP server, tool and JSON arguments", "Working directory", "Agent name"}},
      {{"hook"},
       {"Agent type: claude, codex, cursor",
        "Cursor event (otherwise detected from the input payload)",
        "beforeShellExecution, beforeMCPExecution, beforeReadFile",
        "Mark the agent session as autonomous"}},
      {{"daemon"}, {"--foreground", "Run in foreground"}},
      {{"approve"},
       {"Scripted verdicts (`a,s,A,d`) so tests do not need a TTY", "Answer one request and exit"}},
      {{"log", "tail"},
       {"-n", "20", "Number of entries", "Follow new entries", "Filter by decision",
        "Filter by agent kind"}},
      {{"log", "export"}, {"Export entries since timestamp"}},
      {{"rules", "list"}, {"Print the merged policy as JSON"}},
      {{"rules", "validate"},
       {"Path to the policy file", "--as", "Layer to validate the file as.",
        "Validate as signed remote rules (additive only)"}},
      {{"rules"}, {"Test whether one rule matches an action."}},
      {{"rules", "test"}, {"Rule ID", "Shell command, or `read:<path>`"}},
      {{"install"},
       {"Install for Claude Code", "Install for Cursor", "Install for Codex",
        "Install for all detected agents", "Wrap MCP server configs",
        "Show a diff of MCP wrapping and write nothing"}},
      {{"uninstall"},
       {"Uninstall for Claude Code", "Unwrap MCP server configs",
        "Show a diff of MCP unwrapping and write nothing"}},
      {{"connect"},
       {"Record consent and connect every supported installed agent", "--auto-protect <on|off>",
        "Settings toggle: automatically protect new AI agents (`on` or `off`)",
        "Disconnect one agent and restore its files byte-for-byte",
        "Print consent and detection state only", "JSON report"}},
      {{"doctor"}, {"Output as JSON"}},
      {{"mcp-proxy"},
       {"Server name for logging",
        "Scan MCP tool results and redact detected secrets (the default)",
        "Relay MCP tool results without secret scanning", "Command to run"}},
      {{"run"},
       {"Agent name for logging",
        "Print the sandbox's bubblewrap arguments instead of launching, one a line",
        "Named CLI (`claude`) or a command after `--`"}},
      {{"protect", "set"}, {"ID", "--on", "--off"}},
      {{"canary", "trip"}, {"PATH"}},
      {{"model", "import"},
       {"Path to an ONNX file, or a directory containing model.onnx",
        "File that names the SPDX licence (or contains the licence text)",
        "Expected SHA-256 of the ONNX file (hex). Required when the file is "
        "not pinned",
        "Path to tokenizer.json (defaults to a sibling of the ONNX file)"}},
  };
  for (const HelpCase& c : cases) {
    // A copy, because the table is const and `--help` has to be appended.
    std::vector<std::string> words = c.path;
    words.push_back("--help");
    ParseResult r = parse(words);
    ASSERT_FALSE(r);
    // Stops the whole test, later rows included. A status other than 0 means the words in the row
    // are wrong, and searching an error text for help pieces would only bury that.
    ASSERT_EQ(r.error().status, 0);
    for (const std::string& text : c.texts) {
      // Not fatal, so one run reports all the missing pieces of a page.
      EXPECT_NE(r.error().text.find(text), std::string::npos)
          << c.path.front() << " help lacks: " << text << "\n"
          << r.error().text;
    }
  }
}

// The command words a help page lists (lines "  word  description").
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> out;
  // Matches a line break, two spaces, a lower-case word and two more spaces: "\n  log  Manage"
  // gives `log`. Options start with a dash, positionals with a capital and continuation lines with
  // deeper indent, so none of them match. Static, because building a regex is costly and this runs
  // once for each page of the walk.
  static const std::regex line(R"(\n  ([a-z][a-z-]*)  )");
  // A match takes the line break before its own line but not the one after it, so entries on
  // neighbouring lines are both found.
  for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator();
       ++it) {
    // `help` is the parser's own word and not a command with a page to check, so it must not join
    // the walk. The captured text is copied into `out`, which lets callers pass a temporary page.
    if ((*it)[1] != "help") out.push_back((*it)[1]);
  }
  return out;
}

// Every help page, the top one, each command's and each sub-command's, in the words of the
// desktop: on a freedesktop system none names the Mac; on macOS the texts are as written.
TEST(Grammar, EveryHelpPageFollowsTheDesktop) {
  // Ties the desktop setting to a scope. Two of these must not be nested: the end of the inner one
  // removes the variable for the outer one too.
  struct Desktop {
    // The last argument makes setenv replace a value already in the environment, so the result
    // does not depend on where the tests run.
    explicit Desktop(const char* name) { ::setenv("KESTROVE_DESKTOP", name, 1); }
    // Runs on an early return as well, such as a failed ASSERT below, so the setting does not
    // reach tests that run later in the same process.
    ~Desktop() { ::unsetenv("KESTROVE_DESKTOP"); }
  };
  // Returns the page for the given words; no words gives the top page. The desktop setting in
  // force at the time of the call decides the wording.
  auto help = [](std::vector<std::string> words) {
    words.push_back("--help");
    ParseResult r = parse(words);
    // Not fatal, since the lambda returns a string and ASSERT cannot be used here.
    EXPECT_FALSE(r);
    // An empty string stands for "no page", because error() must not be read when the parse
    // succeeded. The loop below rejects empty pages by name.
    return r ? std::string() : r.error().text;
  };
  {
    // The block ends this setting before the next one starts. The same process then asks for the
    // same page under another desktop, so the parser must look at the variable on each parse and
    // not remember its first answer.
    Desktop mac("macos");
    EXPECT_NE(help({"dashboard"}).find("(opens on this Mac only)"), std::string::npos);
    EXPECT_NE(help({}).find("Track every AI app on this Mac"), std::string::npos);
  }
  Desktop elsewhere("freedesktop");
  // Starts with one entry, an empty path, which stands for the top page. It is not an empty list.
  std::vector<std::vector<std::string>> pages = {{}};
  for (const std::string& command : listed_commands(help({}))) {
    pages.push_back({command});
    // Goes one level down: the page of `log` lists `tail`, which adds {"log", "tail"}. A command
    // whose page lists no words adds nothing here.
    for (const std::string& sub : listed_commands(help({command}))) pages.push_back({command, sub});
  }
  // If the layout of the command list changed and the pattern matched nothing, only the top page
  // would be left, and the loop would pass after checking that alone.
  ASSERT_GT(pages.size(), 30u);  // the walk found the commands
  for (const auto& page : pages) {
    const std::string text = help(page);
    // Gives "log tail" for a nested page. The empty path is handled first, because front() on an
    // empty vector is undefined.
    const std::string name =
        page.empty() ? "kestrove" : page.front() + (page.size() > 1 ? " " + page[1] : "");
    EXPECT_FALSE(text.empty()) << name;
    // The search is case-sensitive and finds pieces of words. That is why "macOS" needs its own
    // entry beside "Mac", and why a word like "Machine" would fail as well.
    for (const char* word : {"Mac", "macOS", "Seatbelt"})
      EXPECT_EQ(text.find(word), std::string::npos) << name << " names " << word << ":\n" << text;
    // Every option and positional says what it is for, in words of its own.
    static const std::regex bare(R"((^|\n)  (-[-A-Za-z0-9,]+|[A-Z][A-Z_]*)( REQUIRED)? *(\n|$))");
    // An entry counts as bare when its line ends right after the name, with or without "
    // REQUIRED". "  ID REQUIRED" alone on a line fails, while "  --json  Output as JSON" passes. A
    // description that starts only on the following line fails too.
    EXPECT_FALSE(std::regex_search(text, bare)) << name << " lists an entry with no text:\n"
                                                << text;
    // "<>" would be a value placeholder with nothing between its brackets, which tells the reader
    // nothing about what to type.
    for (const char* noise : {"<>", "Excludes:"})
      EXPECT_EQ(text.find(noise), std::string::npos) << name << " shows " << noise << ":\n" << text;
  }
  // The loop only proves that certain words are absent, which a dropped phrase would also satisfy.
  // This checks that the dashboard phrase seen under "macos" has a counterpart here.
  EXPECT_NE(help({"dashboard"}).find("(opens on this computer only)"), std::string::npos);
}

TEST(Grammar, ProgramNameIsTheFileName) {
  EXPECT_EQ(program_name("/opt/bin/kv"), "kv");
  EXPECT_EQ(program_name("kv"), "kv");
  // Nothing follows the last slash, so the file name is empty and the fallback applies.
  EXPECT_EQ(program_name("/opt/bin/"), "kestrove");
  // The byte 0xff can never occur in UTF-8. Falling back to the fixed name keeps it out of the
  // usage text.
  EXPECT_EQ(program_name("/opt/bin/k\xff"), "kestrove");
  // Calls the parser directly, since `parse` would put its own program path in front. The vector
  // is gone at the end of this statement, but the stop holds its text in a string of its own.
  ParseResult r = parse_command_line(std::vector<std::string>{"/x/kv", "log"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("Usage: kv log"), std::string::npos) << r.error().text;
}

// Covers the readers at their exact limits, apart from the narrower ranges that single options
// add, such as 65535 for a port. A refusal is an empty result, so it cannot be confused with the
// number 0.
TEST(Numbers, ReadDecimalWithinRange) {
  EXPECT_EQ(parse_i64("+7"), 7);
  EXPECT_EQ(parse_i64("-7"), -7);
  // Leading zeros do not switch to octal; the text is read as decimal throughout.
  EXPECT_EQ(parse_i64("007"), 7);
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // The lowest value has a magnitude one greater than the highest, so code that read the digits as
  // a positive number and then negated it would overflow here.
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // The text must be used up completely, with at most one sign, at least one digit, and no spaces,
  // hex prefix or exponent. The two long values lie one step outside the range on either side.
  for (const char* bad : {"", "+", "-", "9223372036854775808", "-9223372036854775809", " 1", "1 ",
                          "0x10", "1e3", "--1", "+-1"}) {
    EXPECT_FALSE(parse_i64(bad)) << bad;
  }
  EXPECT_EQ(parse_u64("+5"), 5u);
  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // Any minus is refused, even before a zero. The two long values have 20 digits, as many as the
  // maximum, so counting digits is not enough: in plain 64-bit arithmetic they would wrap to 0 and
  // to 7766279631452241919.
  for (const char* bad :
       {"", "+", "-1", "-0", "18446744073709551616", "99999999999999999999", "5x", "2.5", "++5"}) {
    EXPECT_FALSE(parse_u64(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrove::cli
