// Loading the merged policy, which every hook call pays: the built-in policy alone, and with
// all four layers present on disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrove_core/policy/loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrove_core::policy::loader;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A home with remote rules and a user policy, and a project folder with its own file.
struct FourLayers {
  fs::path root;
  Paths paths;

  FourLayers() {
    std::string templ = (fs::temp_directory_path() / "policy-bench-XXXXXX").string();
    root = mkdtemp(templ.data());
    fs::path home = root / "home";
    fs::path project = root / "project";
    write(home / ".config/tessiva/kestrove/remote-rules.yaml",
          "version: 1\nrules:\n"
          "  - id: remote.curl_pipe_python\n    severity: critical\n    decision: deny\n"
          "    match:\n      raw_any: [\"*curl*|*python*\"]\n"
          "  - id: secrets.dotenv\n    severity: critical\n    decision: deny\n"
          "    match:\n      access: [read, send]\n      paths: [\"**/.env\", \"**/.env.*\"]\n"
          "      except_paths: [\"**/.env.example\", \"**/.env.sample\", \"**/.env.template\"]\n");
    std::string user =
        "version: 1\ndefaults:\n  ask_timeout_seconds: 45\n  ask_threshold: 0.6\nrules:\n";
    for (int i = 0; i < 10; ++i) {
      user += "  - id: user.allow_tool_" + std::to_string(i) +
              "\n    severity: info\n    decision: allow\n    match:\n      program: tool" +
              std::to_string(i) + "\n      args_all: [\"--safe\"]\n";
    }
    user += "disable: [destructive.git_history]\n";
    write(home / ".config/tessiva/kestrove/policy.yaml", user);
    write(project / ".kestrove.yaml",
          "version: 1\nrules:\n  - id: project.no_deploy\n    description: Deploys need a "
          "person\n    severity: high\n    decision: ask\n    match:\n      program: [make, npm]\n"
          "      args_any: [deploy, publish]\n");
    paths = Paths::make(home.string(), project.string());
  }
  ~FourLayers() { fs::remove_all(root); }
};

void BM_LoadEmbedded(benchmark::State& state) {
  for (auto _ : state) {
    auto policy = load_embedded();
    if (!policy) state.SkipWithError(policy.error().to_string().c_str());
    benchmark::DoNotOptimize(policy);
  }
}
BENCHMARK(BM_LoadEmbedded)->Unit(benchmark::kMicrosecond);

void BM_LoadFourLayers(benchmark::State& state) {
  FourLayers files;
  for (auto _ : state) {
    auto policy = load(files.paths);
    if (!policy || policy->sources.size() != 4) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(policy);
  }
}
BENCHMARK(BM_LoadFourLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
