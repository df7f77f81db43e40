#pragma once
// A fake command-line program at the runner seam: answers by the joined argument vector,
// records every run, and can be held mid-run.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestroveBar/ModelRuns.hpp"
#include "KestroveBar/Seams.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar::testing {

using namespace std::chrono_literals;

// A fake program: answers by the joined argument vector and records every run.
struct FakeProgram {
  std::mutex mutex;
  std::vector<std::vector<std::string>> runs;
  std::map<std::string, CliOutcome> answers;
  std::atomic<bool> hold{false};
  std::function<void()> during;

  // Runs may still be on the workers when a test ends early (a failed assertion): let them
  // finish before the answers and records they use are freed.
  ~FakeProgram() {
    hold = false;
    KestroveBar::workerPool().waitForDone();
  }

  void answer(const std::string& argv, std::string out, std::string err = "") {
    CliOutcome o;
    o.finished = CliOutcome::Finished{0, std::move(out), std::move(err)};
    std::lock_guard lock(mutex);
    answers[argv] = o;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }
  CliRunner runner() {
    return [this](const std::vector<std::string>& args) {
      std::string key;
      for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
      {
        std::lock_guard lock(mutex);
        runs.push_back(args);
      }
      while (hold) std::this_thread::sleep_for(1ms);
      if (during) during();
      std::lock_guard lock(mutex);
      auto it = answers.find(key);
      if (it != answers.end()) return it->second;
      CliOutcome missing;
      missing.error = std::string(KestroveProtocol::UIStrings::binaryMissing);
      return missing;
    };
  }
};

}  // namespace KestroveBar::testing
