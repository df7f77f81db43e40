// The audit log's costs: one durable append (paid by every hook call, syncs included) and the
// verification of a full 10 MiB log file (paid by every `log` command and the health report).
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "kestrove_audit/verify.hpp"
#include "kestrove_audit/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrove_core::model;

// A private folder on the disk the build is on (not /dev/shm), so syncs cost what they cost.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::current_path() / "audit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

action::Action typical_action() {
  action::Action a;
  a.context.agent = context::AgentKind::Claude;
  a.context.session_id = "7f3c2a9e-1b2d-4c5e-8f90-a1b2c3d4e5f6";
  a.context.cwd = "/Users/dev/src/app";
  action::CommandNode git{{"git", "status"}, {}, {}, {}, {}};
  action::CommandNode npm{{"npm", "test", "--", "--watch=false"}, {}, {}, {}, {}};
  action::ListNode list{action::ListOp::And, action::ArgvTree{git}, action::ArgvTree{npm}};
  a.kind = action::Shell{action::ArgvTree{list}, "git status && npm test -- --watch=false",
                         "/Users/dev/src/app", {}};
  return a;
}

decision::Decision typical_decision() {
  decision::Decision d;
  d.outcome = decision::Outcome::Allow;
  d.rule_id = "shell.git.read_only";
  d.risk_score = *decision::RiskScore::make(0.12);
  return d;
}

void BM_AppendDurable(benchmark::State& state) {
  // One folder for all the threads of a run, made before any of them appends.
  static BenchDir* dir = nullptr;
  if (state.thread_index() == 0) dir = new BenchDir();
  auto action = typical_action();
  auto decision = typical_decision();
  for (auto _ : state) {
    kestrove_audit::writer::AuditWriter writer(dir->path());
    auto e = writer.append(action, decision, "policy");
    if (!e) state.SkipWithError(e.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations());  // summed over the threads: appends per second
  if (state.thread_index() == 0) {
    // Every thread has left its loop by now: the loop's end waits for all of them.
    delete dir;
    dir = nullptr;
  }
}
// Wall-clock time: an append mostly waits for the disk, which CPU time does not show. With eight
// writers at once (as several hooks and the proxy are), one sync covers many appends.
BENCHMARK(BM_AppendDurable)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

// Writes a chain of typical entries just under 10 MiB straight into audit.jsonl, with its head.
void write_log(const fs::path& dir) {
  using kestrove_audit::entry::AuditEntry;
  auto action = typical_action();
  auto decision = typical_decision();
  std::string prev(kestrove_audit::entry::kZeroHash);
  std::string log;
  std::uint64_t count = 0;
  auto when = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      kestrove_core::time::Clock::now());
  for (;;) {
    auto e = *AuditEntry::at(when + std::chrono::microseconds(count), action, decision, "policy",
                             prev);
    std::string line = *kestrove_audit::entry::to_line(e) + "\n";
    if (log.size() + line.size() > kestrove_audit::writer::kMaxBytes) break;
    log += line;
    prev = e.hash;
    ++count;
  }
  std::ofstream(dir / "audit.jsonl", std::ios::binary) << log;
  (void)kestrove_audit::writer::write_head(dir, {count, prev});
}

void BM_Verify10MiB(benchmark::State& state) {
  BenchDir dir;
  write_log(dir.path());
  auto bytes = static_cast<std::int64_t>(fs::file_size(dir.path() / "audit.jsonl"));
  for (auto _ : state) {
    auto summary = kestrove_audit::verify::verify_directory(dir.path());
    if (!summary) state.SkipWithError(summary.error().message().c_str());
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Verify10MiB)->Unit(benchmark::kMillisecond);

}  // namespace
