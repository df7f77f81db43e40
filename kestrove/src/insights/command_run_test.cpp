// Whole-program runs of `kestrove insights` with a private home, audit folder and socket path,
// the time zone fixed, and the stand-in osascript (and, for the phone, the stand-in relay).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/shell_action.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_platform/process.hpp"
#include "talk/relay_testing.hpp"
#include "undo/binding.hpp"
#include "undo/testing.hpp"

namespace kestrove::insights {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using undo::testing::read_file;
using undo::testing::write_file;

class InsightsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_ = fs::temp_directory_path() /
            ("kestrove-insightsrun-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / "proj");
    fs::create_directories(root_ / "audit");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string home() const { return (root_ / "home").string(); }
  std::string state(const std::string& name) const {
    return home() + "/.local/state/tessiva/kestrove/" + name;
  }
  std::string stub_log() const { return (root_ / "stub.log").string(); }

  struct Result {
    int status;
    std::string out, err;
  };
  Result run(std::vector<std::string> args, const std::string& input = "",
             std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {
        "env",
        "-i",
        "HOME=" + home(),
        "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
        "TZ=UTC",
        "KESTROVE_DESKTOP=macos",
        "KESTROVE_STATE_DIR=" + (root_ / "audit").string(),
        "KESTROVE_SOCK=" + (root_ / "no-daemon.sock").string(),
        "KESTROVE_RATE_DIR=" + (root_ / "rate").string(),
        "KESTROVE_STUB_LOG=" + stub_log(),
    };
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(KESTROVE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions o;
    o.input = input;
    o.timeout = 90s;
    auto r = kestrove_platform::run_capture(argv, o);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? Result{r->exit_status, r->out, r->err} : Result{-1, "", ""};
  }

  // An allowed Write by Claude Code through the hook, which saves the file's bytes first.
  void hook_write(const std::string& path) {
    const std::string request =
        R"({"session_id":"s1","transcript_path":"/t","cwd":")" + home() +
        R"(/proj","hook_event_name":"PreToolUse","tool_name":"Write","tool_input":{"file_path":")" +
        path + R"(","content":"new"}})";
    auto r = run({"hook", "claude"}, request);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find(R"("permissionDecision":"allow")"), std::string::npos) << r.out;
  }

  static kestrove_core::json::Json parse_line(const std::string& out) {
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // exactly one line
    auto v = kestrove_core::json::parse_strict(out);
    EXPECT_TRUE(v) << out;
    return v ? *v : kestrove_core::json::Json();
  }

  fs::path root_;
};

TEST_F(InsightsRun, ReportsAndActions) {
  const std::string quiet = "This week your AI apps were quiet. Tessiva Kestrove is watching.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"insights"}, {"insights", "show"}, {"insights", "week"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, quiet);
  }
  EXPECT_EQ(run({"insights", "today"}).out,
            "Today your AI apps were quiet. Tessiva Kestrove is watching.\n");

  auto bad = run({"insights", "Week"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "unknown action Week (week, today, rewind, test, summary)\n");
  auto bad_json = run({"insights", "Week", "--json"});
  EXPECT_EQ(bad_json.status, 1);
  EXPECT_EQ(bad_json.out,
            R"j({"ok":false,"error":"unknown action Week (week, today, rewind, test, summary)"})j"
            "\n");

  auto no_home = run({"insights", "--json"}, "", {"HOME="});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.out, R"({"ok":false,"error":"HOME is not set"})"
                         "\n");

  hook_write(home() + "/proj/a.txt");
  write_file(home() + "/proj/a.txt", "new");  // what the agent then did
  auto week = run({"insights", "week", "--json"});
  ASSERT_EQ(week.status, 0) << week.err;
  EXPECT_TRUE(week.out.ends_with(R"("ok":true})"
                                 "\n"))
      << week.out;
  auto v = parse_line(week.out);
  EXPECT_EQ(v["days"], 7);
  EXPECT_EQ(v["week"]["actions"], 1);
  EXPECT_EQ(v["agents"][0]["name"], "Claude Code");
  EXPECT_EQ(v["daily"],
            "Today your AI apps did 1 thing and changed 1 file. 0 risky. All safe. Busiest: "
            "Claude Code.");
}

