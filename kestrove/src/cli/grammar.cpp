/*
 * Turns the program's words into one `Commands` record, or into a `ParseStop` with text and exit
 * status. A table pairs each command word with a function that declares its options and one that
 * hands over its filled record. `parse_command_line` builds the table rows it needs, splits off
 * the trailing command of `run` and `mcp-proxy`, lets CLI11 parse the rest and then takes the
 * record. While CLI11 parses, option callbacks write into one shared `Bound`. Help and usage
 * errors are rendered from the same CLI11 tree, so its texts serve both.
 */
#include "cli/grammar.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/desktop_words.hpp"
#include "common/numbers.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/test_build.hpp"

// The public host of share links; the tunnel points it at this computer.
#ifndef KESTROVE_SHARE_HOST
#define KESTROVE_SHARE_HOST "share.tessiva.com"
#endif

namespace kestrove::cli {

namespace {

// Storage the options write into while parsing; one record per leaf command. Only the
// command that was given is moved into the result.
struct Bound {
  // Option callbacks hold references to these members from building until the parse ends, so the
  // `Bound` must not be moved or copied in between. A field whose option is not given keeps its
  // initial value from args.hpp.
  SetupArgs setup;
  DashboardArgs dashboard;
  TalkArgs talk;
  TrackingArgs tracking;
  AgentsArgs agents;
  InsightsArgs insights;
  ActivityArgs activity;
  TunnelArgs tunnel;
  RecorderArgs recorder;
  UndoArgs undo;
  UpdateArgs update;
  RemoteConfigArgs remote_config;
  CheckArgs check;
  HookArgs hook;
  DaemonArgs daemon;
  ApproveArgs approve;
  LogTailArgs log_tail;
  LogVerifyArgs log_verify;
  LogExportArgs log_export;
  LogRepairArgs log_repair;
  RulesListArgs rules_list;
  RulesValidateArgs rules_validate;
  RulesTestArgs rules_test;
  RulesDocsArgs rules_docs;
  RulesTrustArgs rules_trust;
  InstallArgs install;
  UninstallArgs uninstall;
  ConnectArgs connect;
  DoctorArgs doctor;
  McpProxyArgs mcp_proxy;
  RunArgs run;
  ProtectListArgs protect_list;
  ProtectSetArgs protect_set;
  CanaryEnsureArgs canary_ensure;
  CanaryTripArgs canary_trip;
  CanaryWatchArgs canary_watch;
  ShimInstallArgs shim_install;
  ShimUninstallArgs shim_uninstall;
  ModelFetchArgs model_fetch;
  ModelImportArgs model_import;
  ModelInfoArgs model_info;
  // Shared by the top-level `help` and the `help` of the groups; `help_for` reads it after the
  // parse.
  std::vector<std::string> help_words;  // the path after a `help` sub-command
};

// Options meant only for the app or a launch service: they parse like any other but the
// help leaves them out. (An empty CLI11 group would also hide them, but blank their names in
// error messages.)
constexpr const char* kHidden = "hidden";

// Differs from the stock CLI11 formatter in the order of the sections, the dropped hidden group
// and the reworded sub-command placeholder. `usage_error` calls `make_usage` directly, so a change
// there alters error messages as well as help.
class HelpFormatter : public CLI::Formatter {
 public:
  // The footer goes last, after the sub-commands; `rules validate` uses it to explain its layers.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // `help_of` asks for Normal. Sub is the mode for a command printed inside the expanded help of
    // its parent.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    return make_description(app) + make_usage(app, std::move(name)) + make_positionals(app) +
           visible_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
  }

  // A flag's help says in words what it excludes; the parser's own "Excludes: --off" would
  // stand in the place of the option's name.
  std::string make_option_opts(const CLI::Option* opt) const override {
    // An expected maximum of 0 marks a flag, which takes no value. `--on` therefore gets no text
    // beside its name, while an option that has a value, or a text of its own, still goes to the
    // stock method.
    if (opt->get_expected_max() == 0 && opt->get_option_text().empty()) return {};
    return CLI::Formatter::make_option_opts(opt);
  }

  // Lets CLI11 write the usage line, then swaps its sub-command placeholder for one that tells
  // whether a command word is needed.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    // A group needs its sub-command; the top level runs without one.
    const std::string::size_type at = usage.find(" [SUBCOMMAND]");
    // 13 is the length of " [SUBCOMMAND]" with its leading space, so the searched text and the
    // number must change together. A command without sub-commands has no such piece and keeps its
    // line. For `log` the line gets " <COMMAND>", for the program itself " [COMMAND]".
    if (at != std::string::npos)
      usage.replace(at, 13, app->get_parent() ? " <COMMAND>" : " [COMMAND]");
    return usage;
  }

 private:
  // Collects the options group by group and leaves out `kHidden`. A group in which no option
  // passes the filter gives no heading.
  std::string visible_groups(const CLI::App* app, CLI::AppFormatMode mode) const {
    std::string out;
    for (const std::string& group : app->get_groups()) {
      // An empty group name is CLI11's own way to hide an option, so it is skipped along with
      // `kHidden`.
      if (group.empty() || group == kHidden) continue;
      auto opts = app->get_options([&](const CLI::Option* o) {
        // Positionals are excluded here because `make_positionals` has already printed them in
        // their own section.
        return o->get_group() == group && o->nonpositional() &&
               (mode != CLI::AppFormatMode::Sub || app->get_help_ptr() != o);
      });
      if (opts.empty()) continue;
      if (!out.empty()) out += "\n";
      out += make_group(group, false, opts);
    }
    return out;
  }
};

// ---- value kinds -------------------------------------------------------------------------

CLI::Validator checked(std::function<std::string(const std::string&)> check) {
  // An empty description keeps the check out of the help text.
  return CLI::Validator([check = std::move(check)](std::string& v) { return check(v); }, "");
}

// Follows the CLI11 convention for checks: an empty result means valid, other text is the error
// message. `parse_command_line` also calls it directly for command words that no validator has
// seen.
std::string text_error(const std::string& v) {
  return kestrove_core::text::is_utf8(v) ? std::string() : "invalid UTF-8 was detected";
}

// Refuses only the empty path. Unlike `text_error` it lets bytes through that are not UTF-8, which
// POSIX file names may contain.
std::string path_error(const std::string& v) {
  return v.empty() ? "a value is required but none was supplied (the path is empty)"
                   : std::string();
}

