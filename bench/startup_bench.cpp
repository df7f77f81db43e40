// Start-up cost: whole processes (`kestrove --version` next to /bin/true, and a hook-shaped
// parse), and the parse alone for a bare version request, one command and the whole tree.
// Compare medians: run with --benchmark_repetitions=15 --benchmark_report_aggregates_only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "cli/grammar.hpp"

// POSIX leaves this declaration to the program; the children get this process's environment
// through it.
extern char** environ;

namespace {

// Times one full child process per iteration. The pointers in raw refer to the strings in argv,
// which is held by value and so outlives every spawn.
void spawn_and_wait(benchmark::State& state, std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's stdout and stderr to /dev/null, which keeps its output out of the benchmark
  // report and terminal drawing out of the timing. The same actions serve every iteration.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
      state.SkipWithError("spawn failed");
      // SkipWithError does not leave the loop by itself; breaking out still reaches the cleanup
      // below.
      break;
    }
    int status = 0;
    // Waiting makes the iteration last until the child exits, and reaps it so that no zombies pile
    // up over many iterations.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_ProcessTrue(benchmark::State& state) { spawn_and_wait(state, {"/bin/true"}); }
void BM_ProcessVersion(benchmark::State& state) {
  spawn_and_wait(state, {KESTROVE_BIN, "--version"});
}
void BM_ProcessHelp(benchmark::State& state) { spawn_and_wait(state, {KESTROVE_BIN, "--help"}); }

// Runs in this process, with no spawn in the figure. The arguments start with the program name, as
// in argv.
void parse(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    auto r = kestrove::cli::parse_command_line(args);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ParseVersion(benchmark::State& state) { parse(state, {"kestrove", "--version"}); }
void BM_ParseHook(benchmark::State& state) {
  parse(state, {"kestrove", "hook", "claude", "--autonomous"});
}
void BM_ParseLogTail(benchmark::State& state) {
  parse(state, {"kestrove", "log", "tail", "-n", "5", "--decision", "deny"});
}
void BM_ParseWholeTree(benchmark::State& state) { parse(state, {"kestrove", "--help"}); }

}  // namespace

BENCHMARK(BM_ProcessTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessHelp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseHook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLogTail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseWholeTree)->Unit(benchmark::kMicrosecond);