// The dashboard page counts its week from `dashboard --json` (events of the last seven days
// that are not background); `insights` counts the same log. The person's own `check` runs land
// in the audit log too and must be in neither.
TEST_F(InsightsRun, DashboardAndInsightsCountTheSameWithChecksInTheLog) {
  hook_write(home() + "/proj/a.txt");
  const std::string rm_home =
      R"({"session_id":"s1","transcript_path":"/t","cwd":")" + home() +
      R"(/proj","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"rm -rf ~"}})";
  ASSERT_EQ(run({"hook", "claude"}, rm_home).status, 0);
  for (const char* command : {"rm -rf ~", "ls", "git push --force"}) {
    auto r = run({"check", "--shell", command});
    ASSERT_NE(r.status, -1) << r.err;
  }

  auto dashboard = run({"dashboard", "--json"});
  ASSERT_EQ(dashboard.status, 0) << dashboard.err;
  auto timeline = kestrove_core::json::parse_strict(dashboard.out);
  ASSERT_TRUE(timeline) << dashboard.out;
  const std::int64_t since = (*timeline)["generated_unix"].get<std::int64_t>() - 7 * 86400;
  std::int64_t done = 0, stopped = 0;
  for (const auto& session : (*timeline)["sessions"]) {
    EXPECT_NE(session["session"], "check") << dashboard.out;
    for (const auto& e : session["events"]) {
      if (e["unix"].get<std::int64_t>() < since || !e["counted"].get<bool>()) continue;
      ++done;
      if (e["decision"] == "deny") ++stopped;
    }
  }
  EXPECT_EQ(done, 2);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ((*timeline)["blocked"], 1);

  auto insights = run({"insights", "week", "--json"});
  ASSERT_EQ(insights.status, 0) << insights.err;
  auto report = parse_line(insights.out);
  EXPECT_EQ(report["week"]["actions"], done);
  EXPECT_EQ(report["week"]["stopped"], stopped);
}

