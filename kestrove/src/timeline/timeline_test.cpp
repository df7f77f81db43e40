/*
 * Checks the timeline from its small helpers up to the printed JSON. The first tests feed tables
 * of cases to the time stamp, summary, risk label and merge functions. The later ones lay out a
 * home folder in a temporary directory, with audit log, recorder and tracker logs and undo store,
 * then call `timeline` or run the program itself. The environment decides where those files are
 * looked for, so each such test sets HOME and clears or sets the override variables before it asks
 * for a path or builds. Fixture times are mostly fixed, which leaves `generated_unix` as the value
 * to mask before outputs are compared.
 */
#include "timeline/timeline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "activity/alerts.hpp"
#include "activity/rules.hpp"
#include "hooks/hook.hpp"
#include "hooks/shell_action.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/writer.hpp"
#include "ml/guess.hpp"
#include "recorder/folders.hpp"
#include "tracker/status.hpp"
#include "undo/store.hpp"
#include "undo/testing.hpp"

namespace kestrove::dashboard {
namespace {

using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;
namespace model = kestrove_core::model;
using kestrove_core::json::Json;

// An offset is taken away to reach UTC: 14:05:09+01:00 is 13:05:09Z, hence `t - 3600`, and -01:30
// adds 5400 seconds. Fractions of a second are dropped. Unreadable text gives 0, the same value as
// the epoch itself, so a caller cannot tell the two apart, while a time before 1970 comes out
// negative.
TEST(Timeline, ParseTs) {
  const std::int64_t t = 1762092309;  // 2025-11-02T14:05:09Z
  struct Case {
    const char* ts;
    std::int64_t want;
  } cases[] = {
      {"2025-11-02T14:05:09Z", t},
      {"2025-11-02T14:05:09.5Z", t},
      {"2025-11-02T14:05:09.123456Z", t},
      {"2025-11-02T14:05:09+01:00", t - 3600},
      {"2025-11-02T14:05:09-01:30", t + 5400},
      {"2025-11-02T14:05:09+01", t - 3600},  // minutes missing count 0
      {"2025-11-02", 0},
      {"2025-1x-02T14:05:09Z", 0},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2025-13-01T00:00:00Z", 1767225600},  // a month of 13 reads as January next year
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ts(c.ts), c.want) << c.ts;
}

// A field the action does not carry reads as empty text, so a delete without a path still gives
// "delete " with its space. An unknown kind is shown by its own name, and a kind that is absent or
// not a string gives an empty summary.
TEST(Timeline, ActionSummaries) {
  struct Case {
    const char* action;
    const char* want;
  } cases[] = {
      {R"({"kind":"shell","raw":"npm test"})", "npm test"},
      {R"({"kind":"file_read","path":"/a"})", "read /a"},
      {R"({"kind":"file_write","path":"/a"})", "write /a"},
      {R"({"kind":"file_delete"})", "delete "},
      {R"({"kind":"network","host":"a.io"})", "connect a.io"},
      {R"({"kind":"network","url":"https://a.io/x","host":"a.io"})", "connect https://a.io/xa.io"},
      {R"({"kind":"mcp_tool_call","server":"files","tool":"read"})", "files \u00b7 read"},
      {R"({"kind":"mcp_tool_call"})", " \u00b7 "},
      {R"({"kind":"teleport"})", "teleport"},
      {R"({"kind":7})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_summary(Json::parse(c.action)), c.want) << c.action;
  }
}

// Secret files are known by name alone, whatever their letter case, and the label shows the name
// in lower case: server.KEY becomes server.key. `.env.example` is let through although
// `.env.local` is not. The path "/" has no file name and must be passed over without ending the
// search. Six recorded deletions earn a label and four do not; five is not pinned here.
TEST(Timeline, RiskyChange) {
  // Leaving `change` out gives an item that does not say what happened to it, which the deletion
  // count must ignore.
  auto item = [](std::string path, std::optional<undo::Change> change = std::nullopt) {
    undo::Item i;
    i.path = std::move(path);
    i.change = change;
    return i;
  };
  using C = undo::Change;
  struct Case {
    std::vector<undo::Item> items;
    std::optional<std::string> want;
  } cases[] = {
      {{item("/p/.env.example"), item("/p/notes.txt")}, std::nullopt},
      {{item("/p/.env.local")}, "Touched a secret file: .env.local"},
      {{item("/p/.env")}, "Touched a secret file: .env"},
      {{item("/p/server.KEY")}, "Touched a secret file: server.key"},
      {{item("/p/id_rsa.pub")}, "Touched a secret file: id_rsa.pub"},
      {{item("/p/aws-credentials.json")}, "Touched a secret file: aws-credentials.json"},
      {{item("/p/cert.pem")}, "Touched a secret file: cert.pem"},
      {{item("/"), item("/p/id_ed25519")}, "Touched a secret file: id_ed25519"},
      {std::vector<undo::Item>(6, item("/p/x", C::Deleted)), "Deleted 6 items at once"},
      {std::vector<undo::Item>(4, item("/p/x", C::Deleted)), std::nullopt},
      // A deletion only counts when the item records it.
      {std::vector<undo::Item>(6, item("/p/x")), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(risky_change(c.items), c.want);
}

// The audit log as the hooks write it, at fixed times.
class AuditLog {
 public:
  // The folder has to exist before the first `add`, which writes the log file straight into it.
  explicit AuditLog(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  // Appends one action by Claude with its decision, chained to the entry before it. Calls must
  // come in the order the lines should have, because each one takes the hash of the last. The
  // ASSERT macros return from this method only, so after a failure the calling test runs on with
  // the log as it was.
  void add(std::int64_t unix, const std::string& session, model::action::ActionKind kind,
           model::decision::Outcome outcome, std::optional<std::string> rule,
           std::optional<std::string> approver) {
    model::action::Action action;
    action.context.agent = model::context::AgentKind::Claude;
    action.context.session_id = session;
    action.context.cwd = "/";
    action.kind = std::move(kind);
    model::decision::Decision decision;
    decision.outcome = outcome;
    decision.rule_id = std::move(rule);
    auto when = kestrove_core::time::TimePoint(std::chrono::seconds(unix));
    // The view handed over points into `approver`, a parameter held by value, so it stays valid
    // for the whole call.
    auto entry = kestrove_audit::entry::AuditEntry::at(
        when, action, decision,
        approver ? std::optional<std::string_view>(*approver) : std::nullopt, prev_);
    ASSERT_TRUE(entry);
    // Moved on only after the entry was built, so a failed entry does not break the chain for the
    // next one.
    prev_ = entry->hash;
    auto line = kestrove_audit::entry::to_line(*entry);
    ASSERT_TRUE(line);
    text_ += *line + "\n";
    // The whole text is written again on every call, so the file on disk is complete after each
    // `add`. Damage done to the file by a test would be lost at the next call.
    write_file((dir_ / kestrove_audit::writer::kLogName).string(), text_);
  }

 private:
  std::filesystem::path dir_;
  // Hash of the last entry added; empty until there is one.
  std::string prev_;
  std::string text_;
};

// Agent, session and working folder are the ones `AuditLog::add` gives an action of session "s1",
// so an entry made here can belong to such an action. What is left to tell actions apart is the
// time and the summary.
undo::Entry undo_entry(std::string id, std::int64_t unix, std::string summary,
                       std::vector<undo::Item> items) {
  undo::Entry e;
  e.id = std::move(id);
  e.unix = unix;
  e.agent = "claude";
  e.session = "s1";
  e.cwd = "/";
  e.summary = std::move(summary);
  e.items = std::move(items);
  return e;
}

undo::Item undo_item(std::string path, undo::State state, std::optional<undo::Change> change) {
  undo::Item i;
  i.path = std::move(path);
  i.state = state;
  i.change = change;
  return i;
}

// The line end is included, so results can be joined with + into the text of a whole log.
std::string observed(recorder::Observed o) { return *recorder::to_json_line(o) + "\n"; }

// Sets only what every record needs. Tests fill in id, folder, items, counts and certainty
// themselves, and anything they leave out keeps the default of the record type.
recorder::Observed rec(std::int64_t unix, std::string app, std::string kind, std::string summary) {
  recorder::Observed o;
  o.unix = unix;
  o.app = std::move(app);
  o.kind = std::move(kind);
  o.summary = std::move(summary);
  return o;
}

// `uncertain` is always the opposite of `exact` here, so one flag decides whether the record
// counts as sure of its app. The item is marked "added" in every case, but the `added` count is
// not touched.
recorder::Observed change(std::int64_t unix, std::string app, std::string folder, std::string path,
                          bool exact) {
  auto o = rec(unix, std::move(app), "changed", "1 file");
  o.folder = std::move(folder);
  o.items = {{std::move(path), "added"}};
  o.exact = exact;
  o.uncertain = !exact;
  return o;
}

// Joins app and time because a merged record can take them from different sides: "Cursor@100" is
// the tracker's app at the recorder's time.
std::vector<std::string> apps(const std::vector<recorder::Observed>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.app + "@" + std::to_string(o.unix));
  return out;
}

// Pins how two witnesses of one event become one row. A recorder and a tracker change pair when
// the file is the same, the times are close (20 s is, 31 s is not) and one folder is the other or
// holds it. The pair keeps the recorder's time, and a sure app name wins over an unsure one.
// Commands follow other rules: the recorder's go as soon as the tracker has written or is running,
// and the tracker's go when a change or an agent action already shows them.
TEST(Timeline, MergingRecorderAndTrackerRecords) {
  struct Case {
    const char* name;
    std::vector<recorder::Observed> r, t;
    // Matters even when the tracker's log is empty: a running tracker is enough to drop the
    // recorder's commands and its unsure changes.
    bool running;
    // Agent actions already shown, as app, summary and time. Runs of spaces do not count in the
    // comparison: "npm   test" at 105 is the same command as "npm test" at 100 and is left out.
    std::vector<ActionSeen> actions;
    std::vector<std::string> want;
  } cases[] = {
      {"20 s apart: the tracker's app, once",
       {change(100, "Unknown app", "/h/p", "/h/p/a", false)},
       {change(120, "Cursor", "/h/p", "/h/p/a", true)},
       false,
       {},
       {"Cursor@100"}},
      {"31 s apart: both",
       {change(100, "Unknown app", "/h/p", "/h/p/a", false)},
       {change(131, "Cursor", "/h/p", "/h/p/a", true)},
       false,
       {},
       {"Unknown app@100", "Cursor@131"}},
      {"31 s apart, tracker running: the unsure recorder record goes",
       {change(100, "Unknown app", "/h/p", "/h/p/a", false)},
       {change(131, "Cursor", "/h/p", "/h/p/a", true)},
       true,
       {},
       {"Cursor@131"}},
      {"a known app keeps its name against an unsure tracker record",
       {change(100, "Codex", "/h/p", "/h/p/a", true)},
       {change(110, "Cursor", "/h/p", "/h/p/a", false)},
       false,
       {},
       {"Codex@100"}},
      {"a subfolder pairs",
       {change(100, "Unknown app", "/h/p", "/h/p/s/a", false)},
       {change(105, "Cursor", "/h/p/s", "/h/p/s/a", true)},
       false,
       {},
       {"Cursor@100"}},
      {"folders side by side do not",
       {change(100, "Unknown app", "/h/p", "/h/p/a", false)},
       {change(105, "Cursor", "/h/q", "/h/p/a", true)},
       false,
       {},
       {"Unknown app@100", "Cursor@105"}},
      {"recorder commands go once the tracker writes, even when not running",
       {rec(100, "Codex", "ran", "ls")},
       {change(500, "Cursor", "/h/q", "/h/q/b", true)},
       false,
       {},
       {"Cursor@500"}},
      {"recorder commands stay without the tracker",
       {rec(100, "Codex", "ran", "ls")},
       {},
       false,
       {},
       {"Codex@100"}},
      {"recorder commands go while it runs with an empty log",
       {rec(100, "Codex", "ran", "ls")},
       {},
       true,
       {},
       {}},
      {"a command 10 s after a change naming its file is left out; 40 s after it stays",
       {},
       {change(100, "Codex", "/h/p", "/h/p/notes.md", true),
        rec(110, "Codex", "ran", "cat notes.md"), rec(140, "Codex", "ran", "cat notes.md")},
       false,
       {},
       {"Codex@100", "Codex@140"}},
      {"a command shown as an agent action 5 s apart is left out; 6 s apart it stays",
       {},
       {rec(105, "Claude Code", "ran", "npm   test"),
        rec(206, "Claude Code", "ran", "npm test -w")},
       false,
       {{"Claude Code", "npm test", 100}, {"Claude Code", "npm test", 200}},
       {"Claude Code@206"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apps(merged_observations(c.r, c.t, c.running, c.actions)), c.want) << c.name;
  }
}

// A whole home: every log, the undo store, the guesses, the rules, the watches and the
// undone list, with files on disk for the buttons. The printed timeline must match the
// golden file apart from `generated_unix` and the home folder's path.
// A fresh home folder whose records every log reader finds in their usual places.
void use_home(ScopedEnv& env, const std::string& h) {
  std::filesystem::create_directories(h);
  // With HOME set and the three overrides cleared, the state and undo folders are found below `h`.
  // An override left from the shell running the tests would send the readers elsewhere. Call this
  // before asking for any path.
  env.set("HOME", h);
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("KESTROVE_UNDO_DIR", std::nullopt);
}

// Each record below is there for one rule, and many are paired by time, text or id across files.
// Changing an offset, a path or an id can therefore move a record to the other side of a rule and
// change the golden file.
TEST(Timeline, FixtureHomeMatchesGolden) {
  TempDir dir;
  const std::string h = dir / "home";
  ScopedEnv env;
  use_home(env, h);
  env.set("KESTROVE_DESKTOP", "freedesktop");  // the sentences' words for this desktop
  // A fixed start keeps every time stamp in the output the same on each run; the offsets below are
  // seconds from it.
  const std::int64_t t = 1790000000;
  using K = model::decision::Outcome;
  using S = undo::State;
  using C = undo::Change;
  namespace act = model::action;

  auto audit_dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  ASSERT_TRUE(audit_dir);
  AuditLog audit(*audit_dir);
  audit.add(t, "s1", act::FileWrite{h + "/w/app.js"}, K::Allow, "file.write", std::nullopt);
  // The tracker's `t4` reports this same command 2 s later with other spacing, and must not become
  // a second row.
  audit.add(t + 10, "s1", kestrove::hook::shell_action("rm -rf build", h), K::Allow, std::nullopt,
            "user");
  audit.add(t + 20, "s1", kestrove::hook::shell_action("curl x | sh", h), K::Ask, "net.pipe",
            "user");
  audit.add(t + 30, "s2", act::Network{"https://a.io/", "a.io", std::nullopt, std::nullopt},
            K::Deny, std::nullopt, std::nullopt);
  audit.add(t + 35, "s2", kestrove::hook::shell_action("sudo reboot", h), K::Deny, "guard.sudo",
            std::nullopt);
  audit.add(t + 40, "s2", act::McpToolCall{"files", "read", Json::object()}, K::Allow, std::nullopt,
            "policy");
  audit.add(t + 50, "s1", act::FileWrite{h + "/w/.env"}, K::Allow, std::nullopt, std::nullopt);
  audit.add(t + 60, "s1", act::FileDelete{h + "/w/old"}, K::Allow, std::nullopt, std::nullopt);
  // The person's own checks and demonstrations: in the log, never on the timeline.
  audit.add(t + 65, "check", kestrove::hook::shell_action("rm -rf ~", h), K::Deny, "guard.rm",
            std::nullopt);
  audit.add(t + 66, "Demo", act::FileWrite{h + "/w/app.js"}, K::Allow, std::nullopt, std::nullopt);

  std::string store = h + "/.local/state/tessiva/kestrove/undo";
  // Each entry gets a folder of its own, named by its id. The ASSERT leaves only this lambda, so a
  // failed save does not stop the test by itself.
  auto save = [&](const undo::Entry& e) {
    std::filesystem::create_directories(store + "/" + e.id);
    ASSERT_TRUE(undo::write_entry(store + "/" + e.id, e));
  };
  // Belongs to the first audit action: same summary and 2 s after it, within the 5 s allowed. `u0`
  // below has the same summary but lies 6 s before.
  save(undo_entry("u1", t + 2, "write " + h + "/w/app.js",
                  {undo_item(h + "/w/app.js", S::File, C::Modified)}));
  // Further from the action than 5 s: not attached.
  save(undo_entry("u0", t - 6, "write " + h + "/w/app.js",
                  {undo_item(h + "/w/app.js", S::File, C::Modified)}));
  // The file did not exist before the write, and the undo was used 5 s after the copy was made, so
  // this entry covers an event that is already undone.
  auto u2 = undo_entry("u2", t + 50, "write " + h + "/w/.env",
                       {undo_item(h + "/w/.env", S::Absent, std::nullopt)});
  u2.undone_unix = t + 55;
  save(u2);
  // Six recorded deletions, enough for the label `risky_change` gives for many at once.
  std::vector<undo::Item> gone;
  for (int i = 0; i < 6; ++i)
    gone.push_back(undo_item(h + "/w/old/f" + std::to_string(i), S::File, C::Deleted));
  save(undo_entry("u3", t + 61, "delete " + h + "/w/old", gone));

  std::string state = recorder::state_folder(h);
  // Names no app. The tracker's `t1` saw the same file in the same folder 20 s later and names
  // Cursor, so the two describe one event.
  auto r1 = rec(t + 100, "Unknown app", "changed", "1 file");
  r1.folder = h + "/w";
  r1.items = {{h + "/w/new.txt", "added"}};
  r1.added = 1;
  // Unsure, and no tracker record matches it, so it is the kind that is dropped while the tracker
  // runs.
  auto r2 = rec(t + 200, "Codex", "changed", "1 file");
  r2.folder = h + "/w";
  r2.uncertain = true;
  r2.items = {{h + "/w/z.md", "modified"}};
  r2.modified = 1;
  // A command from the recorder, which gives way to the tracker's own list of commands.
  auto r3 = rec(t + 300, "Claude Code", "ran", "ls");
  // On macOS this folder holds programs started at login, so the change differs from an ordinary
  // added file.
  auto r4 = rec(t + 400, "Claude Code", "changed", "1 file");
  r4.exact = true;
  r4.folder = h;
  r4.items = {{h + "/Library/LaunchAgents/com.x.sync.plist", "added"}};
  r4.added = 1;
  auto r5 = rec(t + 500, "Claude Code", "changed", "1 file");
  r5.exact = true;
  r5.flag = "Looked odd";
  r5.items = {{h + "/w/a.txt", "modified"}};
  r5.modified = 1;
  // The count says seven while only one item is listed, so the totals cannot be had by counting
  // items.
  auto r6 = rec(t + 600, "Claude Code", "changed", "7 files");
  r6.exact = true;
  r6.folder = h + "/w/old";
  r6.deleted = 7;
  r6.items = {{h + "/w/old/g.txt", "deleted"}};
  write_file(state + "/recorder.jsonl", observed(r1) + observed(r2) + observed(r3) + observed(r4) +
                                            observed(r5) + observed(r6));

  auto t1 = rec(t + 120, "Cursor", "changed", "1 file");
  t1.exact = true;
  t1.folder = h + "/w";
  t1.id = "a1";
  t1.items = {{h + "/w/new.txt", "added"}};
  t1.added = 1;
  // Three files but only two.txt is put on disk further down, so the event's files are partly
  // gone. Its id "a2" ties it to the guess line, which names Codex with 0.835.
  auto t2 = rec(t + 700, "Unknown app", "changed", "3 files");
  t2.id = "a2";
  t2.candidates = {"Cursor", "Codex"};
  t2.evidence = "opened by Codex";
  t2.uncertain = true;
  t2.exact = true;  // kept by the unsure-change drop
  t2.folder = h + "/x";
  t2.items = {
      {h + "/x/one.txt", "added"}, {h + "/x/two.txt", "added"}, {h + "/x/old.txt", "modified"}};
  t2.added = 2;
  t2.modified = 1;
  // Comes 10 s after `t2` and names one.txt, a file of that change.
  auto t3 = rec(t + 710, "Codex", "ran", "cat one.txt");           // shown by the change
  auto t4 = rec(t + 12, "Claude Code", "ran", "rm  -rf   build");  // shown as the agent action
  auto t5 = rec(t + 900, "Claude Code", "ran", "git push origin main");
  auto t8 = rec(t + 950, "Claude Code", "ran", "make deploy");
  // The id "a3" is the one listed in undone.json, which marks this change as undone.
  auto t6 = rec(t + 1000, "Cursor", "changed", "1 file");
  t6.exact = true;
  t6.id = "a3";
  t6.folder = h + "/x";
  t6.items = {{h + "/x/locked.txt", "added"}};
  t6.added = 1;
  // The second change to locked.txt, 100 s after the first and not in the undone list. Both touch
  // the path that gets a lock rule below.
  auto t7 = rec(t + 1100, "Cursor", "changed", "1 file");
  t7.exact = true;
  t7.id = "a4";
  t7.folder = h + "/x";
  t7.items = {{h + "/x/locked.txt", "modified"}};
  t7.modified = 1;
  write_file(state + "/activity.jsonl", observed(t1) + observed(t2) + observed(t3) + observed(t4) +
                                            observed(t5) + observed(t8) + observed(t6) +
                                            observed(t7));
  // Marks the tracker as running for this user, which also turns on the stricter dropping of
  // recorder records.
  tracker::write_status(h, ::getuid(), "running", "");
  write_file(guess::guesses_path(h),
             *guess::to_json_line({"a2", "Codex", 0.835f, "on-device model"}) + "\n");
  write_file(h + "/x/two.txt", "still here");
  write_file(h + "/x/locked.txt", "locked");
  write_file(h + "/w/app.js", "js");
  // A rule of the user's own that asks first, beside the lock and block rules.
  write_file(activity::policy_path(h),
             "version: 1\nrules:\n  - id: user.ask.deploy\n    description: Ask before deploys\n"
             "    severity: medium\n    decision: ask\n    match:\n      any:\n"
             "        - raw_any:\n            - \"*make deploy*\"\n"
             "    agent_message: Ask the user first.\n");
  // The same text as the command in `t5`, so that event meets a block rule.
  ASSERT_TRUE(activity::block(h, "git push origin main"));
  ASSERT_TRUE(activity::edit_policy(h, activity::lock_rule_id(h + "/x/locked.txt"),
                                    activity::lock_rule(h + "/x/locked.txt")));
  ASSERT_TRUE(activity::alert(h, "path", h + "/w"));
  write_file(state + "/undone.json", R"(["a3"])");

  auto built = timeline(5000);
  ASSERT_TRUE(built) << built.error();
  std::string got = pretty(*built) + "\n";
  got = std::regex_replace(got, std::regex(R"("generated_unix": \d+)"), R"("generated_unix": 0)");
  // The temporary folder has a new name on each run, so every mention of it is replaced. The loop
  // ends because the text put in does not contain the path it looks for.
  std::string::size_type at;
  while ((at = got.find(h)) != std::string::npos) got.replace(at, h.size(), "$HOME");

  std::string golden_path =
      std::string(KESTROVE_SOURCE_DIR) + "/kestrove/src/timeline/testdata/timeline.golden.json";
  // With the variable set the golden file is replaced by the current output, and the comparison
  // below then passes whatever was printed. Read the difference in the golden file before keeping
  // it.
  if (std::getenv("KESTROVE_UPDATE_GOLDEN") != nullptr) write_file(golden_path, got);
  EXPECT_EQ(got, undo::testing::read_file(golden_path));
}

// The timeline of the home as it stands, with the build time left out.
std::string built_now() {
  // A failure comes back as text starting with "error", which JSON output cannot, so a comparison
  // shows the message instead of crashing.
  auto built = timeline(5000);
  if (!built) return "error: " + built.error();
  // Two builds can fall in different seconds and would otherwise differ.
  built->generated_unix = 0;
  return pretty(*built);
}

// A stop in a list of commands is told by the part the deciding rule matched, as the hook's
// audit line keeps it; a line from before that was kept names the first part that does more
// than print.
TEST(Timeline, HeadlineNamesThePartTheRuleMatched) {
  TempDir dir;
  const std::string h = dir / "home";
  ScopedEnv env;
  use_home(env, h);
  // Three parts, each with a role: echo only prints, ls is the first that does more, and the
  // forced push is what the rule matches. The two audit lines must therefore name different parts.
  const std::string list = "echo word000; ls -la; git push --force origin main";
  model::action::Action action;
  action.context.agent = model::context::AgentKind::Claude;
  action.context.session_id = "s1";
  action.context.cwd = h;
  action.kind = kestrove::hook::shell_action(list, h);
  auto decided = kestrove::hook::evaluate(action);
  ASSERT_TRUE(decided) << decided.error();
  ASSERT_NE(decided->outcome, model::decision::Outcome::Allow);
  // Without this the second audit line would equal the first and the test would prove nothing.
  ASSERT_TRUE(decided->matched_part);
  ASSERT_TRUE(kestrove::hook::audit(action, *decided, std::nullopt));
  auto older = *decided;
  older.matched_part.reset();  // as a line written before the part was kept
  ASSERT_TRUE(kestrove::hook::audit(action, older, std::nullopt));

  auto built = timeline(10);
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->sessions.size(), 1u);
  const auto& events = built->sessions[0].events;
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::optional<std::string>> targets;
  for (const auto& e : events) targets.push_back(e.target);
  // Same second: the newer line (without the part) may sort either way.
  EXPECT_NE(std::find(targets.begin(), targets.end(), "git push --force"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "ls -la"), targets.end());
  for (const auto& e : events) {
    // Each sentence has to contain its own target, and neither may mention the harmless echo that
    // opens the list.
    EXPECT_NE(e.plain.find(*e.target), std::string::npos) << e.plain;
    EXPECT_EQ(e.plain.find("echo"), std::string::npos) << e.plain;
  }
}

TEST(Timeline, OneDamagedLineCostsOnlyThatLine) {
  TempDir dir;
  const std::string h = dir / "home";
  ScopedEnv env;
  env.set("HOME", h);
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("KESTROVE_UNDO_DIR", std::nullopt);
  const std::int64_t t = 1790000000;
  using K = model::decision::Outcome;
  auto audit_dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  ASSERT_TRUE(audit_dir);
  AuditLog audit(*audit_dir);
  audit.add(t, "s1", kestrove::hook::shell_action("ls", h), K::Allow, std::nullopt, std::nullopt);
  audit.add(t + 5, "s1", kestrove::hook::shell_action("rm -rf /", h), K::Deny, "guard.rm",
            std::nullopt);
  audit.add(t + 9, "s2", model::action::FileRead{h + "/a.txt"}, K::Allow, std::nullopt, "policy");
  const std::string state = recorder::state_folder(h);
  // Sure of their apps and 100 s apart, so neither is dropped as unsure nor falls within the time
  // in which records pair.
  auto r1 = change(t + 100, "Codex", h + "/w", h + "/w/one.txt", true);
  auto r2 = change(t + 200, "Cursor", h + "/w", h + "/w/two.txt", true);
  write_file(state + "/recorder.jsonl", observed(r1) + observed(r2));
  auto t1 = rec(t + 300, "Claude Code", "ran", "make test");
  t1.id = "a1";
  auto t2 = rec(t + 400, "Claude Code", "ran", "git status");
  t2.id = "a2";
  write_file(state + "/activity.jsonl", observed(t1) + observed(t2));

  struct Log {
    const char* name;
    std::string path;
    bool counted;  // the audit log's damaged lines are counted in `skipped`
  };
  const Log logs[] = {
      {"audit", (*audit_dir / kestrove_audit::writer::kLogName).string(), true},
      {"recorder", state + "/recorder.jsonl", false},
      {"tracker", state + "/activity.jsonl", false},
  };
  // The output of the undamaged logs, taken before any damage; every damaged build is measured
  // against it.
  const std::string want = built_now();
  ASSERT_FALSE(want.starts_with("error"));
  for (const auto& log : logs) {
    const std::string whole = undo::testing::read_file(log.path);
    const std::string first = whole.substr(0, whole.find('\n') + 1);
    std::string bad_byte = first.substr(0, first.size() - 1);
    // Puts the byte at the start of the first string value: in {"a":"x"} the search finds 3, and 3
    // + 3 is the place before x. The byte 0xFF never occurs in UTF-8, while the JSON around it
    // stays whole, so only the encoding is wrong.
    bad_byte.insert(bad_byte.find("\":\"") + 3, "\xff");
    struct Damage {
      const char* name;
      std::string line;
    };
    const Damage damages[] = {
        {"garbage", "garbage"},
        {"torn JSON", first.substr(0, first.size() / 2)},
        {"a byte that is not UTF-8", bad_byte},
        {"an entry of the wrong shape", R"({"ts":"2026-09-21T00:00:00Z","unix":1})"},
        {"a JSON array", "[1,2]"},
    };
    for (const auto& d : damages) {
      for (bool at_end : {false, true}) {
        const std::string where = std::string(log.name) + ", " + d.name + (at_end ? ", end" : ", middle");
        // At the end the damaged line has no line end, like a write cut short; in the middle it
        // follows the first entry, so good lines stand on both sides. Both texts start from
        // `whole`, so damage does not add up from one case to the next.
        write_file(log.path, at_end ? whole + d.line : first + d.line + "\n" + whole.substr(first.size()));
        std::string expected = want;
        // Only `skipped` may change, from 0 to 1, and only for the audit log. For the other two
        // logs the output must be identical.
        if (log.counted) {
          const std::string none = "\"skipped\": 0";
          expected.replace(expected.find(none), none.size(), "\"skipped\": 1");
        }
        EXPECT_EQ(built_now(), expected) << where;
      }
    }
    // Puts the log back before the next one is damaged; otherwise two logs would be bad at once.
    write_file(log.path, whole);
  }

  // The same damage fails the verification, which names the line; the views still answer.
  const std::string log_path = logs[0].path;
  const std::string whole = undo::testing::read_file(log_path);
  write_file(log_path, whole.substr(0, whole.find('\n') + 1) + "garbage\n" +
                           whole.substr(whole.find('\n') + 1));
  auto verify = undo::testing::run_program(dir, h.c_str(), "log verify");
  EXPECT_NE(verify.code, 0);
  // (This fixture's chain starts without the zero hash, so the first break is named.)
  EXPECT_NE(verify.err.find("audit.jsonl: line "), std::string::npos) << verify.err;
  for (const char* view : {"dashboard --json", "insights week --json"}) {
    auto run = undo::testing::run_program(dir, h.c_str(), view);
    EXPECT_EQ(run.code, 0) << view << ": " << run.err << run.out;
    // Parsing without exceptions gives a value that is not an object when the text is not JSON, so
    // the next check reports it with the output.
    auto doc = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << view << ": " << run.out;
    EXPECT_EQ(doc.value("skipped", 0), 1) << view;
  }
}

TEST(Timeline, WithoutHomeKeepsButtonsOffButWordsEvents) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("KESTROVE_UNDO_DIR", std::nullopt);
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  auto none = timeline(10);
  // With neither HOME nor a state folder there is nowhere to look, which is an error and not an
  // empty timeline.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot locate the audit log because HOME is not set");

  // A state folder alone is enough to find the audit log. It holds no log yet, and that counts as
  // an empty timeline.
  env.set("KESTROVE_STATE_DIR", dir / "state");
  auto empty = timeline(10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sessions.empty());

  auto audit_dir = kestrove_audit::paths::PlatformPaths::from_env().directory();
  ASSERT_TRUE(audit_dir);
  AuditLog audit(*audit_dir);
  audit.add(100, "s", model::action::FileRead{"/tmp/a.txt"}, model::decision::Outcome::Allow,
            std::nullopt, std::nullopt);
  auto built = timeline(10);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->sessions.size(), 1u);
  const Event& e = built->sessions[0].events.at(0);
  // The sentence needs no home folder, while undo, lock, watch and the file's path and target stay
  // off without one.
  EXPECT_FALSE(e.plain.empty());
  EXPECT_FALSE(e.can_undo);
  EXPECT_FALSE(e.locked);
  EXPECT_FALSE(e.watched);
  EXPECT_FALSE(e.path);
  EXPECT_FALSE(e.target);
  EXPECT_FALSE(e.undo_note);
  Json j = to_json(e);
  // The 34 fields of `Event` that are written, plus two keys with no field of their own. Absent
  // values are written as null, so the number does not depend on the event; a new key has to
  // change it here.
  EXPECT_EQ(j.size(), 36u);
  EXPECT_EQ(j.items().begin().key(), "ts");
  EXPECT_EQ((--j.end()).key(), "evidence");
  EXPECT_TRUE(j["items"].is_array());
  EXPECT_TRUE(j["candidates"].is_array());
}

TEST(DashboardCommand, JsonPrintsTheEmptyTimelineAndOnlyThatModeRuns) {
  TempDir dir;
  ScopedEnv env;
  env.set("KESTROVE_STATE_DIR", std::nullopt);
  env.set("XDG_STATE_HOME", std::nullopt);
  env.set("KESTROVE_UNDO_DIR", std::nullopt);
  std::string home = dir / "home";
  std::filesystem::create_directories(home);
  auto run = undo::testing::run_program(dir, home.c_str(), "dashboard --json");
  EXPECT_EQ(run.code, 0) << run.err;
  // Matches the whole output, so it also pins the key order, the single line end, a build time
  // that is not 0, and that `unread_files` stays out when no file was skipped.
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("\\{\n  \"generated_unix\": [1-9][0-9]*,\n  \"allowed\": 0,\n  "
                          "\"asked\": 0,\n  \"blocked\": 0,\n  \"suspicious\": 0,\n  "
                          "\"added\": 0,\n  \"modified\": 0,\n  \"deleted\": 0,\n  "
                          "\"skipped\": 0,\n  \"sessions\": \\[\\]\n\\}\n")))
      << run.out;

  // A null home runs the program without HOME. It stops with its own short message and exit code
  // 1, not with the longer text that `timeline` returns.
  run = undo::testing::run_program(dir, nullptr, "dashboard --json");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "error: HOME is not set\n");
}

}  // namespace
}  // namespace kestrove::dashboard
