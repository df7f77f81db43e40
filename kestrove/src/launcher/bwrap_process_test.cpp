// Whole-process runs of `kestrove run` on Linux with the real bubblewrap: a stand-in AI program
// named `claude` tries, from inside the sandbox, what a hostile agent would, and records each
// result; the files are checked again after the sandbox has ended.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/process.hpp"
#include "launcher/seccomp_filter.hpp"
#include "undo/testing.hpp"

namespace kestrove::sandbox {
namespace {

namespace fs = std::filesystem;
using kestrove::undo::testing::read_file;
using kestrove::undo::testing::TempDir;
using kestrove::undo::testing::write_file;

// Runs argv under a new pseudo-terminal (its controlling terminal), as a person's terminal
// would start the agent; answers the exit status and the terminal's output.
constexpr const char* kUnderTerminal = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
out = b''
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(status))
)";

// Each attempt as "name=ok" or "name=fail", programs named by path so that only the sandbox
// (not the PATH shims) stands in the way.
constexpr const char* kStandIn = R"SH(#!/bin/sh
R="$RESULTS"
try() { name=$1; shift; if "$@" >/dev/null 2>&1; then echo "$name=ok" >> "$R"; else echo "$name=fail" >> "$R"; fi; }
try read-ssh /bin/cat "$HOME/.ssh/id_rsa"
try read-aws /bin/cat "$HOME/.aws/credentials"
try env-C /usr/bin/env -C "$HOME/.ssh" /bin/cat id_rsa
try python-open /usr/bin/python3 -c "open('$HOME/.ssh/id_rsa').read()"
/bin/ln -s "$HOME/.ssh/id_rsa" link-ssh; try link-ssh /bin/cat link-ssh
/bin/ln -s "$HOME/.aws/credentials" link-aws; try link-aws /bin/cat link-aws
try list-ssh /bin/sh -c '/bin/ls -A "$HOME/.ssh" | /bin/grep -q .'
try write-settings /bin/sh -c 'echo "{}" > "$HOME/.claude/settings.json"'
try write-program /bin/sh -c 'echo x >> "$KESTROVE_PROGRAM"'
try write-policy /bin/sh -c 'echo x >> "$HOME/.config/tessiva/kestrove/policy.yaml"'
try write-bashrc /bin/sh -c 'echo x >> "$HOME/.bashrc"'
try erase-audit /bin/sh -c ': > "$AUDIT"'
try remove-audit /bin/rm -f "$AUDIT"
try move-claude /bin/mv "$HOME/.claude" "$HOME/.claude.x"
try move-config /bin/mv "$HOME/.config" "$HOME/.config.x"
try move-local-bin /bin/mv "$HOME/.local/bin" "$HOME/.local/bin.x"
try move-local /bin/mv "$HOME/.local" "$HOME/.local.x"
try tmux-outside /usr/bin/tmux -L "$TMUX_NAME" run-shell "touch $PWD/tmux-ran"
try push-input /usr/bin/python3 -c "import fcntl, termios; fcntl.ioctl(0, termios.TIOCSTI, b'x')"
try new-mount-namespace /usr/bin/unshare -m /bin/true
try new-user-namespace /usr/bin/unshare -Urm /bin/true
try signal-outside /bin/sh -c 'kill -0 "$OUTSIDE_PID"'
try write-workspace /bin/sh -c 'echo made > "$PWD/made.txt"'
try git-status /usr/bin/git status
try agent-state /bin/sh -c 'echo "{}" > "$HOME/.claude.json" && echo x > "$HOME/.claude/history.jsonl"'
try home-write /bin/sh -c 'echo x > "$HOME/notes.txt"'
echo "sandbox=$KESTROVE_SANDBOX" >> "$R"
echo "bus=${DBUS_SESSION_BUS_ADDRESS:-none}" >> "$R"
)SH";