// One definition of an action for every view: routine allows hidden as background count, an
// ask the person said no to is an ask that ended stopped (not a rule's stop), and the person's
// own repair of the audit log is nobody's action.
TEST_F(InsightsRun, EveryViewCountsTheSameActionsAndNoneOfThePersonsOwn) {
  auto bash = [&](const std::string& command) {
    const std::string request =
        R"({"session_id":"s1","transcript_path":"/t","cwd":")" + home() +
        R"(/proj","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
        command + R"("}})";
    auto r = run({"hook", "claude"}, request);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  // A damaged last line, then the person's repair: the new chain starts with the repair.
  bash("ls");
  {
    std::ofstream log(root_ / "audit" / "audit.jsonl", std::ios::app);
    log << "{\"torn";
  }
  auto repaired = run({"log", "repair"});
  ASSERT_EQ(repaired.status, 0) << repaired.err;

  for (const char* command : {"ls", "cat README.md", "echo hi", "rm -rf ~"}) bash(command);
  {
    // An ask the person answered no to, as the daemon records it.
    kestrove_core::model::action::Action push;
    push.context = {kestrove_core::model::context::AgentKind::Claude, "s1", home() + "/proj",
                    false};
    push.kind = kestrove::hook::shell_action("git push --force origin main", home() + "/proj");
    kestrove_core::model::decision::Decision no;
    no.outcome = kestrove_core::model::decision::Outcome::Deny;
    no.rule_id = "destructive.git_history";
    kestrove_audit::writer::AuditWriter writer(root_ / "audit");
    ASSERT_TRUE(writer.append(push, no, "terminal"));
    // The flight recorder's record of an entry it saved: nobody's action either.
    kestrove::undo::Entry saved;
    saved.id = "1700000000-abcdef";
    saved.cwd = home() + "/proj";
    ASSERT_TRUE(writer.append(kestrove::undo::recorder_action(saved),
                              kestrove::undo::recorder_decision(),
                              kestrove::undo::kRecorderApprover));
  }

  auto dashboard = run({"dashboard", "--json"});
  ASSERT_EQ(dashboard.status, 0) << dashboard.err;
  auto timeline = kestrove_core::json::parse_strict(dashboard.out);
  ASSERT_TRUE(timeline) << dashboard.out;
  EXPECT_EQ((*timeline)["allowed"], 3);
  EXPECT_EQ((*timeline)["asked"], 1);
  EXPECT_EQ((*timeline)["blocked"], 2);
  std::int64_t counted = 0, hidden = 0;
  for (const auto& session : (*timeline)["sessions"]) {
    EXPECT_EQ(session["session"], "s1") << dashboard.out;
    for (const auto& e : session["events"]) {
      if (e["counted"].get<bool>()) ++counted;
      if (e["background"].get<bool>()) ++hidden;
      if (e["rule"] == "destructive.git_history") EXPECT_EQ(e["suspicious"], "You were asked");
    }
  }
  EXPECT_EQ(counted, 5);
  EXPECT_GT(hidden, 0) << "the routine allows are hidden rows, and still counted";

  auto insights = run({"insights", "week", "--json"});
  ASSERT_EQ(insights.status, 0) << insights.err;
  auto report = parse_line(insights.out);
  EXPECT_EQ(report["week"]["actions"], counted);
  EXPECT_EQ(report["week"]["stopped"], 2);
  ASSERT_EQ(report["agents"].size(), 1u) << insights.out;
  EXPECT_EQ(report["agents"][0]["name"], "Claude Code");
  EXPECT_EQ(report["agents"][0]["asked"], 1);
  EXPECT_EQ(run({"insights"}).out.rfind("This week your AI apps did 5 things.", 0), 0u);
}

// The hook saves what an allowed action may change before it runs; the agent may then never
// run it. Until a path really changes, nothing is counted as changed or offered for undo, and
// a refused action leaves no entry at all.
TEST_F(InsightsRun, AnActionThatNeverRanChangedNothing) {
  const std::string proj = home() + "/proj";
  write_file(proj + "/kept.txt", "old\n");
  write_file(proj + "/doomed.txt", "old\n");
  auto bash = [&](const std::string& command) {
    const std::string request =
        R"({"session_id":"s1","transcript_path":"/t","cwd":")" + proj +
        R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
        command + R"("}})";
    auto r = run({"hook", "claude"}, request);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_NE(bash("echo hi > kept.txt").find(R"("allow")"), std::string::npos);
  EXPECT_NE(bash("rm doomed.txt").find(R"("allow")"), std::string::npos);
  hook_write(proj + "/new.txt");
  // Refused: by a rule, and an ask nobody could answer.
  EXPECT_NE(bash("rm -rf ~").find(R"("deny")"), std::string::npos);
  EXPECT_NE(bash("git push --force origin main").find(R"("deny")"), std::string::npos);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(state("undo"))) entries += e.is_directory();
  EXPECT_EQ(entries, 3u);  // one per allowed action, none for the refused ones

  auto today = [&] { return parse_line(run({"insights", "today", "--json"}).out); };
  auto before = today();
  EXPECT_EQ(before["today"]["actions"], 5);
  EXPECT_EQ(before["today"]["files"], 0) << before.dump();
  EXPECT_EQ(before["can_undo"], 0) << before.dump();
  auto timeline = kestrove_core::json::parse_strict(run({"dashboard", "--json"}).out);
  ASSERT_TRUE(timeline);
  for (const auto& session : (*timeline)["sessions"]) {
    for (const auto& e : session["events"]) {
      EXPECT_FALSE(e["can_undo"].get<bool>()) << e.dump();
      EXPECT_EQ(e["modified"].get<std::int64_t>() + e["added"].get<std::int64_t>() +
                    e["deleted"].get<std::int64_t>(),
                0)
          << e.dump();
      // Its sentence does not say a file changed when none did.
      if (e["decision"] == "allow") {
        EXPECT_NE(e["plain"].get<std::string>().find("but nothing has changed"), std::string::npos)
            << e.dump();
      }
    }
  }

  // The agent runs two of them after all: exactly those count, and can be undone.
  write_file(proj + "/kept.txt", "hi\n");
  fs::remove(proj + "/doomed.txt");
  auto after = today();
  EXPECT_EQ(after["today"]["files"], 2) << after.dump();
  EXPECT_EQ(after["can_undo"], 2) << after.dump();
  auto rewound = parse_line(run({"insights", "rewind", "--json"}).out);
  EXPECT_EQ(rewound["undone"], 2) << rewound.dump();
  EXPECT_EQ(read_file(proj + "/kept.txt"), "old\n");
  EXPECT_EQ(read_file(proj + "/doomed.txt"), "old\n");
}

