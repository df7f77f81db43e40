// What a long audit history costs the views that show only its newest part: `kestrove
// dashboard --json` and `kestrove insights week --json` as whole processes, on a home whose
// current log holds 5,000 recent entries, and on the same home with 200 MB of older entries in
// rotated files. Each row gives the wall time and the child's peak memory (`peak_MiB`); the
// rows of one command should be close, since the history lies outside what is shown.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/shell_action.hpp"
#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace model = kestrove_core::model;

constexpr std::uint64_t kHistoryBytes = 200ull << 20;
constexpr int kRotated = 4;

std::string line_at(std::int64_t unix, int n, std::string& prev) {
  model::action::Action a;
  a.context.agent = n % 3 ? model::context::AgentKind::Claude : model::context::AgentKind::Cursor;
  a.context.session_id = "s" + std::to_string(n / 100);
  a.context.cwd = "/w";
  a.kind = kestrove::hook::shell_action("npm test --shard " + std::to_string(n), "/w");
  model::decision::Decision d;
  d.outcome = n % 10 == 0 ? model::decision::Outcome::Ask : model::decision::Outcome::Allow;
  auto e = kestrove_audit::entry::AuditEntry::at(
      kestrove_core::time::TimePoint(std::chrono::seconds(unix)), a, d, std::nullopt, prev);
  prev = e->hash;
  return *kestrove_audit::entry::to_line(*e) + "\n";
}

// Two homes side by side: "plain" with the recent log only, "history" with the same recent log
// behind 200 MB of entries a month and more old. The files are written once per run.
struct Homes {
  fs::path root;
  Homes() {
    root = fs::temp_directory_path() / ("kestrove-history-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::string prev;
    std::string old_block;
    for (int n = 0; n < 5000; ++n) old_block += line_at(now - 40 * 86'400 + n, n, prev);
    std::string recent;
    for (int n = 0; n < 5000; ++n) recent += line_at(now - 5000 * 60 + n * 60, n, prev);
    for (const char* name : {"plain", "history"}) {
      fs::path audit = root / name / "Library/Logs/Tessiva/kestrove";
      fs::create_directories(audit);
      std::ofstream(audit / kestrove_audit::writer::kLogName, std::ios::binary) << recent;
    }
    fs::path audit = root / "history/Library/Logs/Tessiva/kestrove";
    for (int i = 1; i <= kRotated; ++i) {
      std::ofstream f(audit / ("audit." + std::to_string(i) + ".jsonl"), std::ios::binary);
      for (std::uint64_t written = 0; written < kHistoryBytes / kRotated;
           written += old_block.size())
        f << old_block;
    }
  }
  ~Homes() { fs::remove_all(root); }
};

const Homes& homes() {
  static const Homes h;
  return h;
}

// Runs the program once under `home`; the wall time and the peak resident size in MiB.
std::pair<double, double> run_once(const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {KESTROVE_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home.string();
  std::string path_var = "PATH=/usr/bin:/bin";
  std::string tz_var = "TZ=UTC";
  char* envp[] = {home_var.data(), path_var.data(), tz_var.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void run(benchmark::State& state, const std::vector<std::string>& args) {
  const bool history = state.range(0) != 0;
  const fs::path home = homes().root / (history ? "history" : "plain");
  double peak = 0;
  for (auto _ : state) {
    auto [seconds, mib] = run_once(home, args);
    state.SetIterationTime(seconds);
    peak = std::max(peak, mib);
  }
  state.counters["peak_MiB"] = peak;
  state.SetLabel(history ? "with 200 MB of older history" : "recent log only");
}

void BM_DashboardJson(benchmark::State& state) { run(state, {"dashboard", "--json"}); }
void BM_InsightsWeekJson(benchmark::State& state) { run(state, {"insights", "week", "--json"}); }

BENCHMARK(BM_DashboardJson)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_InsightsWeekJson)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