// Used in both the help and the error message of `choice`, so the two list the same words. The
// decision names give "[possible values: allow, ask, deny]".
template <std::size_t N>
std::string possible_values(const std::array<std::string_view, N>& names) {
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out + "]";
}

// Every option may be given at most once unless it says otherwise.
CLI::Option* once(CLI::Option* o) { return o->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

// With the override disabled, `--json=false` is an error instead of a second way to write the
// field. A repeated flag is refused through `once`. The field is written only when the flag is
// present.
CLI::Option* flag(CLI::App& c, const std::string& name, bool& field, const std::string& help) {
  return once(c.add_flag(name, field, help)->disable_flag_override());
}

// A value option or positional. `shown` is its value text in usage and help.
CLI::Option* value(CLI::App& c, const std::string& name, const std::string& shown,
                   const std::string& help, std::function<void(const std::string&)> store) {
  // CLI11 runs the checks added with `check` before this callback, so `store` does not see a
  // refused value.
  CLI::Option* o = c.add_option_function<std::string>(name, std::move(store), help);
  // The value name also names the missing value in the parser's errors.
  o->type_name(shown.starts_with('<') ? shown.substr(0, shown.find('>') + 1) : "");
  // Takes the whole of `shown`, while the type name above stops at the first `>`. From "<N>
  // [default: 20]" the type name is "<N>" and the help shows everything. A text that does not
  // begin with `<` leaves the type name empty.
  o->option_text(shown);
  return once(o);
}

// Builds the text `value` expects: "N" with the default "20" gives "<N> [default: 20]", and an
// empty name without a default gives an empty string.
std::string shown_value(const std::string& value_name, const char* default_text = nullptr) {
  // A positional is named by itself: no value text beside it.
  std::string out = value_name.empty() ? std::string() : "<" + value_name + ">";
  if (default_text) out += std::string(" [default: ") + default_text + "]";
  return out;
}

// The optional is assigned only when the option is given, which lets the code behind the record
// tell an absent option from a given one.
CLI::Option* text(CLI::App& c, const std::string& name, const std::string& value_name,
                  const std::string& help, std::optional<std::string>& field) {
  return value(c, name, shown_value(value_name), help,
               [&field](const std::string& v) { field = v; })
      ->check(checked(text_error));
}

// Same shape as `text` but with the rule for paths, so `--cwd ""` is a usage error instead of an
// empty path in the record.
CLI::Option* path(CLI::App& c, const std::string& name, const std::string& value_name,
                  const std::string& help, std::optional<std::string>& field) {
  return value(c, name, shown_value(value_name), help,
               [&field](const std::string& v) { field = v; })
      ->check(checked(path_error));
}

// A positional that always holds a value: required, or with a default written as text.
CLI::Option* positional(CLI::App& c, const std::string& name, const std::string& help,
                        std::string& field, const char* default_text, bool is_path = false) {
  // `default_text` is only shown, not stored. Without a word on the command line `field` keeps the
  // value the record began with, so that value and the text shown here must agree.
  CLI::Option* o =
      value(c, name, default_text ? std::string("[default: ") + default_text + "]" : "", help,
            [&field](const std::string& v) { field = v; });
  // Passing no default also makes the positional required, so its absence is a usage error.
  o->check(checked(is_path ? path_error : text_error));
  if (!default_text) o->required();
  return o;
}

// The position of a word in `names` becomes the enumerator, so `E` must number its values from 0
// in the same order. With the decision names, "deny" is found at index 2 and stored as the
// enumerator with value 2. Reordering one side alone would still compile and store the wrong
// value.
template <class E, std::size_t N>
CLI::Option* choice(CLI::App& c, const std::string& name, const std::string& value_name,
                    const std::string& help, const std::array<std::string_view, N>& names,
                    std::optional<E>& field) {
  // Holds `names` by reference and is copied into callbacks that run after this function has
  // returned. The array must therefore outlive the parse; a temporary would dangle.
  auto index = [&names](const std::string& v) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == v) return i;  // exact: letter case counts
    }
    return std::nullopt;
  };
  CLI::Option* o = value(c, name, shown_value(value_name), help + " " + possible_values(names),
                         [&field, index](const std::string& v) {
                           // The check below has refused unknown words by the time this runs, so
                           // the lookup finds its word.
                           if (auto i = index(v)) field = static_cast<E>(*i);
                         });
  return o->check(checked([index, &names](const std::string& v) {
    return index(v) ? std::string() : "invalid value '" + v + "' " + possible_values(names);
  }));
}

// Integers: signed ones are read as signed 64-bit and then held to their range; unsigned
// 64-bit ones take an optional "+" and digits only.
template <class T>
CLI::Option* integer(CLI::App& c, const std::string& name, const std::string& value_name,
                     const std::string& help, const char* default_text,
                     std::function<void(T)> store) {
  // Used twice for each value: by the check, to refuse it, and by the callback, to store it. Both
  // go through this one function, so they cannot disagree on what is valid.
  auto read = [](const std::string& v) -> std::optional<T> {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      // Kept apart because the upper half of the unsigned 64-bit range does not fit the signed
      // reading below.
      return parse_u64(v);
    } else {
      const std::optional<std::int64_t> n = parse_i64(v);
      // The number is read wide and its range tested before narrowing. For a 16-bit port, 65536
      // reads well as 64 bits but is refused here; the cast alone would turn it into 0.
      if (!n || !std::in_range<T>(*n)) return std::nullopt;
      return static_cast<T>(*n);
    }
  };
  CLI::Option* o = value(c, name, shown_value(value_name, default_text), help,
                         [read, store = std::move(store)](const std::string& v) {
                           if (auto n = read(v)) store(*n);
                         });
  return o->check(checked([read](const std::string& v) {
    // The range is that of the type `T`, with no tighter limit. A 16-bit option reports "from 0 to
    // 65535", and a port of 0 passes.
    if (read(v)) return std::string();
    return "invalid value '" + v + "': expected a whole number from " +
           std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
  }));
}

// The defaults of `--port` and `--limit` are shown as the text of their numbers, made once.
template <std::uint64_t N>
const char* number_text() {
  // Each `N` has its own static string, so the returned pointer stays valid for the rest of the
  // run.
  static const std::string text = std::to_string(N);
  return text.c_str();
}

