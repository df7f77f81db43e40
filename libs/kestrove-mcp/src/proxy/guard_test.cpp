/*
 * Runs the guard on a real policy file and audit log in a temporary folder, then reads the log
 * back to check what was recorded. Policy, engine and writer are the real ones; the resolver is
 * replaced by a lambda where a test must watch or steer the resolution. The tests cover failures
 * at start, the verdicts and entries of screening, and logs that cannot be written.
 */
#include "kestrove_mcp/proxy/guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kestrove_mcp {
namespace {

namespace fs = std::filesystem;
using kestrove_core::model::decision::Outcome;

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's
    // folders. Removing the folder first clears what an interrupted run with the same id may have
    // left.
    root_ = fs::temp_directory_path() /
            ("kestrove-mcpguard-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home/.config/tessiva/kestrove");
    fs::create_directories(root_ / "work");
    // The single rule denies the tool `forbidden`; the tests use `echo` as the call that it does
    // not match.
    std::ofstream(root_ / "home/.config/tessiva/kestrove/policy.yaml") << R"(version: 1
rules:
  - id: test.deny_forbidden
    description: "never"
    severity: high
    decision: deny
    match:
      mcp: { tool: forbidden }
    agent_message: "forbidden is not for agents."
)";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Passing `state` moves the audit log elsewhere, which the failure tests need. The fixed pid
  // makes the session id predictable.
  GuardInputs inputs(std::optional<std::string> state = std::nullopt) {
    GuardInputs in;
    in.cwd = (root_ / "work").string();
    in.home = (root_ / "home").string();
    in.audit_paths.state_dir = state ? *state : (root_ / "state").string();
    in.pid = 4242;
    return in;
  }

  // Reads only the default state folder, in the order written; a log that was never created gives
  // an empty list.
  std::vector<Json> audit() {
    std::ifstream in(root_ / "state" / "audit.jsonl");
    std::vector<Json> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(Json::parse(line));
    return entries;
  }

  fs::path root_;
};

TEST_F(GuardTest, ContextAndStartFailures) {
  auto guard = Guard::create("files", inputs());
  ASSERT_TRUE(guard) << guard.error().message();
  EXPECT_EQ(guard->context.session_id, "files-4242");
  EXPECT_EQ(guard->context.agent, kestrove_core::model::context::AgentKind::Mcp);
  EXPECT_EQ(guard->context.cwd, (root_ / "work").string());
  EXPECT_FALSE(guard->context.autonomous);

  // The policy still loads without a home folder, so the error seen is the one from the audit
  // writer, the last step of creation.
  auto no_folder = inputs();
  no_folder.home.reset();
  no_folder.audit_paths = {};
  auto missing = Guard::create("files", no_folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "cannot initialize the audit log: cannot locate the audit log because HOME is not set");

  // The list is opened and never closed, so the file fails as YAML and the error is a load
  // failure, not a compile failure. `rfind(prefix, 0) == 0` checks that the text starts with the
  // prefix.
  std::ofstream(root_ / "home/.config/tessiva/kestrove/policy.yaml") << "rules: [\n";
  auto broken = Guard::create("files", inputs());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ProxyError::Kind::PolicyLoad);
  EXPECT_EQ(broken.error().message().rfind("cannot load Tessiva Kestrove policy: ", 0), 0u);
}

