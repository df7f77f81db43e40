// SHA-256 of a large model file, streamed in 8 KiB reads: what verifying a downloaded or
// imported model costs. The 512 MiB file is written once; reads after the first come from the
// page cache, so the figure is the digest's own speed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrove_ml/hash.hpp"

namespace {

namespace fs = std::filesystem;

void BM_Sha256File512MiB(benchmark::State& state) {
  constexpr std::size_t kSize = 512u << 20;
  std::string path = (fs::temp_directory_path() / "kestrove-hash-bench-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 8));
  for (std::size_t done = 0; done < kSize; done += block.size()) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      state.SkipWithError("cannot write the sample file");
      ::close(fd);
      ::unlink(path.c_str());
      return;
    }
  }
  ::close(fd);
  for (auto _ : state) {
    auto digest = kestrove_ml::hash::sha256_file(path);
    if (!digest) state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kSize));
  ::unlink(path.c_str());
}
BENCHMARK(BM_Sha256File512MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
