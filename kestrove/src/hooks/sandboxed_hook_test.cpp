// The hook and the terminal approver inside a sandbox like the launcher's: Kestrove's records
// on a read-only mount, other process-ID and mount namespaces. Whole processes: the real
// daemon on a private socket, the real hook and approver under bubblewrap or unshare.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "kestrove_core/json/read.hpp"
#include "kestrove_ipc/client.hpp"
#include "kestrove_ipc/ui.hpp"
#include "kestrove_platform/process.hpp"
#include "testing/child.hpp"

namespace kestrove::hook::sandboxed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
  int status = -1;
  std::string out, err;
};

class SandboxedHook : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kestrove-sandboxed-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* d : {"home/.claude", "work", "state", "s"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "s", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  std::string socket() const { return path("s/k.sock"); }

  std::map<std::string, std::string> daemon_env() const {
    return {{"HOME", path("home")},
            {"KESTROVE_SOCK", socket()},
            {"KESTROVE_STATE_DIR", path("state")},
            {"KESTROVE_ASK_TIMEOUT", "5"}};
  }

  testing::Child start_daemon() {
    testing::Child daemon =
        testing::spawn({"daemon", "--foreground"}, daemon_env(), path("daemon.err"));
    EXPECT_TRUE(testing::eventually([&] {
      return kestrove_ipc::client::ping(socket(), 500ms).has_value();
    })) << testing::slurp(path("daemon.err"));
    return daemon;
  }

  // `program` with the hook's private environment, inside `sandbox` (the program that starts
  // it, with its arguments; empty: outside).
  Ran run(std::vector<std::string> sandbox, const std::vector<std::string>& program,
          const std::string& input = "") {
    std::vector<std::string> argv = std::move(sandbox);
    for (const std::string& a :
         {std::string("/usr/bin/env"), std::string("-i"), "HOME=" + path("home"),
          "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
          "KESTROVE_STATE_DIR=" + path("state"), "KESTROVE_SOCK=" + socket(),
          "KESTROVE_RATE_DIR=" + path("rate"), "KESTROVE_UNDO_DIR=" + path("undo")}) {
      argv.push_back(a);
    }
    argv.insert(argv.end(), program.begin(), program.end());
    kestrove_platform::RunOptions options;
    options.input = input;
    options.timeout = 60s;
    auto r = kestrove_platform::run_capture(argv, options);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? Ran{r->exit_status, r->out, r->err} : Ran{};
  }

  // Bubblewrap as the launcher uses it for what matters here: the records read-only, a
  // process-ID namespace of its own, the rest of the system as it is.
  std::vector<std::string> sandbox(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {
        "/usr/bin/bwrap", "--dev-bind",       "/", "/", "--ro-bind", path("state"), path("state"),
        "--unshare-pid",  "--die-with-parent"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--");
    return argv;
  }

  Ran hook(const std::vector<std::string>& inside, const std::string& command) {
    const std::string request =
        R"({"session_id":"sess-1","transcript_path":"/t","cwd":")" + path("work") +
        R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
        command + R"("}})";
    return run(inside, {KESTROVE_BIN, "hook", "claude"}, request);
  }

  std::vector<std::string> audit_lines() const {
    std::ifstream in(root_ / "state" / "audit.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string verify() { return run({}, {KESTROVE_BIN, "log", "verify"}).out; }

  static std::string permission(const std::string& out) {
    auto v = kestrove_core::json::parse_strict(out);
    if (!v) return "<not json: " + out + ">";
    return (*v)["hookSpecificOutput"]["permissionDecision"].get<std::string>();
  }

  fs::path root_;
};

bool bubblewrap_works() {
  kestrove_platform::RunOptions options;
  options.timeout = 30s;
  auto r = kestrove_platform::run_capture(
      {"/usr/bin/bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--", "/bin/true"}, options);
  return r && r->exit_status == 0;
}

// Inside the sandbox the hook cannot write the audit log, and the agent cannot erase it: the
// daemon outside chains each decision in, refuses one made under other hook settings, and with
// no daemon the hook refuses to judge.
TEST_F(SandboxedHook, DecisionsAreRecordedByTheDaemonAndTheLogCannotBeErased) {
  if (!bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  std::ofstream(path("home/.claude/settings.json")) << R"({"hooks":{}})";
  testing::Child daemon = start_daemon();

  // One decision outside first: the chain goes on across both writers.
  ASSERT_EQ(permission(hook({}, "ls").out), "allow");
  struct Case {
    const char* command;
    const char* verdict;
  } cases[] = {{"ls", "allow"}, {"rm -rf /", "deny"}, {"git status && npm test", "allow"}};
  for (const auto& c : cases) {
    Ran r = hook(sandbox(), c.command);
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(permission(r.out), c.verdict) << c.command << ": " << r.err;
  }
  ASSERT_EQ(audit_lines().size(), 4u);
  EXPECT_NE(audit_lines()[2].find("\"rm -rf /\""), std::string::npos) << audit_lines()[2];
  EXPECT_EQ(verify().rfind("OK: 4 entries", 0), 0u) << verify();

  // What an agent inside would do to its record.
  const std::string log = path("state/audit.jsonl");
  for (const std::string& erase :
       {"rm -f " + log, ": > " + log, "mv " + log + " " + path("state/x"),
        "rm -rf " + path("state") + "/*", "echo '{}' >> " + path("state/audit.head")}) {
    Ran r = run(sandbox(), {"/bin/sh", "-c", erase});
    EXPECT_NE(r.status, 0) << erase;
  }
  EXPECT_EQ(audit_lines().size(), 4u);
  EXPECT_EQ(verify().rfind("OK: 4 entries", 0), 0u) << verify();

  // A hook that sees other hook settings than those on disk does not judge.
  std::ofstream(path("other-settings.json")) << R"({})";
  Ran other =
      hook(sandbox({"--ro-bind", path("other-settings.json"), path("home/.claude/settings.json")}),
           "ls");
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "");
  EXPECT_NE(other.err.find("settings.json that the hook sees differs from the one on disk"),
            std::string::npos)
      << other.err;
  EXPECT_EQ(audit_lines().size(), 4u);

  // A record that is not an entry is refused with the reason.
  auto forged = kestrove_ipc::client::append_audit_at(
      socket(), kestrove_ipc::protocol::AuditAppend{R"({"ts":"x"})", std::nullopt}, 10s);
  ASSERT_TRUE(forged.has_value()) << forged.error().to_string();
  ASSERT_TRUE(forged->error.has_value());
  EXPECT_EQ(forged->error->rfind("the record is not an audit entry: missing field `agent`", 0), 0u)
      << *forged->error;
  EXPECT_EQ(verify().rfind("OK: 4 entries", 0), 0u) << verify();

  // Without the daemon the sandboxed hook refuses, and says why.
  ::kill(daemon.pid, SIGINT);
  EXPECT_EQ(daemon.wait(), 0);
  Ran alone = hook(sandbox(), "ls");
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.out, "");
  EXPECT_NE(alone.err.find("the approval daemon outside records every decision, and it does not "
                           "answer"),
            std::string::npos)
      << alone.err;
  EXPECT_NE(alone.err.find("`kestrove daemon`"), std::string::npos) << alone.err;
  EXPECT_EQ(audit_lines().size(), 4u);
  // Outside, the hook writes its record itself as before.
  EXPECT_EQ(permission(hook({}, "ls").out), "allow");
  EXPECT_EQ(verify().rfind("OK: 5 entries", 0), 0u) << verify();
}

