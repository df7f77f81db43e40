// Reading a typical hook request with the strict reader: paid on every hook call.
#include <benchmark/benchmark.h>

#include "kestrove_core/json/read.hpp"

namespace {

constexpr const char* kHookRequest = R"({
  "session_id": "7f3c2a9e-1b2d-4c5e-8f90-a1b2c3d4e5f6",
  "transcript_path": "/Users/dev/.claude/projects/app/7f3c2a9e.jsonl",
  "cwd": "/Users/dev/src/app",
  "hook_event_name": "PreToolUse",
  "tool_name": "Bash",
  "tool_input": {"command": "git status && npm test -- --watch=false", "description": "Run tests"}
})";

void BM_ParseHookRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto v = kestrove_core::json::parse_strict(kHookRequest);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseHookRequest);

}  // namespace
