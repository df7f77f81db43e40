// The recorder's two costs that grow with the user's data: reading the newest records of a
// full recorder log (the dashboard's timeline does it on every page load) and one polling walk
// of a large watched folder (every pass of a watcher that cannot use file events).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "recorder/log.hpp"
#include "recorder/watch.hpp"

namespace {

namespace fs = std::filesystem;
namespace recorder = kestrove::recorder;

std::string temp_dir(const char* name) {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string dir = (base / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(dir.data()) ? dir : std::string();
}

// A 20 MiB log of typical "changed" records, read with the timeline's limit of 500.
void BM_ReadLogLimit500Of20MiB(benchmark::State& state) {
  std::string home = temp_dir("kestrove-recorder-bench");
  if (home.empty()) return state.SkipWithError("mkdtemp failed");
  recorder::Observed record;
  record.unix = 1700000000;
  record.app = "Claude Code";
  record.kind = "changed";
  record.summary = "Changed 3 files in Projects";
  record.folder = home + "/Projects";
  record.undo_id = "1700000000-00abcd";
  record.modified = 3;
  for (int i = 0; i < 3; ++i) {
    record.items.push_back({home + "/Projects/src/file" + std::to_string(i) + ".ts", "modified"});
  }
  std::string line = *recorder::to_json_line(record) + "\n";
  std::string text;
  while (text.size() + line.size() <= recorder::kLogRotateBytes) text += line;
  fs::create_directories(fs::path(recorder::log_path(home)).parent_path());
  int fd = ::open(recorder::log_path(home).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return state.SkipWithError("cannot write the log");
  }
  ::close(fd);
  for (auto _ : state) {
    auto records = recorder::read_log(home, 500);
    if (records.size() != 500) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(records);
  }
  state.counters["log_bytes"] = static_cast<double>(text.size());
  fs::remove_all(home);
}
BENCHMARK(BM_ReadLogLimit500Of20MiB)->Unit(benchmark::kMillisecond);

// 100,000 files in 1,000 folders of 100.
void BM_PollingWalk100kFiles(benchmark::State& state) {
  std::string root = temp_dir("kestrove-walk-bench");
  if (root.empty()) return state.SkipWithError("mkdtemp failed");
  for (int d = 0; d < 1000; ++d) {
    std::string folder = root + "/d" + std::to_string(d / 100) + "/e" + std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < 100; ++f) {
      int fd = ::open((folder + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  for (auto _ : state) {
    auto snapshot = recorder::poll::snapshot({root});
    if (snapshot.size() != 100'000) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(snapshot);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_PollingWalk100kFiles)->Unit(benchmark::kMillisecond);

}  // namespace