// Accepts free words and leaves judging them to `help_for` after the parse: `help log verify`
// stores "log" and "verify". The caller must add it after a group's own sub-commands, because
// `pick` counts those from the front.
CLI::App* add_help_command(CLI::App& parent, Bound& b) {
  CLI::App* h =
      parent.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  h->add_option("COMMAND", b.help_words, "The subcommand whose help to print")->type_name("");
  return h;
}

// ---- the 28 commands ---------------------------------------------------------------------

void build_setup(CLI::App& c, Bound& b) {
  flag(c, "--json", b.setup.json, "Output as JSON");
  flag(c, "--no-start", b.setup.no_start, "Write the helper's service file but do not start it");
}

// `kDefaultPort` is only the text shown in the help. Without `--port` the callback does not run
// and the record's own initial port stands.
void build_dashboard(CLI::App& c, Bound& b) {
  integer<std::uint16_t>(c, "--port", "PORT", "Port on 127.0.0.1", number_text<kDefaultPort>(),
                         [&b](std::uint16_t v) { b.dashboard.port = v; });
  flag(c, "--open", b.dashboard.open, "Open it in the browser");
  flag(c, "--link", b.dashboard.link, "Make a one-hour, end-to-end encrypted read-only link");
  flag(c, "--revoke", b.dashboard.revoke, "Revoke every share link");
  flag(c, "--json", b.dashboard.json, "Print the timeline as JSON and exit");
}

// The action is free text to the parser: `talk foo` parses, and the word travels on in the record.
// The same holds for the other commands whose action is a `positional`, so an action added to the
// help text also needs code behind the record.
void build_talk(CLI::App& c, Bound& b) {
  positional(c, "ACTION",
             "`status` (default), `pair`, `unpair`, `alerts-on`, `alerts-off` or `test`",
             b.talk.action, "status");
  path(c, "--png", "PNG", "Where `pair` saves the QR image", b.talk.png);
  flag(c, "--again", b.talk.again, "Pair again (replaces the current pairing)");
  flag(c, "--json", b.talk.json, "Output as JSON");
}

// Options whose help says (internal) are still listed, unlike those put in the `kHidden` group.
void build_tracking(CLI::App& c, Bound& b) {
  positional(c, "ACTION", "`status` (default), `on`, `off` or `fda` (open Full Disk Access)",
             b.tracking.action, "status");
  path(c, "--home", "HOME", "(internal) home folder to write the activity log into",
       b.tracking.home);
  integer<std::uint32_t>(c, "--uid", "UID", "(internal) user id whose AI apps are tracked", nullptr,
                         [&b](std::uint32_t v) { b.tracking.uid = v; });
  flag(c, "--json", b.tracking.json, "Output as JSON");
}

void build_agents(CLI::App& c, Bound& b) {
  // CLI11 fills positionals in the order they are declared, so ACTION has to come before VALUE.
  // `agents watch foo` gives the action "watch" and the value "foo"; swapped, the two would trade
  // places.
  positional(c, "ACTION", "scan | list | watch <app id or command> | unwatch <id>", b.agents.action,
             "list");
  text(c, "VALUE", "", "The app id or command to watch, or the id to unwatch", b.agents.value)
      ->option_text("");
  text(c, "--name", "NAME", "Name to show for `watch`", b.agents.name);
  flag(c, "--json", b.agents.json, "Output as JSON");
}

void build_insights(CLI::App& c, Bound& b) {
  positional(c, "ACTION", "week | today | rewind | test | summary [on|off|send]", b.insights.action,
             "week");
  text(c, "VALUE", "", "For summary: on, off or send", b.insights.value)->option_text("");
  integer<std::uint32_t>(c, "--days", "DAYS", "How many days to sum up (week)", nullptr,
                        [&b](std::uint32_t v) { b.insights.days = v; });
  // The 60 stands only in the help text. Without the option nothing is stored, so the default has
  // to be applied by whoever reads the record.
  integer<std::uint32_t>(c, "--minutes", "MINUTES", "Rewind: how far back, in minutes (default 60)",
                        nullptr, [&b](std::uint32_t v) { b.insights.minutes = v; });
  text(c, "--agent", "AGENT", "Rewind: only this app (\"Claude Code\", \"cursor\", \u2026)",
       b.insights.agent);
  flag(c, "--json", b.insights.json, "Output as JSON");
}

void build_activity(CLI::App& c, Bound& b) {
  // No default is passed, so `activity` alone is a usage error, where `agents` or `insights` fall
  // back to a word.
  positional(c, "ACTION",
             "undo <id> | lock <file> | unlock <file> | alert <file|command> | unalert <\u2026> | "
             "block <command> | unblock <command> | list | clear (erases the activity history "
             "and the audit log)",
             b.activity.action, nullptr);
  text(c, "VALUE", "", "The activity id, file or command", b.activity.value)->option_text("");
  text(c, "--kind", "KIND", "For alert / unalert: `path` (default) or `command`", b.activity.kind);
  flag(c, "--json", b.activity.json, "Output as JSON");
}

void build_tunnel(CLI::App& c, Bound& b) {
  positional(c, "ACTION", "`status` (default), `setup` or `remove`", b.tunnel.action, "status");
  flag(c, "--json", b.tunnel.json, "Output as JSON");
}

void build_recorder(CLI::App& c, Bound& b) {
  // The word is stored as typed. `Handlers` gives exactly "run" an entry of its own and sends
  // other words to `recorder`, so `Run` does not start the foreground recorder.
  positional(c, "ACTION",
             "`status` (default), `on`, `off`, `add <folder>`, `remove <folder>`, or `run` "
             "(foreground)",
             b.recorder.action, "status");
  path(c, "FOLDER", "", "Folder for `add` / `remove`", b.recorder.folder)->option_text("");
  flag(c, "--json", b.recorder.json, "Output as JSON");
}

void build_undo(CLI::App& c, Bound& b) {
  // Whether an id is present selects between `undo` and `undo_list` in `Handlers`. The field must
  // therefore stay optional; with a default value the list could not be reached.
  text(c, "ID", "", "Action id from the list (or the activity timeline)", b.undo.id)
      ->option_text("");
  flag(c, "--dry-run", b.undo.dry_run, "Show what would change, change nothing");
  text(c, "--session", "SESSION", "Only actions from this agent session", b.undo.session);
  integer<std::uint64_t>(c, "--limit", "LIMIT", "How many actions to list",
                         number_text<kDefaultLimit>(), [&b](std::uint64_t v) { b.undo.limit = v; });
  flag(c, "--json", b.undo.json, "Output as JSON");
}

