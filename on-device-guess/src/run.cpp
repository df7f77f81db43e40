#include "run.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "answer.hpp"
#include "kestrove_platform/thread_name.hpp"
#include "prompt.hpp"
#include "question.hpp"

namespace kestrove_guess {

namespace {

// Where the model task leaves its result. Written at most once, by the task, and read once by
// the main flow after its wait; both under `mutex`, so a write that comes as the wait runs
// out is either seen whole or not at all.
struct Box {
  std::mutex mutex;
  std::condition_variable signal;
  bool signalled = false;
  std::optional<Guess> value;
};

void model_task(std::shared_ptr<ModelBackend> backend, std::string prompt,
                std::vector<std::string> candidates, std::shared_ptr<Box> box) {
  kestrove_platform::set_thread_name("kestrove-model");
  std::optional<Guess> guess;
  try {
    if (auto text = backend->respond(kInstructions, prompt)) guess = parseAnswer(*text, candidates);
  } catch (...) {
    // A failing model call ends like any other: no answer.
  }
  {
    std::lock_guard lock(box->mutex);
    box->value = std::move(guess);
    box->signalled = true;
  }
  box->signal.notify_one();
}

std::string answer_json(const Guess& guess) {
  nlohmann::ordered_json answer;
  answer["app"] = guess.app;
  answer["probability"] = guess.probability;
  return answer.dump();
}

Outcome ended(int exit_code) {
  Outcome outcome;
  outcome.exit_code = exit_code;
  return outcome;
}

}  // namespace

Outcome run(std::string_view input, std::shared_ptr<ModelBackend> backend,
            std::chrono::milliseconds limit) {
  auto question = decode_question(input);
  if (!question || question->candidates.empty()) return ended(1);
  if (!backend->available()) return ended(2);

  auto box = std::make_shared<Box>();
  std::thread task;
  try {
    task = std::thread(model_task, backend, build_prompt(*question), question->candidates, box);
  } catch (const std::system_error&) {
    return ended(1);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;

  std::optional<Guess> guess;
  bool finished = false;
  {
    std::unique_lock lock(box->mutex);
    box->signal.wait_until(lock, deadline, [&] { return box->signalled; });
    finished = box->signalled;
    guess = box->value;
  }
  if (finished) {
    task.join();
  } else {
    task.detach();
  }

  Outcome outcome = ended(guess ? 0 : 1);
  if (guess) outcome.output = answer_json(*guess);
  outcome.abandoned = !finished;
  return outcome;
}

}  // namespace kestrove_guess
