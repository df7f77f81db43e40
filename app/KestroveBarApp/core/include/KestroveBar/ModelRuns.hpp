#pragma once
// Command-line runs for the feature models: the run happens on the pool and its outcome comes
// back as a queued call on the model's thread, only while the model exists.

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KestroveBar/Seams.hpp"

namespace KestroveBar {

class Lifeline {
 public:
  explicit Lifeline(QObject* target) : target_(target) {}
  // Called by the owner's destructor: later posts are dropped.
  void cut();
  // Queues `fn` on the target's thread while the target exists.
  void post(std::function<void()> fn);

 private:
  std::mutex mutex_;
  QObject* target_;
};

// Runs `arguments` with `runner` (none: the missing-program outcome) on the pool; `done` gets
// the outcome on the owner's thread while the owner lives.
void runOnPool(const std::shared_ptr<Lifeline>& life, const CliRunner& runner,
               std::vector<std::string> arguments, std::function<void(const CliOutcome&)> done);

// Text without white space and line breaks at either end.
std::string trimmedText(std::string_view text);

}  // namespace KestroveBar