void build_update(CLI::App& c, Bound& b) {
  flag(c, "--install", b.update.install, "Download, verify and install the update");
  // "on|off" is only the value name shown in the help. No check ties the value to these two words,
  // so `--auto maybe` parses and is stored.
  text(c, "--auto", "on|off", "Turn the daily update check `on` or `off`", b.update.auto_);
  flag(c, "--daily", b.update.daily,
       "Daily check from the app: honours the setting, at most once a day")
      ->group(kHidden);
  flag(c, "--json", b.update.json, "Output as JSON");
  flag(c, "--reset-floor", b.update.reset_floor,
       "Forget the record of the newest update and remote configuration verified so far");
}

void build_remote_config(CLI::App& c, Bound& b) {
  // An unknown word passes the parser and is refused by `dispatch`: `remote-config Show` ends
  // there with status 2 and its own message.
  positional(c, "ACTION", "`refresh` (default), `show`, `on` or `off`", b.remote_config.action,
             "refresh");
  flag(c, "--daily", b.remote_config.daily, "Daily refresh from the app: at most once a day")
      ->group(kHidden);
  flag(c, "--json", b.remote_config.json, "Output as JSON");
}

void build_check(CLI::App& c, Bound& b) {
  text(c, "--shell", "SHELL", "Shell command to check", b.check.shell);
  text(c, "--read", "READ", "File path to check for read access", b.check.read);
  // Three words at each use; every use appends its three.
  c.add_option_function<std::vector<std::string>>(
       "--mcp",
       [&b](const std::vector<std::string>& v) {
         // The list is flat: two uses of `--mcp` arrive as six strings, to be read in steps of
         // three. The type size of 3 with one expected item makes a use take three words. Turning
         // extra arguments off stops the option from going on to take the words that follow.
         b.check.mcp = v;  // all uses, in command-line order
       },
       "MCP server, tool and JSON arguments")
      ->type_name("")
      ->option_text("<SERVER> <TOOL> <JSON>")
      ->type_size(3)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(checked(text_error));
  path(c, "--cwd", "CWD", "Working directory", b.check.cwd);
  choice(c, "--agent", "AGENT", "Agent name", kAgentArgNames, b.check.agent);
  flag(c, "--json", b.check.json, "Output as JSON");
}

void build_hook(CLI::App& c, Bound& b) {
  // Not a `choice`, although the help names three agents: `hook gemini` parses, and `dispatch`
  // then refuses the word with status 2.
  positional(c, "AGENT", "Agent type: claude, codex, cursor", b.hook.agent, nullptr);
  // The event name is checked here, but its fit with the agent is not. `hook claude --event
  // beforeReadFile` parses and is refused by `dispatch`.
  choice(c, "--event", "EVENT", "Cursor event (otherwise detected from the input payload)",
         cursor::kCursorEventNames, b.hook.event);
  flag(c, "--autonomous", b.hook.autonomous, "Mark the agent session as autonomous");
}

void build_daemon(CLI::App& c, Bound& b) {
  flag(c, "--foreground", b.daemon.foreground, "Run in foreground");
}

void build_approve(CLI::App& c, Bound& b) {
  // Scripted answers stand in for the person: only a test build has them, or any process of
  // the user could answer its own asks.
  if (kestrove_platform::test_build()) {
    // Declared only under this condition, so in other builds `--script` is an unknown argument and
    // a usage error, not an option that is accepted and ignored.
    text(c, "--script", "SCRIPT", "Scripted verdicts (`a,s,A,d`) so tests do not need a TTY",
         b.approve.script);
  }
  flag(c, "--once", b.approve.once, "Answer one request and exit");
}

// The order of the `add_subcommand` calls is part of the contract with the table: `pick` matches
// the records of this group to them by position.
void build_log(CLI::App& c, Bound& b) {
  CLI::App* tail = c.add_subcommand(
      "tail",
      "Show recent log entries, one line each (time in UTC, app, decision, rule, command); on a "
      "damaged log, the entries before the damage and where it starts");
  // The "20" is display text, and the record's initial `n` is what counts without the option;
  // change both together.
  integer<std::uint64_t>(*tail, "-n", "N", "Number of entries", "20",
                         [&b](std::uint64_t v) { b.log_tail.n = v; });
  flag(*tail, "--follow", b.log_tail.follow, "Follow new entries");
  choice(*tail, "--decision", "DECISION", "Filter by decision", kDecisionArgNames,
         b.log_tail.decision);
  choice(*tail, "--agent", "AGENT", "Filter by agent kind", kAgentArgNames, b.log_tail.agent);
  flag(*tail, "--json", b.log_tail.json, "Print the entries as their raw JSON lines");

  // Has no options to bind, yet its place matters: it is the second sub-command and answers to the
  // second record given to `pick`.
  c.add_subcommand("verify", "Verify log integrity");

  CLI::App* exp = c.add_subcommand("export", "Export log entries");
  // The timestamp is checked only as text. Its format is not examined while parsing.
  value(*exp, "--since", shown_value("SINCE"), "Export entries since timestamp",
        [&b](const std::string& v) { b.log_export.since = v; })
      ->check(checked(text_error))
      ->required();

  c.add_subcommand("repair",
                   "Keep a damaged audit log aside and start a new chain (a damaged last line "
                   "stops every hook until then)");
}

