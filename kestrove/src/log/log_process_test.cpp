// `kestrove log` run as a whole process against a private audit folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrove_audit/writer.hpp"
#include "log/testing.hpp"

namespace kestrove::log {
namespace {

namespace fs = std::filesystem;

using StateDir = testing::TempDir;

// A started process with the read ends of its two output pipes. Whoever calls `start` must close
// both and wait for the process.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts `kestrove log ...` with KESTROVE_STATE_DIR set to `state` (or HOME and it unset).
Child start(const std::vector<std::string>& words, const std::optional<fs::path>& state) {
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by `dup2` as 1
  // and 2 stay open there.
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = {"kestrove", "log"};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must be complete before this loop and
  // must outlive the spawn. `env_text` and `env` follow the same rule.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is built from nothing, so the settings of whoever runs the tests cannot leak
  // in and HOME is always unset.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  if (state) env_text.push_back("KESTROVE_STATE_DIR=" + state->string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  Child c;
  EXPECT_EQ(::posix_spawn(&c.pid, KESTROVE_BIN, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed just above; while one stayed open, `drain` would never see
  // the end of the output.
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads until the writers have closed the pipe or a read fails, then closes `fd`, which the caller
// must not use again.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

struct Finished {
  int status;
  std::string out;
  std::string err;
};

Finished run(const std::vector<std::string>& words, const std::optional<fs::path>& state) {
  Child c = start(words, state);
  // Output is collected before the wait, as a child blocked on a full pipe would never exit.
  Finished f{-1, drain(c.out), drain(c.err)};
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143.
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

// Writes a denied Codex file read through the library, in the test's own process. No rule is set,
// which is why the readable line shows "-". A failed assertion leaves only this helper, not the
// test that called it.
void append(const fs::path& dir, const std::string& raw) {
  kestrove_core::model::action::Action a;
  a.context.agent = kestrove_core::model::context::AgentKind::Codex;
  a.context.session_id = "s";
  a.kind = kestrove_core::model::action::FileRead{raw};
  kestrove_core::model::decision::Decision d;
  d.outcome = kestrove_core::model::decision::Outcome::Deny;
  ASSERT_TRUE(kestrove_audit::writer::AuditWriter(dir).append(a, d, "policy"));
}

TEST(LogProcess, CommandsRunAgainstTheStateFolder) {
  StateDir state;
  // A folder that does not exist counts as an empty log and not as a failure.
  auto fresh = run({"verify"}, state.path() / "none");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, "OK: 0 entries across 0 file(s); last hash " + std::string(64, '0') + "\n");

  for (int i = 0; i < 3; ++i) append(state.path(), "/f" + std::to_string(i));
  auto verified = run({"verify"}, state.path());
  EXPECT_EQ(verified.status, 0);
  EXPECT_TRUE(verified.out.starts_with("OK: 3 entries across 1 file(s); last hash ")) << verified.out;
  auto tail =
      run({"tail", "-n", "2", "--decision", "deny", "--agent", "codex", "--json"}, state.path());
  EXPECT_EQ(tail.status, 0);
  std::string log;
  {
    std::ifstream in(state.path() / "audit.jsonl", std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Three entries with `-n 2` leave the second and third, so the output must equal the file from
  // after its first line feed, byte for byte.
  EXPECT_EQ(tail.out, log.substr(log.find('\n') + 1));
  // Without --json, one readable line each; a damaged last line keeps the ones before it and
  // fails.
  auto readable = run({"tail"}, state.path());
  EXPECT_EQ(readable.status, 0);
  EXPECT_NE(readable.out.find(" UTC  Codex        DENY   -  read /f2\n"), std::string::npos)
      << readable.out;
  std::ofstream(state.path() / "audit.jsonl", std::ios::binary | std::ios::app) << "{\"ts\":";
  auto damaged = run({"tail"}, state.path());
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, readable.out);
  EXPECT_TRUE(damaged.err.starts_with("error: the audit log is damaged from here on, " +
                                      (state.path() / "audit.jsonl").string() + ": line 4: "))
      << damaged.err;
  EXPECT_NE(damaged.err.find("`kestrove log repair`"), std::string::npos);
  // Cuts the file back to its saved length, so the chain verifies again for the export.
  fs::resize_file(state.path() / "audit.jsonl", log.size());
  auto exported = run({"export", "--since", "1h"}, state.path());
  EXPECT_EQ(exported.status, 0);
  // The entries were written moments ago, so a window of one hour covers the whole file.
  EXPECT_EQ(exported.out, log);
  auto bad = run({"export", "--since", "week"}, state.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "error: invalid --since value \"week\"; use RFC3339 or a duration such as 30m, 24h, "
            "or 7d\n");

  // Neither KESTROVE_STATE_DIR nor HOME is set, so the command fails before it has a folder.
  auto homeless = run({"verify"}, std::nullopt);
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.err, "error: cannot locate the audit log because HOME is not set\n");
}

// The appends need no signal from the child: an entry it finds at its first read is printed by the
// opening tail, a later one by the following loop, and the output is the same.
TEST(LogProcess, FollowShowsWhatAnotherWriterAppends) {
  StateDir state;
  Child c = start({"tail", "--follow", "--json"}, state.path());
  append(state.path(), "/first");
  append(state.path(), "/second");
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::count(out.begin(), out.end(), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{c.out, POLLIN, 0};
    // The short wait lets the loop look at the deadline again even when the child prints nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::kill(c.pid, SIGTERM);
  // Following does not end by itself, so the child is stopped with a signal; the wait then
  // collects it.
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
  ::close(c.err);
  std::string log;
  {
    std::ifstream in(state.path() / "audit.jsonl", std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Equality with the file shows that no entry was lost, repeated or printed out of order.
  EXPECT_EQ(out, log);
}

}  // namespace
}  // namespace kestrove::log
