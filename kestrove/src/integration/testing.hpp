#pragma once
// A private temporary home for the installer and doctor tests, small file helpers, and
// whole-program runs confined to that home.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kestrove_platform/process.hpp"
#include "undo/testing.hpp"

namespace kestrove::install::testing {

namespace fs = std::filesystem;

// A private home folder, removed with everything in it.
using TempHome = kestrove::undo::testing::TempDir;

inline std::optional<std::string> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in `folder`, sorted.
inline std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs `argv` to its end (a minute at most) with `input` on standard input.
inline Result run_argv(const std::vector<std::string>& argv, const std::string& input = "") {
  kestrove_platform::RunOptions options;
  options.input = input;
  options.timeout = std::chrono::seconds(60);
  auto r = kestrove_platform::run_capture(argv, options);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? Result{r->exit_status, r->out, r->err} : Result{};
}

// The start of an `env` command line that runs in `home` with only that home, the stand-in
// tools, and private audit, socket, rate and undo places under it.
inline std::vector<std::string> private_env(const std::string& home) {
  return {"env",
          "-i",
          "--chdir=" + home,
          "HOME=" + home,
          "PATH=" + std::string(KESTROVE_TOOLS_DIR) + ":/usr/bin:/bin",
          "KESTROVE_STATE_DIR=" + home + "/state",
          "KESTROVE_SOCK=" + home + "/no-daemon.sock",
          "KESTROVE_RATE_DIR=" + home + "/rate",
          "KESTROVE_UNDO_DIR=" + home + "/undo"};
}

}  // namespace kestrove::install::testing