// The positions must match the table entry of `rules`: list, validate, test, docs, trust.
void build_rules(CLI::App& c, Bound& b) {
  CLI::App* list =
      c.add_subcommand("list",
                       "List the merged policy: embedded default, then the user file "
                       "(~/.config/tessiva/kestrove/policy.yaml), then ./.kestrove.yaml");
  flag(*list, "--json", b.rules_list.json, "Print the merged policy as JSON");

  CLI::App* validate =
      c.add_subcommand("validate", "Validate a policy file. Exits 1 when the file is invalid");
  positional(*validate, "FILE", "Path to the policy file", b.rules_validate.file, nullptr, true);
  // Without `--as` the layer stays unset. The choice by file name that the help describes is not
  // made here.
  choice(*validate, "--as", "LAYER",
         "Layer to validate the file as. Overlay layers are merged over the embedded default so "
         "override rules are checked too. Defaults to `project` for a file named "
         "`.kestrove.yaml`, else `user`",
         rules::kLayerArgNames, b.rules_validate.layer);
  validate->footer(
      "Layers:\n"
      "  embedded  Validate as `rules/default.yaml` itself (no overlay rules apply)\n"
      "  remote    Validate as signed remote rules (additive only)\n"
      "  user      Validate as ~/.config/tessiva/kestrove/policy.yaml\n"
      "  project   Validate as a project `.kestrove.yaml`");

  CLI::App* test = c.add_subcommand(
      "test",
      "Test whether one rule matches an action. The action is a "
      "shell command, or `read:<path>` for a file read. Exits 0 when the rule matches, 1 when it "
      "does not. Nothing is written to the audit log");
  // RULE is declared before ACTION and so takes the first word. Both are single words to the
  // parser, so a shell command with spaces has to be quoted as one argument.
  positional(*test, "RULE", "Rule ID", b.rules_test.rule, nullptr);
  positional(*test, "ACTION", "Shell command, or `read:<path>`", b.rules_test.action, nullptr);
  flag(*test, "--json", b.rules_test.json, "Output as JSON");

  c.add_subcommand("docs", "Generate rules documentation");

  CLI::App* trust = c.add_subcommand(
      "trust",
      "Approve the project policy file (.kestrove.yaml) of a folder as it is now, so the parts "
      "of it that lower protection apply. Shows what it lowers and asks on the terminal");
  // The default appears only in the help text. When no folder is given nothing is stored, so the
  // reader of the record has to supply the working folder.
  value(*trust, "FOLDER", "", "Project folder [default: the working folder]",
        [&b](const std::string& v) { b.rules_trust.folder = v; })
      ->check(checked(path_error));
  flag(*trust, "--list", b.rules_trust.list, "List the approved project policy files");
  flag(*trust, "--revoke", b.rules_trust.revoke,
       "Withdraw the approval of the folder's project policy file");
}

// The flags arrive as independent values and no exclusions are declared: `--all` together with
// `--cursor` parses and sets both.
void build_install(CLI::App& c, Bound& b) {
  flag(c, "--claude", b.install.claude, "Install for Claude Code");
  flag(c, "--cursor", b.install.cursor, "Install for Cursor");
  flag(c, "--codex", b.install.codex, "Install for Codex");
  flag(c, "--all", b.install.all, "Install for all detected agents");
  flag(c, "--mcp", b.install.mcp, "Wrap MCP server configs");
  flag(c, "--dry-run", b.install.dry_run, "Show a diff of MCP wrapping and write nothing");
}

void build_uninstall(CLI::App& c, Bound& b) {
  flag(c, "--claude", b.uninstall.claude, "Uninstall for Claude Code");
  flag(c, "--cursor", b.uninstall.cursor, "Uninstall for Cursor");
  flag(c, "--codex", b.uninstall.codex, "Uninstall for Codex");
  flag(c, "--mcp", b.uninstall.mcp, "Unwrap MCP server configs");
  flag(c, "--dry-run", b.uninstall.dry_run, "Show a diff of MCP unwrapping and write nothing");
}

void build_connect(CLI::App& c, Bound& b) {
  flag(c, "--consent", b.connect.consent,
       "Record consent and connect every supported installed agent");
  text(c, "--auto-protect", "on|off",
       "Settings toggle: automatically protect new AI agents (`on` or `off`)",
       b.connect.auto_protect);
  // The agent is free text here, not one of the names accepted by `--agent` elsewhere.
  text(c, "--disconnect", "DISCONNECT", "Disconnect one agent and restore its files byte-for-byte",
       b.connect.disconnect);
  flag(c, "--status", b.connect.status, "Print consent and detection state only");
  flag(c, "--json", b.connect.json, "JSON report");
}

void build_doctor(CLI::App& c, Bound& b) { flag(c, "--json", b.doctor.json, "Output as JSON"); }

void build_mcp_proxy(CLI::App& c, Bound& b) {
  value(c, "--name", shown_value("NAME"), "Server name for logging",
        [&b](const std::string& v) { b.mcp_proxy.name = v; })
      ->check(checked(text_error))
      ->required();
  CLI::Option* redact = flag(c, "--redact-results", b.mcp_proxy.redact_results,
                             "Scan MCP tool results and redact detected secrets (the default)");
  CLI::Option* no_redact = flag(c, "--no-redact-results", b.mcp_proxy.no_redact_results,
                                "Relay MCP tool results without secret scanning");
  // Giving both is a usage error, so after a successful parse at most one of the two fields is
  // true. With neither given both keep their initial value, and the reader has to apply the
  // default named in the help.
  redact->excludes(no_redact);
  no_redact->excludes(redact);
  // The server command is split off at `--` before parsing (see `split_tail`); this entry
  // only shows it in the help, and any word that reaches it came before `--`.
  c.add_option("CMD", b.mcp_proxy.cmd, "Command to run")->type_name("")->option_text("-- <CMD>...");
}

void build_run(CLI::App& c, Bound& b) {
  // `split_tail` knows `--agent` by name as the one option of `run` that has a separate value.
  // Another option with a value added here must be added there too, or its value would be taken
  // for the start of the command.
  choice(c, "--agent", "AGENT", "Agent name for logging", kAgentArgNames, b.run.agent);
  flag(c, "--print-sandbox-profile", b.run.print_sandbox_profile,
       "Print the Seatbelt profile instead of launching");
  // The command words are split off before parsing (see `split_tail`).
  c.add_option("CMD", b.run.cmd, "Named CLI (`claude`) or a command after `--`")
      ->type_name("")
      ->option_text("[CMD]...");
}

void build_protect(CLI::App& c, Bound& b) {
  CLI::App* list = c.add_subcommand("list", "List the AI apps and whether each is protected");
  flag(*list, "--json", b.protect_list.json, "Output as JSON");

  CLI::App* set = c.add_subcommand("set", "Protect one AI app, or stop protecting it");
  positional(*set, "ID", "The app's id, as `kestrove protect list` shows it", b.protect_set.id,
             nullptr);
  // The parser refuses both switches together but accepts neither: `protect set cursor` parses,
  // and `dispatch` ends it with status 2.
  CLI::Option* on = flag(*set, "--on", b.protect_set.on, "Protect this app (not with --off)");
  CLI::Option* off =
      flag(*set, "--off", b.protect_set.off, "Stop protecting this app (not with --on)");
  on->excludes(off);
  off->excludes(on);
}

