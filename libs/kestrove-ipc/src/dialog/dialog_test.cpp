#include "kestrove_ipc/dialog.hpp"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

namespace kestrove_ipc::dialog {
namespace {

using kestrove_core::model::context::AgentContext;
using kestrove_core::model::context::AgentKind;
using kestrove_core::model::decision::RiskScore;
using kestrove_core::model::decision::Severity;

ApprovalRequest request() {
  return {"1-s-2", R"(echo "hi" \ there)", std::nullopt, Severity::High, *RiskScore::make(0.7),
          "Runs \"echo\"", AgentContext{AgentKind::Codex, "s", "/w", false}};
}

TEST(OsascriptSource, EscapesQuotesAndBackslashesAndNamesEveryButton) {
  EXPECT_EQ(osascript_source(request()),
            "display dialog \"Tessiva Kestrove needs approval.\n\nAgent: codex\nAction: echo "
            "\\\"hi\\\" \\\\ there\nRule: (none)\nRisk: 0.70\n\nRuns \\\"echo\\\"\" buttons "
            "{\"Deny\", \"Allow once\", \"Allow for session\", \"Always allow\"} default button "
            "\"Deny\" with title \"Tessiva Kestrove\" giving up after 30");
  ApprovalRequest with_rule = request();
  with_rule.rule = "net.curl_pipe_sh";
  EXPECT_NE(osascript_source(with_rule).find("\nRule: net.curl_pipe_sh\n"), std::string::npos);
}

// Names the stand-in osascript as the test build's dialog program for one test.
class StandInDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    setenv("KESTROVE_DIALOG_PROGRAM", kStandIn.c_str(), 1);
    unsetenv("KESTROVE_STUB_OSASCRIPT_BUTTON");
    unsetenv("KESTROVE_STUB_OSASCRIPT_SLEEP");
  }
  void TearDown() override {
    unsetenv("KESTROVE_DIALOG_PROGRAM");
    unsetenv("KESTROVE_STUB_OSASCRIPT_BUTTON");
    unsetenv("KESTROVE_STUB_OSASCRIPT_SLEEP");
  }
  const std::string kStandIn = std::string(KESTROVE_TOOLS_DIR) + "/osascript";
};

TEST_F(StandInDialog, ButtonsMapToVerdicts) {
  struct Case {
    const char* button;
    ApprovalVerdict verdict;
  } cases[] = {{"Always allow", ApprovalVerdict::AlwaysAllow},
               {"Allow for session", ApprovalVerdict::AllowSession},
               {"Allow once", ApprovalVerdict::AllowOnce},
               {"Deny", ApprovalVerdict::Deny},
               {"", ApprovalVerdict::Deny}};  // gave up after 30 seconds
  for (const auto& c : cases) {
    setenv("KESTROVE_STUB_OSASCRIPT_BUTTON", c.button, 1);
    auto v = PlatformDialog().prompt(request());
    ASSERT_TRUE(v) << c.button << ": " << v.error();
    EXPECT_EQ(*v, c.verdict) << c.button;
  }
}

TEST_F(StandInDialog, NoWindowServerOrNoProgramIsAnError) {
  auto v = PlatformDialog().prompt(request());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "0:0: execution error: No user interaction allowed. (-1713)");

  setenv("KESTROVE_DIALOG_PROGRAM", "/nonexistent/osascript", 1);
  EXPECT_FALSE(PlatformDialog().prompt(request()));
}

// The dialog's answer allows actions, so the program comes from its fixed place: a program
// named `osascript` first on the PATH (which the agent can write) is never run, and Linux, with
// no system dialog, runs nothing at all.
TEST_F(StandInDialog, TheDialogProgramNeverComesFromThePath) {
  unsetenv("KESTROVE_DIALOG_PROGRAM");
  setenv("KESTROVE_STUB_OSASCRIPT_BUTTON", "Allow once", 1);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (std::string(KESTROVE_TOOLS_DIR) + ":" + old_path).c_str(), 1);
  auto v = PlatformDialog().prompt(request());
  setenv("PATH", old_path.c_str(), 1);
#ifdef __APPLE__
  EXPECT_EQ(platform_dialog_program(), "/usr/bin/osascript");
#else
  EXPECT_EQ(platform_dialog_program(), std::nullopt);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), kNoDialogText);
#endif
  EXPECT_EQ(OsascriptDialog().program, "/usr/bin/osascript");
}

// A request whose script could not be passed to the child is refused without running one, even
// where a dialog would have answered: a huge action is never shown cut and allowed.
TEST_F(StandInDialog, ARequestTooLargeForTheScriptIsRefusedWithoutADialog) {
  setenv("KESTROVE_STUB_OSASCRIPT_BUTTON", "Allow once", 1);
  ApprovalRequest huge = request();
  huge.action_summary.assign(kMaxScriptBytes, 'a');
  auto v = PlatformDialog().prompt(huge);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "the request is too large to show in a dialog");
}

TEST_F(StandInDialog, AStuckDialogIsKilledAndCountsAsNoAnswer) {
  setenv("KESTROVE_STUB_OSASCRIPT_BUTTON", "Allow once", 1);
  setenv("KESTROVE_STUB_OSASCRIPT_SLEEP", "30", 1);
  OsascriptDialog d;
  d.kill_after = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto v = d.prompt(request());
  EXPECT_FALSE(v);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrove_ipc::dialog