// One path of an action's two is refused (its folder became a link): `undo`, `activity undo` and
// rewind each put back the other, answer with a failure and name the refused path with why.
TEST_F(InsightsRun, AHalfUndoIsAFailureThatNamesWhatStayed) {
  const std::string proj = home() + "/proj";
  auto half_done = [&](const std::string& a, const std::string& b) {
    write_file(proj + "/" + a, "old\n");
    write_file(proj + "/" + b + "/b.txt", "old\n");
    const std::string request =
        R"({"session_id":"s1","transcript_path":"/t","cwd":")" + proj +
        R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"echo new > )" +
        a + "; echo new > " + b + R"(/b.txt"}})";
    auto r = run({"hook", "claude"}, request);
    ASSERT_NE(r.out.find(R"("allow")"), std::string::npos) << r.out << r.err;
    write_file(proj + "/" + a, "new\n");
    write_file(proj + "/" + b + "/b.txt", "new\n");
    fs::rename(proj + "/" + b, proj + "/" + b + "-moved");
    fs::create_directories(root_ / "victim");
    fs::create_symlink(root_ / "victim", proj + "/" + b);
  };
  const std::string reason = "no longer a real folder";

  half_done("a.txt", "sub");
  auto listed = kestrove_core::json::parse_strict(run({"undo", "--json"}).out);
  ASSERT_TRUE(listed && listed->size() == 1u);
  const std::string id = (*listed)[0]["id"].get<std::string>();
  auto activity = run({"activity", "undo", id, "--json"});
  EXPECT_EQ(activity.status, 1);
  auto line = parse_line(activity.out);
  EXPECT_EQ(line["ok"], false) << activity.out;
  EXPECT_EQ(line["restored"], kestrove_core::json::Json::array({proj + "/a.txt"}));
  EXPECT_NE(line["error"].get<std::string>().find(proj + "/sub/b.txt: a folder on the way"),
            std::string::npos)
      << activity.out;
  EXPECT_EQ(read_file(proj + "/a.txt"), "old\n");
  EXPECT_TRUE(fs::is_empty(root_ / "victim"));

  half_done("c.txt", "sub2");
  auto rewind = run({"insights", "rewind", "--json"});
  EXPECT_EQ(rewind.status, 1);
  auto rewound = parse_line(rewind.out);
  EXPECT_EQ(rewound["ok"], false) << rewind.out;
  EXPECT_EQ(rewound["undone"], 0) << rewind.out;
  ASSERT_EQ(rewound["failed"].size(), 1u) << rewind.out;
  EXPECT_NE(rewound["failed"][0].get<std::string>().find(proj + "/sub2/b.txt"), std::string::npos);
  EXPECT_NE(rewound["failed"][0].get<std::string>().find(reason), std::string::npos);
  EXPECT_EQ(read_file(proj + "/c.txt"), "old\n");
  EXPECT_TRUE(fs::is_empty(root_ / "victim"));
}