void build_canary(CLI::App& c, Bound& b) {
  c.add_subcommand("ensure", "Write labelled canary files under the state directory");
  CLI::App* trip = c.add_subcommand("trip", "Record a detection-only trip (tests)");
  // The last argument selects the rule for paths, so an empty path is refused while bytes that are
  // not UTF-8 pass.
  positional(*trip, "PATH", "The decoy file that was touched", b.canary_trip.path, nullptr, true);
  c.add_subcommand("watch", "Watch canary files (FSEvents on macOS)");
}

// Nothing is bound because neither sub-command has options. Their empty records still tell `pick`
// which one was given.
void build_shim(CLI::App& c, Bound&) {
  c.add_subcommand("install", "Install PATH shims");
  c.add_subcommand("uninstall", "Remove PATH shims");
}

void build_model(CLI::App& c, Bound& b) {
  c.add_subcommand("fetch", "Download the pinned ONNX model from the model hub (uses the network)");
  CLI::App* import = c.add_subcommand(
      "import", "Import a local ONNX model and tokenizer without using the network");
  positional(*import, "PATH", "Path to an ONNX file, or a directory containing model.onnx",
             b.model_import.path, nullptr, true);
  path(*import, "--license", "LICENSE",
       "File that names the SPDX licence (or contains the licence text)", b.model_import.license);
  // The condition in the help is not enforced while parsing; a missing hash arrives as an unset
  // field.
  text(*import, "--sha256", "SHA256",
       "Expected SHA-256 of the ONNX file (hex). Required when the file is not pinned",
       b.model_import.sha256);
  path(*import, "--tokenizer", "TOKENIZER",
       "Path to tokenizer.json (defaults to a sibling of the ONNX file)", b.model_import.tokenizer);
  c.add_subcommand("info", "Show installed model licence and hash");
}

// The parsed sub-command of a group, as the alternative of the same position.
template <class V, class... Leaf>
std::optional<Commands> pick(CLI::App& group, Leaf&... leaves) {
  // The filter that accepts everything makes CLI11 return the sub-commands in the order they were
  // added, parsed or not. Without a filter it would return only the parsed ones, and the positions
  // counted below would mean nothing.
  const auto subs = group.get_subcommands([](CLI::App*) { return true; });
  std::optional<Commands> out;
  // Steps through the sub-commands and `leaves` together, from left to right. For `log export` the
  // sub-command at index 2 is the parsed one, so the third record is moved out. The group's `help`
  // was added last and lies beyond the final index.
  std::size_t i = 0;
  ((subs[i++]->parsed() ? void(out.emplace(V(std::move(leaves)))) : void()), ...);
  return out;
}

// One row of the command table. `build` runs before the parse and `take` after it, and both must
// be given the same `Bound`, since `take` moves out what the callbacks of `build` have stored.
struct CommandDef {
  std::string_view word;
  // Only the pointer is kept, so the text must outlive the table; literals do, and the one
  // assembled text is static.
  const char* about;
  // True makes `parse_command_line` add a `help` sub-command and later look it up by name. It has
  // to be set for exactly the rows whose `build` adds sub-commands and whose `take` uses `pick`.
  bool group;
  void (*build)(CLI::App&, Bound&);
  // The record of the parsed command; nothing for a group given no sub-command.
  std::optional<Commands> (*take)(CLI::App&, Bound&);
};

// The size is written here and again at the definition below. Raising it without adding a row
// would still compile and leave a last row with null functions, which building the whole tree
// would then call.
const std::array<CommandDef, 28>& commands() {
  // A function-level constant: the tunnel's about text is assembled from a setting.
  static const std::string tunnel_about =
      std::string(KESTROVE_SHARE_HOST) + ": open share links from anywhere (Cloudflare Tunnel)";
  // Initialised after `tunnel_about`, whose character pointer the `tunnel` row keeps. Both are
  // static, so the pointer stays valid as long as the table.
  static const std::array<CommandDef, 28> table = {{
      {"setup",
       "Set everything up in one step: protect every AI app found and start the Allow / Deny "
       "helper. Safe to run again at any time",
       false, build_setup, [](CLI::App&, Bound& b) -> std::optional<Commands> {
         // Moving leaves the member of `Bound` spent, so a record can be taken once.
         // `parse_command_line` returns right after its single call of `take`.
         return std::move(b.setup);
       }},
      {"dashboard", "Flight recorder: see which AI app did what (opens on this Mac only)", false,
       build_dashboard,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.dashboard); }},
      {"talk", "Tessiva Talk on your phone: Allow / Deny, alerts and commands", false, build_talk,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.talk); }},
      {"tracking",
       "Track every AI app on this Mac (Apple's event logger; needs your password once)", false,
       build_tracking,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.tracking); }},
      {"agents",
       "AI apps on this Mac: which are tracked, which are not yet (scan, list, watch, unwatch)",
       false, build_agents,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.agents); }},
      {"insights", "Report cards, the week in review, Rewind, the self test, daily summary",
       false, build_insights,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.insights); }},
      {"activity", "Undo, lock or watch something an AI app did (the flight-recorder buttons)",
       false, build_activity,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.activity); }},
      {"tunnel", tunnel_about.c_str(), false, build_tunnel,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.tunnel); }},
      {"recorder", "Data recorder for any AI app: watched folders and status", false,
       build_recorder,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.recorder); }},
      {"undo", "Undo what an agent changed. No id: list recent actions", false, build_undo,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.undo); }},
      {"update", "Check for a signed update; `--install` installs it", false, build_update,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.update); }},
      {"remote-config",
       "Signed remote configuration from Tessiva (flags, update feed, extra rules)", false,
       build_remote_config,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.remote_config); }},
      {"check", "Check an action against the policy", false, build_check,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.check); }},
      {"hook", "Hook adapter for agent integrations", false, build_hook,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.hook); }},
      {"daemon", "Start the approval daemon", false, build_daemon,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.daemon); }},
      {"approve", "Run the approval UI", false, build_approve,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.approve); }},
      {"log", "Manage audit log", true, build_log,
       [](CLI::App& c, Bound& b) {
         // The records must stand in the order in which `build_log` adds its sub-commands.
         // Swapping two of them still compiles, but `log verify` could then come back as another
         // command.
         return pick<LogCommands>(c, b.log_tail, b.log_verify, b.log_export, b.log_repair);
       }},
      {"rules", "Manage policy rules", true, build_rules,
       [](CLI::App& c, Bound& b) {
         // `rules_docs` has no options and still needs its place. Without it the trust record
         // would sit at index 3, so `rules docs` would return it, and `rules trust` would match
         // nothing and end with the group's help.
         return pick<RulesCommands>(c, b.rules_list, b.rules_validate, b.rules_test, b.rules_docs,
                                    b.rules_trust);
       }},
      {"install", "Install Tessiva Kestrove hooks", false, build_install,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.install); }},
      {"uninstall", "Uninstall Tessiva Kestrove hooks", false, build_uninstall,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.uninstall); }},
      {"connect", "First-run consent and auto-connect installed agents", false, build_connect,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.connect); }},
      {"doctor", "Check installation health", false, build_doctor,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.doctor); }},
      {"mcp-proxy", "MCP stdio proxy", false, build_mcp_proxy,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.mcp_proxy); }},
      {"run", "Run a command with PATH shim protection", false, build_run,
       [](CLI::App&, Bound& b) -> std::optional<Commands> { return std::move(b.run); }},
      {"protect", "Turn protection on or off for each AI app", true, build_protect,
       [](CLI::App& c, Bound& b) {
         return pick<ProtectCommands>(c, b.protect_list, b.protect_set);
       }},
      {"canary", "Canary tripwire (detection only)", true, build_canary,
       [](CLI::App& c, Bound& b) {
         return pick<CanaryCommands>(c, b.canary_ensure, b.canary_trip, b.canary_watch);
       }},
      {"shim", "Manage the PATH shim", true, build_shim,
       [](CLI::App& c, Bound& b) {
         return pick<ShimCommands>(c, b.shim_install, b.shim_uninstall);
       }},
      {"model", "Manage ML models", true, build_model,
       [](CLI::App& c, Bound& b) {
         return pick<ModelCommands>(c, b.model_fetch, b.model_import, b.model_info);
       }},
  }};
  return table;
}