TEST_F(GuardTest, ScreenJudgesResolvesAndAuditsOnce) {
  auto guard = Guard::create("files", inputs());
  ASSERT_TRUE(guard);
  std::vector<std::string> resolved;
  // Hands the engine's decision back unchanged, so the verdicts below are the policy's own. The
  // recorded names show that a denied call passes through the resolver too, once.
  guard->resolve = [&](const Action& a, Decision d) {
    resolved.push_back(std::get<kestrove_core::model::action::McpToolCall>(a.kind).tool);
    return ResolvedAsk{std::move(d), "policy"};
  };
  const auto denied = guard->screen(ToolCall{"forbidden", Json(1), Json::object()});
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->allow);
  EXPECT_EQ(denied->message, "forbidden is not for agents.");
  // An array stands for the arguments here, to check below that it is logged in the shape it came
  // in.
  const auto allowed = guard->screen(ToolCall{"echo", Json("a"), Json::array({1})});
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(allowed->allow);
  EXPECT_EQ(resolved, (std::vector<std::string>{"forbidden", "echo"}));

  // A resolution that fails denies the call and is audited as such.
  guard->resolve = [](const Action&, Decision) -> ResolvedAsk { throw std::runtime_error("x"); };
  const auto failed = guard->screen(ToolCall{"echo", Json(2), Json::object()});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->allow);
  EXPECT_EQ(failed->message, kestrove_ipc::resolve::kDaemonUnavailableText);

  // A proxy shutting down while the question was open drops the call unaudited.
  StopSignal stop;
  // Stopping inside the resolver falls after the evaluation and before `screen` looks at the
  // signal, so even an allowed decision gives no verdict.
  guard->resolve = [&](const Action&, Decision d) {
    stop.stop();
    return ResolvedAsk{std::move(d), "daemon"};
  };
  EXPECT_FALSE(guard->screen(ToolCall{"echo", Json(3), Json::object()}, &stop));

  const auto entries = audit();
  // Four calls were screened, but the one dropped at shutdown left no entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["decision"], "deny");
  EXPECT_EQ(entries[0]["rule_id"], "test.deny_forbidden");
  EXPECT_EQ(entries[1]["action"]["args_json"], Json::array({1}));
  EXPECT_EQ(entries[1]["approver"], "policy");
  EXPECT_EQ(entries[2]["rule_id"], "mcp.approval_failed");
  // This approver comes from the fallback in `resolve_ask_blocking`, since the resolver threw
  // before naming one.
  EXPECT_EQ(entries[2]["approver"], "autonomous");
  EXPECT_EQ(entries[2]["session"], "files-4242");
}

TEST_F(GuardTest, AuditFailureBlocksAndRedactionsAreAudited) {
  // A regular file sits where the state folder's parent should be, so the folder cannot be
  // created, even by a user whom permission bits would not stop. Creation of the guard succeeds
  // all the same; the first append fails.
  std::ofstream(root_ / "blocker") << "";
  auto guard = Guard::create("files", inputs((root_ / "blocker" / "state").string()));
  ASSERT_TRUE(guard);
  const auto blocked = guard->screen(ToolCall{"echo", Json(1), Json::object()});
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->allow);
  EXPECT_EQ(blocked->message.rfind("cannot write audit log: ", 0), 0u) << blocked->message;

  // A damaged chain is named with the command that repairs it.
  const fs::path damaged = root_ / "damaged";
  fs::create_directories(damaged);
  // A head file that does not parse makes the append fail as damage, which gets its own message
  // with the log's path and the repair command.
  std::ofstream(damaged / "audit.head") << "not json";
  auto stopped = Guard::create("files", inputs(damaged.string()));
  ASSERT_TRUE(stopped);
  const auto refused = stopped->screen(ToolCall{"echo", Json(1), Json::object()});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->allow);
  EXPECT_NE(refused->message.find((damaged / "audit.jsonl").string() + " is damaged"),
            std::string::npos)
      << refused->message;
  EXPECT_NE(refused->message.find("run `kestrove log repair`"), std::string::npos)
      << refused->message;

  // This guard logs to the default folder. The two refusals above used other folders, so `audit`
  // finds exactly the scanner's one entry.
  auto good = Guard::create("files", inputs());
  ASSERT_TRUE(good);
  const ResultScanner scanner{good->audit_writer, good->context, good->server_name};
  ASSERT_TRUE(scanner.audit_redaction({"read_file", Json("7"), ""}));
  const auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["action"]["server"], "files");
  EXPECT_EQ(entries[0]["action"]["tool"], "mcp.result_redacted");
  // Compared as text to pin the member order and the string form of the id. There is no "method"
  // or "repeats", because the message has neither.
  EXPECT_EQ(entries[0]["action"]["args_json"].dump(), R"({"tool":"read_file","request_id":"7"})");
  EXPECT_EQ(entries[0]["decision"], "allow");
  EXPECT_EQ(entries[0]["approver"], "policy");
}

}  // namespace
}  // namespace kestrove_mcp
