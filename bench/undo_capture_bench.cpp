// What the undo capture adds to a hook run before the agent gets its answer: saving one
// small file (copy, two record writes, the prune marker check) for a file write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "undo/capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = kestrove_core::model;

void BM_CaptureFileWrite(benchmark::State& state) {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestrove-undo-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  ::setenv("KESTROVE_UNDO_DIR", (dir + "/store").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  ::unsetenv("KESTROVE_UNDO");
  std::ofstream(dir + "/notes.md") << std::string(4096, 'x');
  model::action::Action action{{model::context::AgentKind::Claude, "s", dir, false},
                               model::action::FileWrite{"notes.md"}};
  for (auto _ : state) {
    auto id = kestrove::undo::capture_best_effort(action, std::nullopt);
    if (!id) state.SkipWithError("no entry made");
    benchmark::DoNotOptimize(id);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CaptureFileWrite)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
