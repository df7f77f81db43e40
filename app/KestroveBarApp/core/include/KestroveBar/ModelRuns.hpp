#pragma once
// Command-line runs for the feature models: the run happens on the pool and its outcome comes
// back as a queued call on the model's thread, only while the model exists.

#include <QObject>
#include <QThread>
#include <QThreadPool>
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

// The app's blocking work (child program runs, file scans, copies) runs here, never on Qt's
// global pool: that one is sized by the core count, so on a two-core machine two held runs
// filled it and every later load or refresh queued behind them never started. This pool is
// sized for waiting work, not for computing.
QThreadPool& workerPool();

// Runs `job` on the worker pool. An exception never leaves the worker: it is logged and the job
// ends there (an escaping exception would terminate the app).
void startWorker(std::function<void()> job, QThread::Priority priority = QThread::InheritPriority);

// Runs `job` and keeps any exception inside, logging it with `what` naming the work.
void runGuarded(const std::function<void()>& job, const char* what = "a background job");

// Runs `arguments` with `runner` (none: the missing-program outcome) on the pool; `done` gets
// the outcome on the owner's thread while the owner lives.
void runOnPool(const std::shared_ptr<Lifeline>& life, const CliRunner& runner,
               std::vector<std::string> arguments, std::function<void(const CliOutcome&)> done);

// Text without white space and line breaks at either end.
std::string trimmedText(std::string_view text);

}  // namespace KestroveBar