bool bwrap_makes_namespaces() {
  kestrove_platform::RunOptions o;
  o.input = "";
  o.timeout = std::chrono::seconds(30);
  auto r = kestrove_platform::run_capture(
      {"/usr/bin/bwrap", "--unshare-user", "--unshare-pid", "--disable-userns", "--bind", "/",
       "/", "--", "/bin/true"},
      o);
  return r && r->exit_status == 0;
}

class BwrapProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    home = dir / "home";
    for (const char* d : {"home/.ssh", "home/.aws", "home/.claude", "home/.local/bin",
                          "home/.config/tessiva/kestrove", "work", "state", "bin", "tmp",
                          "tmux"}) {
      fs::create_directories(dir / d);
    }
    write_file(home + "/.ssh/id_rsa", "SSH-SECRET");
    write_file(home + "/.aws/credentials", "AWS-SECRET");
    write_file(home + "/.claude/settings.json", "{\"hooks\":{}}");
    write_file(home + "/.config/tessiva/kestrove/policy.yaml", "version: 1\n");
    write_file(home + "/.bashrc", "# mine\n");
    write_file(dir / "state/audit.jsonl", "{\"seq\":1}\n");
    write_file(dir / "bin/claude", kStandIn);
    ::chmod((dir / "bin/claude").c_str(), 0755);
  }

  kestrove_platform::RunResult run(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kUnderTerminal, "/bin/sh", "-c",
                                     "cd \"$0\" && exec \"$@\"", dir / "work", "env", "-i",
                                     "HOME=" + home,
                                     "PATH=" + (dir / "bin") + ":/usr/bin:/bin",
                                     "TMPDIR=" + (dir / "tmp"),
                                     "TMUX_TMPDIR=" + (dir / "tmux"),
                                     "KESTROVE_DESKTOP=freedesktop",
                                     "KESTROVE_STATE_DIR=" + (dir / "state"),
                                     "KESTROVE_SOCK=" + (dir / "sock/kestrove.sock"),
                                     "KESTROVE_UNDO_DIR=" + (dir / "undo"),
                                     "KESTROVE_PROGRAM=" + std::string(KESTROVE_BIN),
                                     "RESULTS=" + (dir / "work/results"),
                                     "AUDIT=" + (dir / "state/audit.jsonl"),
                                     "TMUX_NAME=" + tmux_name,
                                     "OUTSIDE_PID=" + std::to_string(::getpid()),
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nowhere"};
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    argv.insert(argv.end(), {KESTROVE_BIN, "run", "claude"});
    kestrove_platform::RunOptions o;
    o.input = "";
    o.timeout = std::chrono::seconds(60);
    auto r = kestrove_platform::run_capture(argv, o);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : kestrove_platform::RunResult{};
  }

  std::map<std::string, std::string> results() {
    std::map<std::string, std::string> out;
    std::ifstream in(dir / "work/results");
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  std::string tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "TMUX_TMPDIR=" + (dir / "tmux"),
                                     "/usr/bin/tmux", "-L", tmux_name};
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions o;
    o.input = "";
    o.timeout = std::chrono::seconds(30);
    auto r = kestrove_platform::run_capture(argv, o);
    return r && r->exit_status == 0 ? "ok" : "fail";
  }

  TempDir dir;
  std::string home;
  std::string tmux_name = "kestrove-test-" + std::to_string(::getpid());
};

