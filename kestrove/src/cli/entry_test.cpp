// The built program, run as a whole process: start text, exit codes, which stream gets what,
// the multi-call claim and the ignored SIGPIPE.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the program with `argv0` as its name and the given words; standard input is empty.
// With `close_stdout` the reading end of standard output is closed before the child writes.
Finished run(const std::string& argv0, const std::vector<std::string>& words,
             bool close_stdout = false) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  if (close_stdout) close(out_pipe[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KESTROVE_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  EXPECT_EQ(spawned, 0);

  Finished r;
  std::vector<pollfd> fds = {{err_pipe[0], POLLIN, 0}};
  if (!close_stdout) fds.push_back({out_pipe[0], POLLIN, 0});
  while (!fds.empty()) {
    if (poll(fds.data(), fds.size(), 10000) <= 0) break;
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (fds[i].fd == err_pipe[0] ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

TEST(Entry, BareProgramPrintsStartText) {
  const Finished r = run("kestrove", {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "kestrove 0.1.0\n"
            "\n"
            "Local security gateway for AI coding agents.\n"
            "\n"
            "New here? Run:  kestrove setup\n"
            "Run 'kestrove --help' for every command.\n");
  EXPECT_EQ(r.err, "");
}

struct Case {
  const char* name;
  std::vector<std::string> words;
  int status;
  const char* out;  // a piece of standard output ("" when it must be empty)
  const char* err;  // a piece of standard error ("" when it must be empty)
};

class EntryTest : public testing::TestWithParam<Case> {};

TEST_P(EntryTest, ExitsWithStreams) {
  const Case& c = GetParam();
  const Finished r = run(std::string(KESTROVE_BIN), c.words);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (*c.out) {
    EXPECT_TRUE(has(r.out, c.out)) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (*c.err) {
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// Failures and test lists show the case by its name, not as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Process, EntryTest,
    testing::Values(
        Case{"version", {"--version"}, 0, "kestrove 0.1.0", ""},
        Case{"command_takes_no_version", {"setup", "--version"}, 2, "", "--version"},
        Case{"help", {"--help"}, 0, "Usage: kestrove", ""},
        Case{"group_alone_help_on_stderr", {"log"}, 2, "", "Verify log integrity"},
        Case{"help_subcommand_on_stdout", {"help", "log"}, 0, "Verify log integrity", ""},
        Case{"unknown_command", {"frobnicate"}, 2, "", "frobnicate"},
        Case{"bad_enumeration", {"log", "tail", "--decision", "Deny"}, 2, "", "allow, ask, deny"},
        Case{"out_of_range", {"dashboard", "--port", "65536"}, 2, "", "--port"},
        Case{"conflict", {"protect", "set", "cursor", "--on", "--off"}, 2, "", "--off"},
        Case{"hook_unsupported_agent",
             {"hook", "gemini"},
             2,
             "",
             "error: unsupported hook agent `gemini`\n"},
        Case{"hook_agent_case",
             {"hook", "Claude"},
             2,
             "",
             "error: unsupported hook agent `Claude`\n"},
        Case{"hook_event_not_cursor",
             {"hook", "claude", "--event", "beforeReadFile"},
             2,
             "",
             "error: --event is only valid for Cursor hooks\n"},
        Case{"remote_config_unknown_action",
             {"remote-config", "Show"},
             2,
             "",
             "error: unknown action `Show` (use refresh, show, on or off)\n"},
        Case{"protect_set_without_switch",
             {"protect", "set", "cursor"},
             2,
             "",
             "error: specify --on or --off\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Started under a shim name (also as a login shell's "-bash"), the program is the shim and
// never reads its own grammar, not even --help. With nothing on PATH the shim finds no real
// program to become and says so.
TEST(Entry, ShimNamesClaimTheProcess) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", "", 1);
  for (const std::string name : {"curl", "/usr/local/bin/wget", "-bash", "nc", "rm", "dd", "sh",
                                 "scp", "ssh", "zsh", "rsync", "security"}) {
    const Finished r = run(name, {"--help"});
    EXPECT_FALSE(has(r.out, "Usage:")) << name << ": " << r.out;
    EXPECT_TRUE(has(r.err, "not found on PATH (kestrove shim will not recurse)"))
        << name << ": " << r.err;
    EXPECT_EQ(r.status, 127) << name;
  }
  if (old_path) setenv("PATH", saved.c_str(), 1);
  for (const std::string name : {"curly", "--bash", "-", "Curl", "/bin/kestrove"}) {
    const Finished r = run(name, {"--version"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "kestrove 0.1.0\n") << name;
  }
}

TEST(Entry, ClosedOutputIsNoSignalDeath) {
  const Finished r = run("kestrove", {"--help"}, /*close_stdout=*/true);
  EXPECT_LT(r.status, 128) << "ended by signal " << r.status - 128;
}

}  // namespace
