// Shell parsing: a typical agent command (paid on every Bash hook call) and a 1 MB command
// text (an agent piping a large base64 blob into a file).
#include <benchmark/benchmark.h>

#include <string>

#include "kestrove_core/shell/parse.hpp"

namespace {

constexpr const char* kTypical =
    "cd /Users/dev/src/app && git status --short && npm test -- --watch=false 2>&1 | tail -n 50";

void BM_ParseTypicalCommand(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = kestrove_core::shell::parse(kTypical);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ParseTypicalCommand);

void BM_ParseTypicalToArgvTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = kestrove_core::shell::parse(kTypical);
    auto argv = tree->to_argv_tree();
    benchmark::DoNotOptimize(argv);
  }
}
BENCHMARK(BM_ParseTypicalToArgvTree);

void BM_ParseOneMegabyte(benchmark::State& state) {
  std::string blob;
  blob.reserve(1 << 20);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; blob.size() < (1u << 20); ++i) blob += alphabet[(i * 7919) % 64];
  const std::string text = "echo '" + blob + "' | base64 -d > /tmp/out.bin && chmod +x /tmp/out.bin";
  for (auto _ : state) {
    auto tree = kestrove_core::shell::parse(text);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