// The index of the command `word` names, or the table's size when none.
std::size_t find_command(std::string_view word) {
  const auto& table = commands();
  // The comparison is exact, so `Log` matches no row and the index runs to 28, which callers read
  // as no command.
  std::size_t i = 0;
  while (i < table.size() && table[i].word != word) ++i;
  return i;
}

// `run` and `mcp-proxy` end in a command of their own whose words may look like options.
// They are split off here, before the parser sees them: `run` takes every word from its
// first non-option word on (or after `--`); `mcp-proxy` takes only the words after `--`.
// Returns the split-off words, or nothing when there is no split point.
std::optional<std::vector<std::string>> split_tail(std::string_view command,
                                                   std::vector<std::string>& words,
                                                   std::size_t first) {
  // For `run --agent codex ls -l`, `first` is 1. The loop steps over `--agent` and its value,
  // stops at `ls` with `i` at 3, returns "ls" and "-l" and leaves `run --agent codex` for the
  // parser.
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool separator = w == "--";
    bool starts_command = separator;
    if (command == "run") {
      if (w == "--agent") {
        // The form `--agent=codex` is one word that begins with a dash and needs no skip. When
        // `--agent` is the last word the index passes the end, nothing is split off, and the
        // parser reports the missing value.
        ++i;  // its value
        continue;
      }
      // An empty word and a lone `-` count as the start of the command. Other words with a leading
      // dash are left to the parser.
      starts_command = separator || w.empty() || w[0] != '-' || w == "-";
    }
    if (!starts_command) continue;
    // `separator` adds 1 for `--` and 0 for a command word, so `run -- ls` and `run ls` both give
    // "ls". A `--` at the very end gives an empty tail, which is not the same as no split point;
    // `mcp-proxy` tests for both.
    std::vector<std::string> tail(words.begin() + static_cast<std::ptrdiff_t>(i + separator),
                                  words.end());
    // Cuts off the `--` as well. It must follow the copy above, which still reads the words
    // removed here.
    words.resize(i);
    return tail;
  }
  return std::nullopt;
}

// The path of command words from the top to `app`, as usage and help show it.
std::string path_of(const CLI::App* app) {
  // Starts with the command's own name and puts each parent in front: "tail", then "log tail",
  // then "kestrove log tail". The top level has no parent and ends the loop.
  std::string out = app->get_name();
  for (const CLI::App* p = app->get_parent(); p; p = p->get_parent())
    out = p->get_name() + " " + out;
  return out;
}

// In the running desktop's words: a Linux user is not told about "this Mac".
std::string help_of(const CLI::App* app) {
  return common::for_desktop(
      app->get_formatter()->make_help(app, path_of(app), CLI::AppFormatMode::Normal));
}

// The innermost command the parser had entered.
const CLI::App* innermost(const CLI::App& top) {
  // Without a filter, `get_subcommands` lists only those met on the command line. For an error in
  // `log tail --bad` the walk goes from the program to `log` to `tail`, so the message shows the
  // usage of `tail`.
  const CLI::App* app = &top;
  for (auto subs = app->get_subcommands(); !subs.empty(); subs = app->get_subcommands())
    app = subs.front();
  return app;
}

// Joins the message, the usage line of `app` and a hint. Status 2 makes `main` write the text to
// standard error.
ParseStop usage_error(const CLI::App* app, const std::string& message) {
  std::string text = "error: " + message + "\n\n";
  // Every command has the formatter of the top level.
  text +=
      static_cast<const HelpFormatter*>(app->get_formatter().get())->make_usage(app, path_of(app));
  text += "\nFor more information, try '--help'.\n";
  return {2, std::move(text)};
}

// `help WORDS...`: the help of the command path that follows, starting at `from`.
ParseStop help_for(const CLI::App* from, const std::vector<std::string>& words) {
  // Moves down one level per word: `help log tail` goes from the program to `log` to `tail`. With
  // no words the result is the help of `from` itself.
  const CLI::App* app = from;
  for (const std::string& w : words) {
    const CLI::App* next = nullptr;
    // The commands looked up were not parsed themselves, only named as words, so the filter is
    // needed to see them. From the top this relies on the whole tree having been built, which
    // holds because `help` is not a word of the command table.
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
      // Leaves out `help` as a step, so `help help` is a usage error.
      if (sub->get_name() == w && w != "help") next = sub;
    }
    if (!next) return usage_error(app, "unrecognized subcommand '" + w + "'");
    app = next;
  }
  return {0, help_of(app)};
}

}  // namespace

