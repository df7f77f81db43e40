// Path judging paid on hook calls: building a context and the sensitive-path catalog once per
// invocation, then asking about paths (the first ask of a path resolves it, later ones hit the
// context's cache).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "kestrove_core/paths/catalog.hpp"
#include "kestrove_core/paths/context.hpp"

namespace {

using kestrove_core::paths::PathContext;
using kestrove_core::paths::catalog::SensitivePathCatalog;

std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "/root";
}

void BM_CompileSensitiveCatalog(benchmark::State& state) {
  for (auto _ : state) {
    PathContext ctx(home(), "/tmp");
    auto compiled = std::move(*SensitivePathCatalog::embedded()).compile(ctx, true);
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK(BM_CompileSensitiveCatalog);

void BM_IsSensitiveCached(benchmark::State& state) {
  PathContext ctx(home(), "/tmp");
  auto compiled = std::move(*SensitivePathCatalog::embedded()).compile(ctx, true);
  for (auto _ : state) {
    auto a = compiled->is_sensitive(ctx, "~/.ssh/id_rsa");
    auto b = compiled->is_sensitive(ctx, "src/main.cpp");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_IsSensitiveCached);

void BM_NormalizeFresh(benchmark::State& state) {
  for (auto _ : state) {
    PathContext ctx(home(), "/tmp");
    auto n = ctx.normalize("~/src/app/../app/main.cpp");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_NormalizeFresh);

}  // namespace