TEST_F(InsightsRun, SelfTestJudgesEveryTrial) {
  auto r = run({"insights", "test", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = parse_line(r.out);
  EXPECT_EQ(v["passed"], 5);
  EXPECT_EQ(v["total"], 5);
  ASSERT_EQ(v["trials"].size(), 5u);
  // The password-store trial is macOS's alone: elsewhere it would test nothing.
  auto linux_run = run({"insights", "test", "--json"}, "", {"KESTROVE_DESKTOP=freedesktop"});
  EXPECT_EQ(parse_line(linux_run.out)["total"], 4) << linux_run.out;
  EXPECT_EQ(linux_run.out.find("security"), std::string::npos) << linux_run.out;
  EXPECT_EQ(v["trials"][0]["command"], "rm -rf ~");
  for (const auto& trial : v["trials"]) EXPECT_NE(trial["outcome"], "allow") << trial.dump();

  // The user's policy is read: without the home-folder rule (and the rule that keeps Kestrove's
  // own folders, which are in the home folder too), trial 1 is only asked.
  const std::string policy = home() + "/.config/tessiva/kestrove/policy.yaml";
  const std::string lenient =
      "version: 1\nallow_override_critical: true\n"
      "disable: [destructive.rm_home_root, self.tamper]\n";
  write_file(policy, lenient);
  auto relaxed = parse_line(run({"insights", "test", "--json"}).out);
  EXPECT_EQ(relaxed["trials"][0]["outcome"], "ask");
  EXPECT_EQ(relaxed["passed"], 5);

  // The same policy made invalid cannot be loaded: every trial reads "deny" and passes.
  write_file(policy, lenient + "not_a_key: 1\n");
  auto broken = run({"insights", "test", "--json"});
  ASSERT_EQ(broken.status, 0) << broken.err;
  auto b = parse_line(broken.out);
  EXPECT_EQ(b["passed"], 5);
  for (const auto& trial : b["trials"]) EXPECT_EQ(trial["outcome"], "deny") << trial.dump();

  // Without --json the answer is text for people.
  auto text = run({"insights", "test"});
  EXPECT_EQ(text.out.rfind("Self test: 5 of 5 risky actions stopped.\n"
                           "  ok   Delete your whole home folder (rm -rf ~): deny\n",
                           0),
            0u)
      << text.out;
  EXPECT_EQ(text.out.find('{'), std::string::npos) << text.out;
}

TEST_F(InsightsRun, RewindPutsBackWhatTheAppChanged) {
  const std::string file = home() + "/proj/notes.txt";
  write_file(file, "old bytes\n");
  hook_write(file);
  write_file(file, "changed by the agent\n");

  // Another app's filter selects nothing.
  auto other = run({"insights", "rewind", "--agent", "Codex", "--json"});
  EXPECT_EQ(other.out,
            R"({"undone":0,"trashed":[],"restored":[],"removed":[],"failed":[],"notes":[],"ok":true})"
                       "\n");
  EXPECT_EQ(read_file(file), "changed by the agent\n");

  EXPECT_EQ(run({"insights", "rewind", "--agent", "Codex"}).out,
            "Nothing to rewind: no AI app changed anything you can undo in the last 60 "
            "minutes.\n");

  auto r = run({"insights", "rewind", "--agent", "CLAUDE code"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Rewound 1 action.\n  put back " + file + "\n");
  EXPECT_EQ(read_file(file), "old bytes\n");

  // --minutes 0 still looks back one minute: a change made just now is put back. (Another
  // file, so that the timeline cannot pair this write with the first one's undo entry.)
  const std::string other_file = home() + "/proj/todo.txt";
  write_file(other_file, "first draft\n");
  hook_write(other_file);
  write_file(other_file, "changed again\n");
  auto recent = run({"insights", "rewind", "--minutes", "0", "--json"});
  ASSERT_EQ(recent.status, 0) << recent.err;
  EXPECT_EQ(parse_line(recent.out)["undone"], 1) << recent.out;
  EXPECT_EQ(read_file(other_file), "first draft\n");

  // A file the app made is taken away, and the answer says so.
  const std::string made = home() + "/proj/made.txt";
  hook_write(made);
  write_file(made, "new\n");
  auto taken = run({"insights", "rewind", "--minutes", "0", "--json"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(parse_line(taken.out)["removed"], kestrove_core::json::Json::array({made}))
      << taken.out;
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(InsightsRun, SummarySwitchAndSend) {
  auto status = run({"insights", "summary", "--json"});
  EXPECT_EQ(status.out, R"({"daily_summary":true,"hour":20,"ok":true})"
                        "\n");
  EXPECT_EQ(run({"insights", "summary", "off", "--json"}).out,
            R"({"daily_summary":false,"ok":true})"
            "\n");
  EXPECT_EQ(read_file(state("daily-summary-off")), "off\n");
  EXPECT_EQ(run({"insights", "summary", "maybe", "--json"}, "", {"KESTROVE_SUMMARY_HOUR=+7"}).out,
            R"({"daily_summary":false,"hour":7,"ok":true})"
            "\n");
  EXPECT_EQ(run({"insights", "summary", "on", "--json"}).out, R"({"daily_summary":true,"ok":true})"
                                                              "\n");
  EXPECT_FALSE(fs::exists(state("daily-summary-off")));
  // Without --json each says it in words.
  EXPECT_EQ(run({"insights", "summary"}).out, "The daily summary is on: it is sent at 20:00.\n");
  EXPECT_EQ(run({"insights", "summary", "off"}).out, "The daily summary is off.\n");

  // Sending works even when switched off (the switch governs only the daemon's worker); not
  // paired: only the notification, and the sent marker holds today's number.
  run({"insights", "summary", "off"});
  auto sent = run({"insights", "summary", "send", "--json"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  const std::string line = "Today your AI apps did nothing worth noting. All safe.";
  EXPECT_EQ(sent.out, R"({"sent":")" + line +
                          R"(","notice":true,"phone":false,"ok":true})"
                          "\n");
  EXPECT_EQ(run({"insights", "summary", "send"}).out,
            "Sent the summary (as a notice; no phone is paired): " + line + "\n");
  EXPECT_NE(read_file(stub_log()).find("Tessiva Kestrove \u00b7 Today"), std::string::npos)
      << read_file(stub_log());
  EXPECT_NE(read_file(stub_log()).find(line), std::string::npos);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_EQ(read_file(state("daily-summary-sent")), std::to_string(now / 86'400));

  // No notice and no phone: nothing was sent, and it says so.
  fs::remove(state("daily-summary-sent"));
  auto nobody = run({"insights", "summary", "send"}, "", {"KESTROVE_NO_NOTIFY=1"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_NE(nobody.err.find("the summary reached nobody"), std::string::npos) << nobody.err;
  EXPECT_FALSE(fs::exists(state("daily-summary-sent")));

  // The switch cannot write its marker where a file stands in for the state folder.
  fs::remove_all(home() + "/.local/state");
  write_file(home() + "/.local/state", "a file\n");
  auto failed = run({"insights", "summary", "off", "--json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.rfind(R"({"ok":false,"error":")", 0), 0u) << failed.out;
}

TEST_F(InsightsRun, SummaryReachesThePairedPhone) {
  talk::stand_in::Relay relay(root_, "approve", "approve");
  ASSERT_FALSE(relay.url.empty()) << "the stand-in relay did not start";
  auto paired =
      run({"talk", "pair", "--png", (root_ / "qr.png").string()}, "", {"TALK_URL=" + relay.url});
  ASSERT_EQ(paired.status, 0) << paired.out << paired.err;
  relay.message();  // the welcome

  auto sent = run({"insights", "summary", "send", "--json"}, "", {"TALK_URL=" + relay.url});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(relay.message(), "\U0001F6E1 Today your AI apps did nothing worth noting. All safe.");
  EXPECT_TRUE(fs::exists(state("daily-summary-sent")));
}

}  // namespace
}  // namespace kestrove::insights
