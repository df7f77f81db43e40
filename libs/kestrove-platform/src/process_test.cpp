#include "kestrove_platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kestrove_platform/process_table.hpp"

namespace kestrove_platform {
namespace {

TEST(RunCapture, CollectsStreamsStatusAndInput) {
  auto r = run_capture({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->timed_out);

  signal(SIGPIPE, SIG_IGN);
  RunOptions with_input;
  with_input.input = std::string(200000, 'x');
  auto echoed = run_capture({"cat"}, with_input);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->out.size(), 200000u);

  auto no_input = run_capture({"cat"});
  ASSERT_TRUE(no_input);
  EXPECT_EQ(no_input->out, "");
}

TEST(RunCapture, MissingProgramIsAnErrorNotAStatus) {
  auto r = run_capture({"kestrove-no-such-program-xyz"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(RunCapture, KillsAChildThatOutlivesItsTimeout) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto r = run_capture({"sleep", "10"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_status, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunCapture, BoundedOutputIsCutButDrainedToTheEnd) {
  // 1 MiB on each stream would fill both pipes many times over: the child only ends when
  // everything it wrote was read.
  RunOptions o;
  o.timeout = std::chrono::seconds(20);
  o.max_output = 1000;
  auto r = run_capture(
      {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 4"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_status, 4);
  EXPECT_EQ(r->out, std::string(1000, '\0'));
  EXPECT_EQ(r->err.size(), 1000u);
  EXPECT_TRUE(r->out_cut);
  EXPECT_TRUE(r->err_cut);

  o.max_output = 3;
  auto exact = run_capture({"printf", "abc"}, o);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->out, "abc");
  EXPECT_FALSE(exact->out_cut);
  EXPECT_FALSE(exact->err_cut);
}

// A caller that names no bound still never keeps a flood whole.
TEST(RunCapture, OutputIsBoundedWhenTheCallerNamesNoBound) {
  auto r = run_capture({"sh", "-c", "head -c 20000000 /dev/zero"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out.size(), kDefaultMaxOutput);
  EXPECT_TRUE(r->out_cut);
}

TEST(RunCapture, TimeoutHoldsForAChildThatClosedItsOutput) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(300);
  o.exit_poll = std::chrono::milliseconds(10);
  auto start = std::chrono::steady_clock::now();
  auto r = run_capture({"sh", "-c", "exec >&- 2>&-; exec sleep 10"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_status, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // One that ends on its own after closing its output keeps its status (with room to end on
  // a loaded machine: only the status is in question here).
  o.timeout = std::chrono::seconds(20);
  auto quiet = run_capture({"sh", "-c", "exec >&- 2>&-; sleep 0.1; exit 5"}, o);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->timed_out);
  EXPECT_EQ(quiet->exit_status, 5);
}

// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet), waiting for it
// for a while.
bool ends(const std::string& pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A child that starts another program and then exits, or runs past its deadline: with a group
// of its own, nothing it started keeps running (nor holds the output open).
TEST(RunCapture, OwnGroupEndsWhatTheChildStarted) {
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds timeout;
    bool timed_out;
  } cases[] = {
      {"leader exits", "sleep 30 & echo $!", std::chrono::seconds(60), false},
      {"deadline", "sleep 30 & echo $!; wait", std::chrono::seconds(3), true},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.own_group = true;
    o.timeout = c.timeout;
    o.exit_poll = std::chrono::milliseconds(10);
    auto start = std::chrono::steady_clock::now();
    auto r = run_capture({"sh", "-c", c.script}, o);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->timed_out, c.timed_out) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    std::string started = r->out.substr(0, r->out.find('\n'));
    ASSERT_FALSE(started.empty()) << c.name;
    EXPECT_TRUE(ends(started)) << c.name << ": " << started << " still runs";
  }
}

TEST(RunCapture, WorkingFolderEnvironmentAndSignalStatus) {
  RunOptions o;
  o.cwd = "/usr";
  o.environment = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"};
  auto r = run_capture({"sh", "-c", "pwd; env | sort"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "/usr\nONLY=1\nPATH=/usr/bin:/bin\nPWD=/usr\n");

  RunOptions bad;
  bad.cwd = "/kestrove-no-such-folder";
  auto missing = run_capture({"true"}, bad);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto killed = run_capture({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_status, 128 + SIGTERM);
  EXPECT_TRUE(killed->signaled);

  // The same number as an exit code is no signal.
  auto exited = run_capture({"sh", "-c", "exit 143"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_status, 143);
  EXPECT_FALSE(exited->signaled);
}

TEST(RunCapture, ChildStartsWithDefaultSignals) {
  signal(SIGPIPE, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  auto r = run_capture({"sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"});
  sigprocmask(SIG_UNBLOCK, &block, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A process that is not the caller's child to reap: ended politely, or killed when it ignores
// SIGTERM; either way it is no longer running when the call returns.
// The child's streams go where each is sent; one descriptor of ours may serve two of them.
TEST(StartChild, StreamsGoWhereAskedAndWaitTellsTheExit) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  std::fputs("from stdin\n", in);
  std::fflush(in);
  std::rewind(in);
  const std::string script = "cat; echo to-err >&2; echo lost; exit 3";
  StartOptions options{::fileno(in), ::fileno(out), ::fileno(out)};
  auto pid = start_child({"/bin/sh", "-c", script}, {"PATH=/usr/bin:/bin"}, options);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_child(*pid), 3);
  std::rewind(out);
  std::string got;
  for (int c; (c = std::fgetc(out)) != EOF;) got += static_cast<char>(c);
  EXPECT_EQ(got, "from stdin\nto-err\nlost\n");

  // The null device reads empty: `cat` ends at once instead of waiting on our input.
  auto quiet = start_child({"/bin/sh", "-c", "cat"}, {}, {});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(wait_child(*quiet), 0);
  std::fclose(in);
  std::fclose(out);
}

TEST(StartChild, SignalEndIsNoExitCodeAndAMissingProgramIsAnError) {
  auto pid = start_child({"/bin/sh", "-c", "kill -KILL $$"}, {}, {});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_child(*pid), std::nullopt);

  auto missing = start_child({"/no/such/program"}, {}, {.end_with_parent = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The status form keeps a signal end as 128 + its number, like a shell reports it.
TEST(StartChild, WaitStatusTellsASignalEndAs128PlusItsNumber) {
  auto killed = start_child({"/bin/sh", "-c", "kill -KILL $$"}, {}, {});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(wait_child_status(*killed), 128 + SIGKILL);
  auto exited = start_child({"/bin/sh", "-c", "exit 3"}, {}, {});
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(wait_child_status(*exited), 3);
  EXPECT_EQ(wait_child_status(-1), std::nullopt);
}

// A bare program name is found on the given environment's PATH only when asked; the error
// number form names the same failure.
TEST(StartChild, SearchPathFindsABareNameOnTheChildsPath) {
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  auto found = start_child({"sh", "-c", "exit 4"}, environment, {.search_path = true});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(wait_child(*found), 4);

  auto bare = start_child_or_errno({"sh", "-c", "exit 4"}, environment, {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), ENOENT);
  auto nowhere = start_child({"sh"}, {"PATH=/no/such/folder"}, {.search_path = true});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

// With a group of its own the child leads a new group; without, it stays in ours.
TEST(StartChild, OwnGroupMakesTheChildLeadANewGroup) {
  for (const bool own : {true, false}) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    StartOptions options{.in = gate[0], .own_group = own};
    // The child waits on the gate, so it is still ours to look at.
    auto pid = start_child({"/bin/sh", "-c", "read line"}, {}, options);
    ::close(gate[0]);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(::getpgid(*pid), own ? *pid : ::getpgrp()) << "own group: " << own;
    ::close(gate[1]);
    EXPECT_EQ(wait_child(*pid), 1);  // `read` at the end of its input
  }
}

TEST(EndProcess, EndsAProcessWhetherOrNotItHeedsSigterm) {
  char folder[] = "/tmp/kestrove-end-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string ready = std::string(folder) + "/ready";
  struct Row {
    const char* name;
    std::string script;
    int signal;
  };
  const Row rows[] = {
      {"heeds", ": > \"$1\"; exec sleep 600", SIGTERM},
      {"ignores", "trap '' TERM; : > \"$1\"; while :; do sleep 1; done", SIGKILL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(ready.c_str());
    auto pid = start_background({"/bin/sh", "-c", row.script, "sh", ready}, {"PATH=/usr/bin:/bin"});
    ASSERT_TRUE(pid);
    // The shell has set its trap once the file exists.
    for (int i = 0; i < 3000 && ::access(ready.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::access(ready.c_str(), F_OK), 0);
    EXPECT_TRUE(end_process(*pid, std::chrono::milliseconds(300)));
    auto after = process_row(static_cast<std::uint32_t>(*pid));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, 'Z');  // awaits only our reaping
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), row.signal);
  }
  std::remove(ready.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace kestrove_platform
