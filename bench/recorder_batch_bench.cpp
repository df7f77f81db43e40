// One due batch of the recorder's main loop: every changed path compared with the shadow copy
// (read whole when the sizes are equal), the previous versions moved into one undo entry, the
// shadow brought up to date, entry.json and one record written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "recorder/main_loop.hpp"
#include "recorder/shadow.hpp"

namespace {

namespace fs = std::filesystem;
namespace recorder = kestrove::recorder;

std::string temp_dir() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / "kestrove-batch-bench-XXXXXX").string();
  return ::mkdtemp(dir.data()) ? dir : std::string();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// `files` files of `size` bytes each, all rewritten with other bytes of the same size before
// each batch, so each one is read and compared whole and then saved: 1,000 of 16 KiB compare
// 16 MiB against the shadow.
void BM_BatchOfChangedFiles(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  std::string dir = temp_dir();
  if (dir.empty()) return state.SkipWithError("mkdtemp failed");
  std::string home = dir + "/home";
  std::string folder = home + "/proj";
  std::string store = dir + "/undo";
  fs::create_directories(folder);
  ::setenv("HOME", home.c_str(), 1);
  recorder::Owner owner{"Claude Code", false};
  std::set<std::string, recorder::poll::PathOrder> paths;
  for (std::size_t i = 0; i < files; ++i) {
    paths.insert(folder + "/file-" + std::to_string(i) + ".txt");
    write(*paths.rbegin(), std::string(size, 'a'));
  }
  if (!recorder::ensure_shadow(home, folder)) return state.SkipWithError("no shadow");
  char fill = 'b';
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& path : paths) write(path, std::string(size, fill));
    fill = fill == 'z' ? 'b' : static_cast<char>(fill + 1);
    state.ResumeTiming();
    auto handled = recorder::handle_batch(home, store, folder, paths, owner);
    if (!handled.entry || handled.entry->items.size() != files) {
      return state.SkipWithError("the batch did not record every file");
    }
    state.PauseTiming();
    fs::remove_all(store);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
  fs::remove_all(dir);
}
BENCHMARK(BM_BatchOfChangedFiles)
    ->Args({1000, 16 * 1024})
    ->Args({1, 16 * 1024 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
