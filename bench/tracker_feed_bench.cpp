// How many logger lines per second the tracker's engine takes: it sees every process and file
// event of the computer, so it must keep up with bursts such as a build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tracker/engine.hpp"
#include "tracker/engine_testing.hpp"

namespace {

namespace t = kestrove::tracker;
namespace line = kestrove::tracker::testing::line;

// A mix like a busy session: an AI app's shells and tools writing files, other users' lines
// and system noise.
std::vector<std::string> fixture(std::size_t n) {
  std::vector<std::string> lines;
  t::testing::Proc claude{"/opt/homebrew/bin/claude", 100, 1, 501};
  lines.push_back(line::exec(claude, {"claude"}, "/Users/ann/proj"));
  for (std::uint32_t i = 0; lines.size() < n; ++i) {
    t::testing::Proc sh{"/bin/zsh", 1000 + i, 100, 501};
    t::testing::Proc tool{"/opt/bin/tool", 200000 + i, 1000 + i, 501};
    t::testing::Proc other{"/usr/sbin/cfprefsd", 300000 + i, 1, 0};
    lines.push_back(line::fork(claude, sh));
    lines.push_back(
        line::exec(sh, {"zsh", "-c", "tool " + std::to_string(i % 50)}, "/Users/ann/proj"));
    lines.push_back(line::exec(tool, {"tool", std::to_string(i % 50)}, "/Users/ann/proj"));
    lines.push_back(
        line::create(tool, "/Users/ann/proj/src", "f" + std::to_string(i % 200) + ".ts"));
    lines.push_back(
        line::close(tool, "/Users/ann/proj/src/g" + std::to_string(i % 200) + ".ts", true));
    lines.push_back(line::close(other, "/Library/Preferences/x.plist", true));
    lines.push_back(line::create(tool, "/Users/ann/proj/node_modules/.cache", "x"));
    lines.push_back(line::exit(tool));
    lines.push_back(line::exit(sh));
  }
  lines.resize(n);
  return lines;
}

void BM_TrackerFeed(benchmark::State& state) {
  auto lines = fixture(100'000);
  for (auto _ : state) {
    t::testing::Fake fake;
    t::Tracker tracker("/Users/ann", 501, fake.env());
    std::size_t records = 0;
    for (const auto& l : lines) {
      records += tracker.feed(l).size();
      fake.advance(1);
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_TrackerFeed)->Unit(benchmark::kMillisecond);

}  // namespace