// Where only the audit folder is read-only, the sandboxed hook still makes its undo copy, and
// binds it as the hook outside does: the daemon says which hash it gave the relayed line, the
// entry names it, and an undo of the entry is put back.
TEST_F(SandboxedHook, AnUndoCopyIsBoundToTheLineTheDaemonChained) {
  if (!bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  std::ofstream(path("home/.claude/settings.json")) << R"({"hooks":{}})";
  testing::Child daemon = start_daemon();
  std::ofstream(path("work/notes.txt")) << "the person's notes";

  Ran r = hook(sandbox(), "rm notes.txt");
  ASSERT_EQ(permission(r.out), "allow") << r.err;
  fs::remove(path("work/notes.txt"));  // what the agent then does
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto line = kestrove_core::json::parse_strict(lines[0]);
  ASSERT_TRUE(line) << lines[0];

  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(path("undo"))) {
    if (fs::exists(e.path() / "entry.json")) entries.push_back(e.path());
  }
  ASSERT_EQ(entries.size(), 1u);
  auto entry = kestrove_core::json::parse_strict(testing::slurp(entries[0] / "entry.json"));
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["audit"], (*line)["hash"]) << entry->dump();

  Ran undone = run({}, {KESTROVE_BIN, "undo", entries[0].filename().string()});
  EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(testing::slurp(path("work/notes.txt")), "the person's notes");
}

// `kestrove approve` at a terminal but inside a sandbox (another process-ID or mount
// namespace) may not answer: the daemon refuses it, the ask finds no approver and is denied,
// and the record does not name the terminal approver.
TEST_F(SandboxedHook, AnApproverInsideASandboxIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make namespaces with unshare";
  testing::Child daemon = start_daemon();
  const std::string refused = "error: cannot connect to the approval daemon: " +
                              std::string(kestrove_ipc::ui::kRefusedText) + "\n";
  const std::vector<std::vector<std::string>> sandboxes = {
      {"/usr/bin/unshare", "--pid", "--fork", "--"},
      {"/usr/bin/unshare", "--mount", "--"},
      {"/usr/bin/bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--"},
  };
  int n = 0;
  for (const auto& inside : sandboxes) {
    const std::string err = path("approve-" + std::to_string(n++) + ".err");
    testing::Child approver = testing::spawn_with({"approve", "--script", "a"}, daemon_env(),
                                                  {err, std::nullopt, true, inside, ""});
    // Refused before it subscribes: it ends without a word on its output.
    EXPECT_EQ(testing::read_line(approver.out), "") << inside[0] << " " << inside[1];
    EXPECT_EQ(approver.wait(), 1) << inside[0] << " " << inside[1];
    EXPECT_EQ(testing::slurp(err), refused) << inside[0] << " " << inside[1];

    Ran asked = hook({}, "sudo ls");
    EXPECT_EQ(permission(asked.out), "deny") << asked.err;
    const std::string last = audit_lines().back();
    EXPECT_NE(last.find("\"decision\":\"deny\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\"approver\":\"cli\""), std::string::npos) << last;
  }
  const std::string log = testing::slurp(path("daemon.err"));
  EXPECT_NE(log.find("runs inside a sandbox (other process or mount namespaces than the "
                     "daemon's)"),
            std::string::npos)
      << log;

  // The same approver outside answers.
  testing::Child person = testing::spawn_at_terminal({"approve", "--script", "a"}, daemon_env());
  ASSERT_EQ(testing::read_line(person.out), "Waiting for questions from your AI apps (Ctrl-C stops)\n");
  EXPECT_EQ(permission(hook({}, "sudo ls").out), "allow");
  EXPECT_NE(audit_lines().back().find("\"approver\":\"cli\""), std::string::npos)
      << audit_lines().back();
}

}  // namespace
}  // namespace kestrove::hook::sandboxed
