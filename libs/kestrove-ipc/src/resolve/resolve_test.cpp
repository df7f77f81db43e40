/*
 * Drives resolve_ask with a dialog and a daemon function that count their calls, so a test sees
 * the verdict and also who was asked on the way. The path checked is: an allow decision returns as
 * it came, an autonomous session is denied unasked, otherwise the daemon is tried first and the
 * dialog only when the daemon cannot be reached. A session's sixth ask is refused without a daemon
 * call. The remaining tests cover the request text, the time-out parser, and resolve_ask_env,
 * which takes its settings from the process environment.
 */
#include "kestrove_ipc/resolve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace kestrove_ipc::resolve {
namespace {

using namespace kestrove_core::model;
using decision::Outcome;

// The session id matters beyond the request: asks are counted against it, so tests that need a
// fresh allowance pass another one.
Action shell(std::string raw, bool autonomous = false, std::string session = "s1") {
  action::Shell sh;
  sh.raw = std::move(raw);
  sh.cwd = "/w";
  return {context::AgentContext{context::AgentKind::Claude, std::move(session), "/w", autonomous},
          sh};
}

// The rule, user reason and agent reason are compared after resolution. "engine text" differs from
// the spelled-out expected reasons, so a path that forgot to replace it would fail the comparison.
Decision ask() {
  Decision d;
  d.outcome = Outcome::Ask;
  d.rule_id = "fs.rm";
  d.matched_rule_ids = {"fs.rm"};
  d.severity = decision::Severity::High;
  d.reason_user = "Deletes files";
  d.reason_agent = "engine text";
  d.risk_score = *decision::RiskScore::make(0.6);
  return d;
}

// An empty `answer` plays a dialog that cannot be shown, which is different from a user who
// denies.
struct FakeDialog : dialog::Dialog {
  std::optional<ApprovalVerdict> answer;
  mutable int shown = 0;
  tl::expected<ApprovalVerdict, std::string> prompt(const ApprovalRequest&) const override {
    // Counted before the answer is looked at, so a failed attempt counts too: "nobody at all"
    // expects one dialog.
    ++shown;
    if (answer) return *answer;
    return tl::unexpected(std::string("no window server"));
  }
};

// settings() hands out pointers to members and a lambda that holds `this`, so the Harness must
// stay in place and outlive the Settings made from it. Repeated calls share one limiter and one
// set of counters, which is what lets a loop of asks use up the allowance.
struct Harness {
  FakeDialog dialog;
  rate_limit::AskRateLimiter limiter = rate_limit::AskRateLimiter::in_memory();
  int daemon_calls = 0;
  std::optional<ApprovalResponse> daemon_answer;  // none: the daemon cannot be reached
  Settings settings() {
    Settings s;
    s.socket_path = "/run/kestrove.sock";
    s.dialog = &dialog;
    s.limiter = &limiter;
    s.ask_daemon = [this](const std::string&, const ApprovalRequest& r,
                          std::chrono::nanoseconds) -> tl::expected<ApprovalResponse, std::string> {
      // Attempts are counted, not answers: an unreachable daemon still adds one.
      ++daemon_calls;
      if (!daemon_answer) return tl::unexpected(std::string("connection refused"));
      ApprovalResponse a = *daemon_answer;
      // The prepared answers leave the id empty because it is made during the call; the reply
      // takes it from the request it answers.
      a.id = r.id;
      return a;
    };
    return s;
  }
};

TEST(ResolveAsk, PathsInOrder) {
  using V = ApprovalVerdict;
  // An empty `daemon` means it cannot be reached and an empty `dialog` means it cannot be shown;
  // the last two fields are the expected number of attempts at each.
  struct Case {
    const char* name;
    bool autonomous;
    std::optional<ApprovalResponse> daemon;
    std::optional<V> dialog;
    Outcome outcome;
    std::string by;
    std::string reason_agent;
    int daemon_calls;
    int dialogs;
  } cases[] = {
      {"autonomous session", true, ApprovalResponse{"", V::AllowOnce, "app"}, V::AllowOnce,
       Outcome::Deny, "autonomous", kAutonomousText, 0, 0},
      {"daemon answer",
       false,
       ApprovalResponse{"", V::AllowOnce, "phone"},
       {},
       Outcome::Allow,
       "phone",
       "Allowed by the user via Tessiva Kestrove (phone).",
       1,
       0},
      {"the app's answer, in words",
       false,
       ApprovalResponse{"", V::AllowOnce, "menubar"},
       {},
       Outcome::Allow,
       "menubar",
       "Allowed by the user via Tessiva Kestrove (the app).",
       1,
       0},
      {"daemon deny",
       false,
       ApprovalResponse{"", V::Deny, "cli"},
       {},
       Outcome::Deny,
       "cli",
       "Denied by the user via Tessiva Kestrove; do not retry this action.",
       1,
       0},
      {"daemon time-out wins over its verdict",
       false,
       ApprovalResponse{"", V::AllowOnce, "timeout"},
       {},
       Outcome::Deny,
       "timeout",
       kTimeoutText,
       1,
       0},
      {"paused interface says so, not the user",
       false,
       ApprovalResponse{"", V::Deny, "paused"},
       {},
       Outcome::Deny,
       "paused",
       kPausedText,
       1,
       0},
      {"no interface",
       false,
       ApprovalResponse{"", V::Deny, "no_ui"},
       {},
       Outcome::Deny,
       "autonomous",
       kNoApproverText,
       1,
       0},
      {"dialog fallback",
       false,
       {},
       V::AllowOnce,
       Outcome::Allow,
       "dialog",
       "Allowed by the user via Tessiva Kestrove (dialog).",
       1,
       1},
      {"dialog gave up",
       false,
       {},
       V::Deny,
       Outcome::Deny,
       "dialog",
       "Denied by the user via Tessiva Kestrove; do not retry this action.",
       1,
       1},
      {"nobody at all", false, {}, {}, Outcome::Deny, "autonomous", kDaemonUnavailableText, 1, 1},
  };
  // Each way of nobody being asked names what to start, never "autonomous mode" for a session
  // that is not autonomous.
  for (const char* text : {kNoApproverText, kDaemonUnavailableText}) {
    EXPECT_EQ(std::string(text).find("autonomous"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("`kestrove approve`"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("Tessiva Kestrove app"), std::string::npos) << text;
  }
  for (const auto& c : cases) {
    // A new harness for each case keeps the counters at zero and the limiter empty. Nine of the
    // ten cases ask for session "s1", so with a shared limiter the later ones would be refused
    // after five asks.
    Harness h;
    h.daemon_answer = c.daemon;
    h.dialog.answer = c.dialog;
    auto r = resolve_ask(shell("rm -rf build", c.autonomous), ask(), h.settings());
    EXPECT_EQ(r.decision.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.by, c.by) << c.name;
    EXPECT_EQ(r.decision.reason_agent, c.reason_agent) << c.name;
    // The two counts pin down the order: 0 and 0 for the autonomous session, 1 and 0 once the
    // daemon answers, even with a deny, and 1 and 1 when it cannot be reached.
    EXPECT_EQ(h.daemon_calls, c.daemon_calls) << c.name;
    EXPECT_EQ(h.dialog.shown, c.dialogs) << c.name;
    // Everything but the outcome and the agent's reason stays the engine's.
    EXPECT_EQ(r.decision.rule_id, "fs.rm") << c.name;
    EXPECT_EQ(r.decision.reason_user, "Deletes files") << c.name;
  }
}

TEST(ResolveAsk, AllowAndDenyPassThroughUntouched) {
  Harness h;
  Decision allow = ask();
  allow.outcome = Outcome::Allow;
  auto r = resolve_ask(shell("ls"), allow, h.settings());
  EXPECT_EQ(r.by, "policy");
  // Compares the whole decision, so the agent's reason must also stay as the engine wrote it.
  EXPECT_EQ(r.decision, allow);
  EXPECT_EQ(h.daemon_calls, 0);
  for (int i = 0; i < 10; ++i) resolve_ask(shell("ls"), allow, h.settings());
  // Not one ask was counted: the session can still ask five times.
  h.daemon_answer = ApprovalResponse{"", ApprovalVerdict::AllowOnce, "app"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(resolve_ask(shell("x"), ask(), h.settings()).by, "app");
}

TEST(ResolveAsk, SixthAskOfASessionIsRateLimited) {
  Harness h;
  h.daemon_answer = ApprovalResponse{"", ApprovalVerdict::AllowOnce, "app"};
  for (int i = 0; i < 5; ++i) resolve_ask(shell("x"), ask(), h.settings());
  auto r = resolve_ask(shell("x"), ask(), h.settings());
  EXPECT_EQ(r.by, "rate_limit");
  EXPECT_EQ(r.decision.reason_agent, kRateLimitText);
  // Five calls for six asks: the limit is applied before the daemon is contacted.
  EXPECT_EQ(h.daemon_calls, 5);
  // The allowance belongs to a session, so another session on the same limiter is still asked
  // about.
  EXPECT_EQ(resolve_ask(shell("x", false, "other"), ask(), h.settings()).by, "app");
}

TEST(BuildRequest, SummariesAreRedacted) {
  const std::string token = "ghp_" + std::string(36, 'A');
  // The token goes in twice, in the command and as the session id, because the summary and the
  // request id are both checked for it.
  Action a = shell("curl -H 'Authorization: token " + token + "' https://x", false, token);
  ApprovalRequest r = build_request(a, ask());
  EXPECT_EQ(r.action_summary.find(token), std::string::npos) << r.action_summary;
  EXPECT_EQ(r.id.find(token), std::string::npos) << r.id;
  // rfind with position 0 tests for a prefix: the id starts with this process's id and a dash.
  EXPECT_EQ(r.id.rfind(std::to_string(getpid()) + "-", 0), 0u);
  EXPECT_EQ(r.agent.session_id, token);  // the context itself is passed on unchanged
  EXPECT_EQ(r.rule, "fs.rm");

  auto ctx = a.context;
  // A network summary is the method, a space and the host. Without a method the space goes too,
  // and a missing host reads "unknown-host".
  action::Network none;
  EXPECT_EQ(action_summary(Action{ctx, none}), "unknown-host");
  none.method = "POST";
  EXPECT_EQ(action_summary(Action{ctx, none}), "POST unknown-host");
  none.host = "api.example.com";
  EXPECT_EQ(action_summary(Action{ctx, none}), "POST api.example.com");
  EXPECT_EQ(action_summary(Action{ctx, action::FileDelete{"/w/a"}}), "delete /w/a");
  EXPECT_EQ(action_summary(Action{ctx, action::McpToolCall{"fs", "read", {{"p", 1}}}}),
            "mcp fs.read {\"p\":1}");
}

TEST(TimeoutFromEnv, ParsesSecondsStrictly) {
  using std::chrono::seconds;
  // A null pointer is what getenv gives for an unset variable; it yields the default of 30
  // seconds.
  EXPECT_EQ(parse_timeout(nullptr), seconds(30));
  // Zero is raised to the minimum of one second.
  EXPECT_EQ(parse_timeout("0"), seconds(1));
  EXPECT_EQ(parse_timeout("+5"), seconds(5));
  // A bad value is dropped as a whole, never read in part: "5s" gives 30 seconds, not 5. The long
  // run of nines does not fit in 64 bits and also gives the default.
  for (const char* bad : {"", "-5", " 5", "5s", "1.5", "99999999999999999999999"}) {
    EXPECT_EQ(parse_timeout(bad), seconds(30)) << bad;
  }
}

}  // namespace
}  // namespace kestrove_ipc::resolve

namespace kestrove_ipc::resolve {
namespace {

// Without a daemon the environment's resolution falls back to the (stand-in) system dialog.
TEST(ResolveAskEnv, NoDaemonFallsBackToTheDialog) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("kestrove-resolve-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("KESTROVE_DIALOG_PROGRAM", KESTROVE_TOOLS_DIR "/osascript", 1);
  // Nothing creates this socket, so the daemon attempt fails and the dialog gets its turn.
  setenv("KESTROVE_SOCK", (dir / "none.sock").c_str(), 1);
  setenv("KESTROVE_RATE_DIR", dir.c_str(), 1);

  setenv("KESTROVE_STUB_OSASCRIPT_BUTTON", "Allow once", 1);
  auto allowed = resolve_ask_env(shell("make", false, "env-1"), ask());
  EXPECT_EQ(allowed.by, "dialog");
  EXPECT_EQ(allowed.decision.outcome, Outcome::Allow);

  unsetenv("KESTROVE_STUB_OSASCRIPT_BUTTON");  // the stand-in now fails like a headless Mac
  auto denied = resolve_ask_env(shell("make", false, "env-2"), ask());
  EXPECT_EQ(denied.by, "autonomous");
  EXPECT_EQ(denied.decision.reason_agent, kDaemonUnavailableText);
  // Here the asks are counted in a file under KESTROVE_RATE_DIR, not in memory as in the harness.
  EXPECT_TRUE(fs::exists(dir / "ask-rate.json"));

  // The environment belongs to the whole process, so later tests would otherwise inherit these
  // settings. The checks above are EXPECTs, which do not return, so a failed one still gets here.
  unsetenv("KESTROVE_DIALOG_PROGRAM");
  unsetenv("KESTROVE_SOCK");
  unsetenv("KESTROVE_RATE_DIR");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrove_ipc::resolve
