// The app's audit feed: reading the newest 50 entries of a full 10 MiB audit log, which the
// app's store does on every refresh (every 15 seconds while it runs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "KestroveProtocol/AuditLogEntry.hpp"

namespace {

namespace fs = std::filesystem;

// A log file of `bytes` lines in the program's line form, the newest last.
fs::path writeLog(const fs::path& dir, std::size_t bytes) {
  fs::path file = dir / "audit.jsonl";
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  const std::string hash(64, 'a');
  for (int i = 0; written < bytes; ++i) {
    std::string line =
        R"({"ts":"2026-03-04T05:06:07.123Z","agent":"claude","session":"7f3c2a9e-1b2d-4c5e-8f90-a1b2c3d4e5f6","action":{"argv_tree":{"argv":["git","commit","-m","wip )" +
        std::to_string(i) +
        R"("],"node":"command"},"cwd":"/Users/dev/src/app","kind":"shell","raw":"git commit -m 'wip )" +
        std::to_string(i) +
        R"('"},"decision":"allow","rule_id":null,"risk":0.1,"approver":"policy","prev_hash":")" +
        hash + R"(","hash":")" + hash + "\"}\n";
    out << line;
    written += line.size();
  }
  return file;
}

void BM_ReadRecent50Of10MiB(benchmark::State& state) {
  std::string pattern = (fs::current_path() / "protocol-feed-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  fs::path dir = pattern;
  fs::path log = writeLog(dir, 10 * 1024 * 1024);
  for (auto _ : state) {
    auto entries = KestroveProtocol::AuditLogEntry::readRecent(log.string(), 50);
    if (entries.size() != 50) std::abort();
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(log)));
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadRecent50Of10MiB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace
