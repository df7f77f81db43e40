#pragma once
// Starting other programs: the one place that forks and execs, so every child starts with
// default signal dispositions and an empty signal mask (our entry point ignores SIGPIPE,
// which a child would otherwise inherit).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_platform {

// Resets every signal to its default action and clears the signal mask. Call in a child
// between fork and exec (async-signal-safe).
void reset_signals_for_exec() noexcept;

// Asks the kernel to kill this child (SIGKILL) when the thread that started it ends, then
// ends at once when `parent` is no longer its parent (it ended before the request was made).
// Call in a child between fork and exec (async-signal-safe); a no-op where the system has no
// such request.
void end_with_parent(int parent) noexcept;

// Ends every child process of this one: SIGTERM, then SIGKILL for those still running after
// `grace`, and reaps them. For a daemon on its way out, so no helper outlives it.
void end_children(std::chrono::milliseconds grace);

// What `run_capture` keeps of each output stream unless asked otherwise.
inline constexpr std::size_t kDefaultMaxOutput = std::size_t{16} << 20;
// A bound for children whose output only ever becomes a message.
inline constexpr std::size_t kMessageMaxOutput = std::size_t{32} << 10;

// The note that ends a message made from output that was cut at `max_output` bytes.
std::string cut_note(std::size_t max_output);

struct RunOptions {
  // Kill the child (SIGKILL) when it has not ended by then; the result says so.
  std::optional<std::chrono::milliseconds> timeout;
  // Text written to the child's standard input (which is /dev/null when absent).
  std::optional<std::string> input;
  // Keep at most this many bytes of each output stream; the rest is read and dropped, so a
  // chatty child never blocks on a full pipe nor fills our memory. A child's output is never
  // kept without bound: callers that expect a short answer ask for less.
  std::optional<std::size_t> max_output = kDefaultMaxOutput;
  // With a timeout: how often to look whether a child that has closed both output streams
  // has ended (there is nothing left to wait on but its exit).
  std::chrono::milliseconds exit_poll{100};
  // The folder the child starts in; the caller's own when absent. A folder the child cannot
  // enter fails the start like a missing program.
  std::optional<std::string> cwd;
  // The child's whole environment as NAME=VALUE entries; the caller's own when absent.
  std::optional<std::vector<std::string>> environment;
  // Start the child in a process group of its own and end (SIGKILL) the whole group at the
  // timeout and as soon as the child itself exits, so nothing it started outlives the run.
  bool own_group = false;
};

struct RunResult {
  int exit_status = 0;     // the exit code, or 128 + signal number when killed by a signal
  bool signaled = false;   // a signal ended it (`exit_status` is then 128 + its number)
  bool timed_out = false;  // killed because `timeout` passed
  std::string out;         // standard output
  std::string err;         // standard error
  bool out_cut = false;    // standard output passed `max_output` and was cut there
  bool err_cut = false;    // standard error passed `max_output` and was cut there
};

// Runs `argv[0]` (looked up on PATH when it has no slash; with `environment`, on that
// environment's PATH) with the given arguments and
// (the caller ignores SIGPIPE, as the program does from its entry, when it passes input)
// collects both output streams. Fails with the system's error text when the program cannot
// be started.
tl::expected<RunResult, std::string> run_capture(const std::vector<std::string>& argv,
                                                 const RunOptions& options = {});

// Starts `argv` (program path first) in the background with exactly `environment` as its
// environment and every standard stream on /dev/null, and answers its process id without
// waiting. The caller reaps it (`child_running`, `end_child`). Fails with the system's error
// text when the program cannot be started.
tl::expected<int, std::string> start_background(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment);

// Where a started child's standard stream goes: one of these, or an open descriptor of ours.
inline constexpr int kNullStream = -1;     // the null device
inline constexpr int kInheritStream = -2;  // this process's own stream

struct StartOptions {
  // Standard input, output and error of the child.
  int in = kNullStream;
  int out = kNullStream;
  int err = kNullStream;
  // Kill the child (SIGKILL) when the thread that started it ends (see `end_with_parent`).
  bool end_with_parent = false;
  // Look `argv[0]` up on the PATH of `environment` when it has no slash.
  bool search_path = false;
  // Start the child in a process group of its own, so a signal sent to the group reaches
  // everything it starts and a terminal's ^C reaches only this process.
  bool own_group = false;
};

// Starts `argv` (program path first, not looked up on PATH) with exactly `environment` as its
// environment and its standard streams as `options` says, and answers its process id without
// waiting. The caller reaps it (`wait_child`, `child_running`, `end_child`). Fails with the
// system's error text when the program cannot be started.
tl::expected<int, std::string> start_child(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment,
                                           const StartOptions& options);
// The same, failing with the system's error number (for callers that report it as such).
tl::expected<int, int> start_child_or_errno(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment,
                                            const StartOptions& options);
// This process's own environment as NAME=VALUE entries, to pass on to a child unchanged.
std::vector<std::string> current_environment();

// A program this system ships that we run for ourselves (tar, gzip, curl…): the first of
// /usr/bin, /bin, /usr/sbin and /sbin holding an executable `name`, never a folder of the
// caller's PATH; "/usr/bin/{name}" when none does, so starting it fails plainly.
std::string system_program(std::string_view name);
// The whole environment such a program gets: only the system folders as PATH (for the helpers
// it starts itself, as tar starts gzip). Nothing of the caller's reaches it: no TAR_OPTIONS,
// GZIP, LD_PRELOAD, proxies or other settings that could change what it does.
std::vector<std::string> system_environment();

// Waits for the child `pid` to end: its exit code, none when a signal ended it (or it could
// not be waited for).
std::optional<int> wait_child(int pid);
// Waits for the child `pid` to end: its exit code, or 128 + the signal number when a signal
// ended it (as `RunResult::exit_status`); none when it could not be waited for.
std::optional<int> wait_child_status(int pid);

// Whether the child `pid` of this process still runs; reaps it when it has ended.
bool child_running(int pid);
// Sends the child SIGTERM and reaps it; SIGKILL when it has not ended within `grace`.
void end_child(int pid, std::chrono::milliseconds grace);
// The same for a process that is not our child (another run's daemon): SIGTERM, SIGKILL when
// it still runs after `grace`, then waits until it has ended or is a zombie (its main thread
// gone; the rest follow at once) waiting for its parent.
// False when it could not be signalled or still runs.
bool end_process(int pid, std::chrono::milliseconds grace);

// Makes this process non-dumpable, so that no other process of the same user can attach a
// debugger to it, read its memory or open its descriptors through /proc (a process that
// decides or installs must not be steerable by the agent it judges). The kernel resets it at
// exec, so each program that needs it calls it early. Fails with the system's error text, or
// when a tracer attached before the call (it would stay attached).
tl::expected<void, std::string> forbid_tracing();
// Whether this process is currently non-dumpable.
bool tracing_forbidden();
// Makes this process dumpable again, so that another process of the user can read its program
// and state through /proc, and trace it. For the moment an approver must be examined by the
// daemon (the app, which stays running while the daemon comes and goes); `forbid_tracing`
// right after that moment tells whether anything attached meanwhile.
tl::expected<void, std::string> allow_tracing();
// The process that traces this one (ptrace), 0 when none; none when it cannot be read.
std::optional<std::uint32_t> own_tracer();

}  // namespace kestrove_platform