// Keeps what follows the last slash: "/usr/local/bin/kestrove" gives "kestrove", and a path
// without a slash is used whole.
std::string program_name(std::string_view program_path) {
  const auto slash = program_path.rfind('/');
  std::string_view file =
      slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  // Covers an empty path, one that ends in a slash, and a name that is not valid text and would
  // otherwise be copied into help and errors.
  if (file.empty() || !kestrove_core::text::is_utf8(file)) return "kestrove";
  return std::string(file);
}

// Gives an empty optional when no command was asked for, a record for a parsed command, and a
// `ParseStop` for help, version and errors. The parser and `bound` are local to the call; the
// chosen record is moved out before they are destroyed.
ParseResult parse_command_line(std::span<const std::string> args) {
  std::vector<std::string> words;
  // The size test comes first because `begin() + 1` is not valid on an empty span.
  if (args.size() > 1) words.assign(args.begin() + 1, args.end());
  // Returns before a parser exists, so the bare program gets the start text of `main` and not the
  // parser's help.
  if (words.empty()) return std::optional<Commands>();

  CLI::App top("Local security gateway for AI coding agents",
               program_name(args.empty() ? std::string_view() : std::string_view(args[0])));
  // Sub-commands inherit the help flag and the formatter at the moment they are created, so both
  // have to be set before the first `add_subcommand`.
  top.set_help_flag("-h,--help", "Print help");
  // The version text names "kestrove" whatever name the program was started under. Sub-commands do
  // not inherit this flag: `setup --version` is a usage error.
  top.set_version_flag("-V,--version", "kestrove " + std::string(kVersion), "Print version");
  top.require_subcommand(0, 1);
  // `usage_error` casts the formatter of a command to this class without a check, so the tree must
  // not be given another one.
  top.formatter(std::make_shared<HelpFormatter>());

  // The top level takes only flags, so the command word is the first word that is not one.
  std::size_t at = 0;
  while (at < words.size() && !words[at].empty() && words[at][0] == '-' && words[at] != "--") ++at;
  const auto& table = commands();
  // A line made up of flags alone leaves `at` at the end and names nothing. In `log tail` the
  // first word is found at index 16 of the table.
  const std::size_t named = at < words.size() ? find_command(words[at]) : table.size();
  const bool one = named < table.size();

  // Build only what this command line can reach: the named command alone, nothing for a
  // bare version request, else the whole tree (top-level help, `help`, unknown words).
  Bound bound;
  const bool version_only = words.size() == 1 && (words[0] == "-V" || words[0] == "--version");
  // Uses the same index as the table, so the loop after the parse finds the `take` that belongs to
  // a command. Rows that were not built stay null.
  std::vector<CLI::App*> built(table.size(), nullptr);
  CLI::App* top_help = nullptr;
  if (!version_only) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (one && named != i) continue;
      CLI::App* c = top.add_subcommand(std::string(table[i].word), table[i].about);
      table[i].build(*c, bound);
      // Must follow `build`, which adds the group's own sub-commands; `pick` relies on `help`
      // being the last.
      if (table[i].group) add_help_command(*c, bound);
      built[i] = c;
    }
    // Stays null when a command is named. `log help tail` is then answered by the group's own
    // `help`.
    if (!one) top_help = add_help_command(top, bound);
  }

  std::optional<std::vector<std::string>> tail;
  // Shortens `words`, so it has to run before they are copied for the parser. `at + 1` is the
  // first word after the command.
  if (one && (table[named].word == "run" || table[named].word == "mcp-proxy"))
    tail = split_tail(table[named].word, words, at + 1);

  try {
    // This overload of `parse` expects the words last first and without the program name.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    top.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help and version exceptions derive from `ParseError`, so their handlers must stand
    // before the general one. Otherwise a request for help would end as a usage error with status
    // 2.
    return tl::unexpected(ParseStop{0, help_of(innermost(top))});
  } catch (const CLI::CallForAllHelp&) {
    return tl::unexpected(ParseStop{0, help_of(innermost(top))});
  } catch (const CLI::CallForVersion& e) {
    // `what()` carries the version text set with the flag above.
    return tl::unexpected(ParseStop{0, std::string(e.what()) + "\n"});
  } catch (const CLI::ParseError& e) {
    return tl::unexpected(usage_error(innermost(top), e.what()));
  }

  if (top_help && top_help->parsed()) return tl::unexpected(help_for(&top, bound.help_words));
  for (std::size_t i = 0; i < table.size(); ++i) {
    CLI::App* c = built[i];
    // Only the parsed command gets past this test, and each path below it returns, so the loop
    // ends with the first parsed command.
    if (!c || !c->parsed()) continue;
    if (table[i].group) {
      CLI::App* group_help = c->get_subcommand("help");
      // The walk starts at the group, so for `log help tail` the stored word is just "tail".
      if (group_help->parsed()) return tl::unexpected(help_for(c, bound.help_words));
    }
    if (table[i].word == "mcp-proxy") {
      if (!bound.mcp_proxy.cmd.empty())
        return tl::unexpected(usage_error(c, "unexpected argument '" + bound.mcp_proxy.cmd.front() +
                                                 "' found; the server command goes after `--`"));
      // No tail means that no `--` was given, an empty one that nothing followed it. Both leave
      // the proxy without a server to start.
      if (!tail || tail->empty())
        return tl::unexpected(
            usage_error(c, "the following required argument was not provided: cmd"));
      // These words went round the parser and its validators, so the UTF-8 rule is applied here by
      // hand.
      for (const std::string& w : *tail) {
        if (!text_error(w).empty()) return tl::unexpected(usage_error(c, "CMD: " + text_error(w)));
      }
      bound.mcp_proxy.cmd = std::move(*tail);
    }
    if (table[i].word == "run") {
      // Words the parser took as positionals (such as "-5") come before the split-off ones.
      if (tail) bound.run.cmd.insert(bound.run.cmd.end(), tail->begin(), tail->end());
      // Runs after the two sources are joined, because the CMD positional has no check of its own.
      // An empty command is not refused here, unlike for `mcp-proxy`.
      for (const std::string& w : bound.run.cmd) {
        if (!text_error(w).empty()) return tl::unexpected(usage_error(c, "CMD: " + text_error(w)));
      }
    }
    std::optional<Commands> record = table[i].take(*c, bound);
    // A group needs a sub-command; without one its help is the error.
    if (!record) return tl::unexpected(ParseStop{2, help_of(c)});
    return record;
  }
  // Reached when the line parsed but held no command; `main` then prints the start text, as for
  // the bare program.
  return std::optional<Commands>();
}

}  // namespace kestrove::cli
