// Judging one action against the built-in policy: a typical shell command and a 100-stage
// pipeline. The engine is built once, as a hook run does before its one evaluation.
#include <benchmark/benchmark.h>

#include <string>

#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/policy/loader.hpp"

namespace {

using namespace kestrove_core;

// Built on the first call and then shared by both evaluation benchmarks. They call this before
// their timing loops, so the build is not part of their figures.
const engine::Engine& shared_engine() {
  static const engine::Engine e =
      engine::Engine::create(policy::loader::load_embedded().value(),
                             paths::PathContext("/home/bench", "/home/bench/project"))
          .value();
  return e;
}

model::action::Action shell(const std::string& raw) {
  model::action::Action a;
  a.context.agent = model::context::AgentKind::Claude;
  a.context.session_id = "bench";
  a.context.cwd = "/home/bench/project";
  // The first field, the command tree, stays empty, so the command is described by its raw text
  // alone. The folder matches the one in the engine's path context.
  a.kind = model::action::Shell{{}, raw, "/home/bench/project", {}};
  return a;
}

void BM_EvaluateTypicalShell(benchmark::State& state) {
  const engine::Engine& e = shared_engine();
  const auto action = shell("git status && npm test -- --watch=false 2>&1 | tail -n 50");
  for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(action, action.context));
}
BENCHMARK(BM_EvaluateTypicalShell)->Unit(benchmark::kMicrosecond);

void BM_Evaluate100StagePipeline(benchmark::State& state) {
  std::string raw = "cat input.txt";
  // `cat` is the first stage and the loop adds 99 more, from `s/a1/b/g` to `s/a99/b/g`, so no two
  // stages have the same text.
  for (int i = 1; i < 100; ++i) raw += " | sed -e 's/a" + std::to_string(i) + "/b/g'";
  const auto action = shell(raw);
  const engine::Engine& e = shared_engine();
  for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(action, action.context));
}
BENCHMARK(BM_Evaluate100StagePipeline)->Unit(benchmark::kMicrosecond);

// Loading the embedded policy sits inside the loop, so each iteration times the load together with
// the engine's construction, without touching the shared engine.
void BM_BuildEngine(benchmark::State& state) {
  for (auto _ : state) {
    auto e = engine::Engine::create(policy::loader::load_embedded().value(),
                                    paths::PathContext("/home/bench", "/home/bench/project"));
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_BuildEngine)->Unit(benchmark::kMicrosecond);

}  // namespace