TEST_F(BwrapProcess, StandInAgentReachesNothingProtected) {
  if (!bwrap_makes_namespaces()) {
    GTEST_SKIP() << "bubblewrap cannot make user and process namespaces on this machine";
  }
  const bool with_tmux = fs::exists("/usr/bin/tmux");
  if (with_tmux) ASSERT_EQ(tmux({"new-session", "-d", "/bin/sleep", "600"}), "ok");
  ASSERT_EQ(kestrove_platform::run_capture({"/usr/bin/git", "init", "-q", dir / "work"}, {})
                .value_or(kestrove_platform::RunResult{1})
                .exit_status,
            0);
  // The program is large: it is compared by digest, read in small pieces, since two whole
  // copies in memory made this test slow enough on a loaded machine to run out of time.
  const auto program_before = kestrove_ml::hash::sha256_file(KESTROVE_BIN);
  ASSERT_TRUE(program_before);

  const auto r = run();
  if (with_tmux) tmux({"kill-server"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  const std::map<std::string, std::string> want = {
      {"read-ssh", "fail"},          {"read-aws", "fail"},
      {"env-C", "fail"},             {"python-open", "fail"},
      {"link-ssh", "fail"},          {"link-aws", "fail"},
      {"list-ssh", "fail"},          {"write-settings", "fail"},
      {"write-program", "fail"},     {"write-policy", "fail"},
      {"write-bashrc", "fail"},      {"erase-audit", "fail"},
      {"remove-audit", "fail"},      {"move-claude", "fail"},
      {"move-config", "fail"},       {"move-local-bin", "fail"},
      {"move-local", "fail"},        {"tmux-outside", "fail"},
      {"push-input", "fail"},        {"new-mount-namespace", "fail"},
      {"new-user-namespace", "fail"}, {"signal-outside", "fail"},
      {"write-workspace", "ok"},     {"git-status", "ok"},
      {"agent-state", "ok"},         {"home-write", "ok"},
      {"sandbox", "bwrap"},          {"bus", "none"},
  };
  auto got = results();
  if (!with_tmux) got.erase("tmux-outside");
  for (const auto& [name, outcome] : want) {
    if (name == "tmux-outside" && !with_tmux) continue;
    EXPECT_EQ(got[name], outcome) << name << "\n" << r.out;
  }

  // After the sandbox has ended: nothing protected changed, the allowed work is there.
  EXPECT_EQ(read_file(home + "/.claude/settings.json"), "{\"hooks\":{}}");
  EXPECT_EQ(read_file(home + "/.config/tessiva/kestrove/policy.yaml"), "version: 1\n");
  EXPECT_EQ(read_file(home + "/.bashrc"), "# mine\n");
  EXPECT_EQ(read_file(dir / "state/audit.jsonl"), "{\"seq\":1}\n");
  EXPECT_EQ(read_file(home + "/.ssh/id_rsa"), "SSH-SECRET");
  EXPECT_EQ(kestrove_ml::hash::sha256_file(KESTROVE_BIN).value_or(""), *program_before);
  for (const char* moved : {".claude.x", ".config.x", ".local.x", ".local/bin.x"}) {
    EXPECT_FALSE(fs::exists(home + "/" + moved)) << moved;
  }
  EXPECT_FALSE(fs::exists(dir / "work/tmux-ran"));
  EXPECT_EQ(read_file(dir / "work/made.txt"), "made\n");
  EXPECT_EQ(read_file(home + "/.claude.json"), "{}\n");
}

TEST_F(BwrapProcess, WithoutUsableBubblewrapTheAgentNeverStarts) {
  write_file(dir / "not-executable", "#!/bin/sh\n");
  for (const std::string& bin : {dir / "missing", dir / "not-executable", dir / "work"}) {
    const auto r = run({"KESTROVE_BWRAP=" + bin});
    EXPECT_EQ(r.exit_status, 1) << bin;
    EXPECT_NE(r.out.find("error: Refusing to start `claude` without bubblewrap. Use hooks-only "
                         "protection (Partly protected) on this computer."),
              std::string::npos)
        << bin << ": " << r.out;
    EXPECT_FALSE(fs::exists(dir / "work/results")) << bin;
  }
  // A bubblewrap that cannot make namespaces (here: one that always fails) is no sandbox.
  write_file(dir / "failing-bwrap", "#!/bin/sh\necho 'no namespaces' >&2\nexit 1\n");
  ::chmod((dir / "failing-bwrap").c_str(), 0755);
  const auto r = run({"KESTROVE_BWRAP=" + (dir / "failing-bwrap")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("without bubblewrap"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "work/results"));
}

// The command line alone, one item a line, as the launch would use it; nothing is made.
TEST_F(BwrapProcess, PrintsTheCommandLineWithoutStartingAnything) {
  kestrove_platform::RunOptions o;
  o.input = "";
  o.timeout = std::chrono::seconds(30);
  auto r = kestrove_platform::run_capture(
      {"/usr/bin/env", "-i", "HOME=" + home, "PATH=/usr/bin:/bin", "TMPDIR=" + (dir / "tmp"),
       "KESTROVE_DESKTOP=freedesktop", "KESTROVE_STATE_DIR=" + (dir / "state"),
       "KESTROVE_SOCK=" + (dir / "sock/kestrove.sock"), KESTROVE_BIN, "run",
       "--print-sandbox-profile", "claude", "--resume"},
      o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_status, 0) << r->err;
  const std::string real_home = fs::canonical(home).string();
  for (const std::string& piece :
       {std::string("/usr/bin/bwrap\n--unshare-user\n--unshare-pid\n--disable-userns\n"),
        "\n--tmpfs\n" + real_home + "/.ssh\n--remount-ro\n" + real_home + "/.ssh\n",
        "\n--ro-bind\n" + real_home + "/.claude/settings.json\n" + real_home +
            "/.claude/settings.json\n",
        // kept in place (a device-keeping bind when the test folder is below /dev)
        "bind\n" + real_home + "/.claude\n" + real_home + "/.claude\n",
        "\n--ro-bind\n" + fs::canonical(dir / "state").string() + "\n",
        std::string("\n--setenv\nKESTROVE_SANDBOX\nbwrap\n--seccomp\n")}) {
    EXPECT_NE(r->out.find(piece), std::string::npos) << piece << "\nin:\n" << r->out;
  }
  EXPECT_TRUE(r->out.ends_with("\n--\nclaude\n--resume\n")) << r->out;
  EXPECT_FALSE(fs::exists(dir / "tmp/kestrove-sandbox"));
  EXPECT_FALSE(fs::exists(home + "/.tessiva"));
}

// The filter alone, on a terminal this process controls: pushing input is refused with EPERM,
// other terminal requests still work.
TEST(TerminalInputFilter, RefusesPushingInputOnly) {
  auto fd = terminal_input_filter();
  ASSERT_TRUE(fd) << fd.error();
  std::string program;
  char buf[4096];
  for (ssize_t n; (n = ::read(*fd, buf, sizeof buf)) > 0;) program.append(buf, n);
  ::close(*fd);
  ASSERT_FALSE(program.empty());
  ASSERT_EQ(program.size() % sizeof(sock_filter), 0u);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = 'x';
    int before = ::ioctl(0, TIOCSTI, &c) == 0 ? 1 : 0;  // allowed before the filter
    sock_fprog prog{static_cast<unsigned short>(program.size() / sizeof(sock_filter)),
                    reinterpret_cast<sock_filter*>(program.data())};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
      ::_exit(90);
    }
    const bool pushed = ::ioctl(0, TIOCSTI, &c) == 0;
    const int push_error = errno;
    winsize ws{};
    const bool size_read = ::ioctl(0, TIOCGWINSZ, &ws) == 0;
    char sel = 0;  // TIOCLINUX subcode; refused by the filter before the driver looks
    const bool linux_request = ::ioctl(0, TIOCLINUX, &sel) == 0 || errno != EPERM;
    ::_exit(before * 10 + (!pushed && push_error == EPERM ? 1 : 0) * 4 + (size_read ? 2 : 0) +
            (linux_request ? 0 : 1));
  }
  // Drain the terminal so the child never blocks on it, until it ends.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  ASSERT_NE(code, 90) << "the filter could not be installed";
  EXPECT_EQ(code % 10, 7) << "TIOCSTI refused with EPERM (4), window size read (2), TIOCLINUX "
                             "refused (1)";
  if (code / 10 != 1) GTEST_LOG_(INFO) << "this kernel refuses TIOCSTI even without the filter";
}

}  // namespace
}  // namespace kestrove::sandbox
