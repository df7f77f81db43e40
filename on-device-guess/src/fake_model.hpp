#pragma once
// A stand-in language model, for the tests only: available or not, answering with a fixed text
// after a delay, failing, or staying silent until released. It records what it was asked.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend.hpp"

namespace kestrove_guess::testing {

class FakeModel final : public ModelBackend {
 public:
  enum class Mode { Answer, Fail, Throw, Silent };

  explicit FakeModel(std::optional<std::string> answer, Mode mode = Mode::Answer)
      : answer_(std::move(answer)), mode_(mode) {}

  static std::shared_ptr<FakeModel> answering(std::string text) {
    return std::make_shared<FakeModel>(std::move(text));
  }
  static std::shared_ptr<FakeModel> with_mode(Mode mode) {
    return std::make_shared<FakeModel>(std::nullopt, mode);
  }

  bool is_available = true;
  std::chrono::milliseconds delay{0};

  bool available() override { return is_available; }

  std::optional<std::string> respond(std::string_view instructions,
                                     std::string_view prompt) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    instructions_ = instructions;
    prompt_ = prompt;
    if (mode_ == Mode::Silent) {
      released_.wait(lock, [&] { return release_; });
      return std::nullopt;
    }
    lock.unlock();
    std::this_thread::sleep_for(delay);
    if (mode_ == Mode::Throw) throw std::runtime_error("model crashed");
    return mode_ == Mode::Answer ? answer_ : std::nullopt;
  }

  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string instructions() {
    std::lock_guard lock(mutex_);
    return instructions_;
  }
  std::string prompt() {
    std::lock_guard lock(mutex_);
    return prompt_;
  }

  // Lets a silent call return.
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  int calls_ = 0;
  std::string instructions_;
  std::string prompt_;
  std::optional<std::string> answer_;
  Mode mode_;
};

// Releases `model` and waits until an abandoned model task has let go of it, so that no task
// outlives the test that started it.
inline void wait_for_task_end(std::shared_ptr<FakeModel>& model) {
  model->release();
  while (model.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kestrove_guess::testing
