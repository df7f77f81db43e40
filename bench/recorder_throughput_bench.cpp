// The whole recorder at work on a burst: a watched folder of small files, every one of them
// rewritten (or deleted) at once, timed from the first write until the log accounts for each
// file. Files per second for modified files beside the same for deletions; run it on one core
// (`taskset -c 0`) for the figure the recorder is held to.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "recorder/log.hpp"
#include "recorder/main_loop.hpp"

namespace {

namespace fs = std::filesystem;
namespace recorder = kestrove::recorder;
using namespace std::chrono_literals;

std::string temp_dir() {
  std::string dir = (fs::temp_directory_path() / "kestrove-throughput-bench-XXXXXX").string();
  return ::mkdtemp(dir.data()) ? dir : std::string();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// How many files the "changed" records count as modified and as deleted.
std::pair<std::size_t, std::size_t> recorded(const std::string& home) {
  std::size_t modified = 0, deleted = 0;
  for (const recorder::Observed& o : recorder::read_log(home, 100000)) {
    if (o.kind != "changed") continue;
    modified += o.modified;
    deleted += o.deleted;
  }
  return {modified, deleted};
}

// range(0): files; range(1): 0 rewrites them, 1 deletes them.
void BM_RecorderBurst(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const bool remove = state.range(1) == 1;
  for (auto _ : state) {
    std::string dir = temp_dir();
    if (dir.empty()) return state.SkipWithError("mkdtemp failed");
    std::string home = dir + "/home";
    std::string folder = dir + "/proj";
    fs::create_directories(home);
    for (std::size_t d = 0; d * 100 < files; ++d) {
      fs::create_directories(folder + "/d" + std::to_string(d));
    }
    auto file = [&](std::size_t i) {
      return folder + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    };
    for (std::size_t i = 0; i < files; ++i) write(file(i), "first version " + std::to_string(i));
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("KESTROVE_UNDO_DIR", (dir + "/undo").c_str(), 1);
    ::unsetenv("KESTROVE_RECORDER_ROLE");
    recorder::Config config;
    config.folders = {folder};
    config.follow_apps = false;
    std::stop_source stop;
    std::jthread loop([&] {
      (void)recorder::run_forever(home, config, recorder::LoopTimes{}, stop.get_token());
    });
    // The watcher is in place once a first change is recorded.
    write(folder + "/ready", "1");
    while (recorded(home) == std::pair<std::size_t, std::size_t>{0, 0}) {
      write(folder + "/ready", std::to_string(std::rand()));
      std::this_thread::sleep_for(100ms);
    }
    auto before = recorded(home);
    double cpu = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files; ++i) {
      if (remove) {
        fs::remove(file(i));
      } else {
        write(file(i), "second version " + std::to_string(i));
      }
    }
    for (;;) {
      auto now = recorded(home);
      std::size_t done = remove ? now.second - before.second : now.first - before.first;
      if (done >= files) break;
      std::this_thread::sleep_for(50ms);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["files_per_s"] = static_cast<double>(files) / seconds;
    state.counters["cpu_s"] = cpu_seconds() - cpu;
    stop.request_stop();
    loop.join();
    fs::remove_all(dir);
  }
  state.SetLabel(remove ? "deleted" : "modified");
}
BENCHMARK(BM_RecorderBurst)
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
