#include "KestroveBar/ModelRuns.hpp"

#include <QDebug>
#include <QThreadPool>
#include <exception>

#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveBar {

void Lifeline::cut() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

void Lifeline::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!target_) return;
  // A queued call whose context object is destroyed before it runs is dropped by Qt.
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

QThreadPool& workerPool() {
  // Every blocking job gets a thread of its own up to this many; more wait their turn. Idle
  // threads end after Qt's default expiry, so a quiet app holds none.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(32);
    return p;
  }();
  return *pool;
}

void runGuarded(const std::function<void()>& job, const char* what) {
  try {
    job();
  } catch (const std::exception& e) {
    qWarning("Kestrove: %s failed: %s", what, e.what());
  } catch (...) {
    qWarning("Kestrove: %s failed", what);
  }
}

void startWorker(std::function<void()> job, QThread::Priority priority) {
  workerPool().start([job = std::move(job)] { runGuarded(job); }, priority);
}

void runOnPool(const std::shared_ptr<Lifeline>& life, const CliRunner& runner,
               std::vector<std::string> arguments, std::function<void(const CliOutcome&)> done) {
  startWorker([life, runner, arguments = std::move(arguments), done = std::move(done)] {
    CliOutcome outcome;
    if (runner) {
      outcome = runner(arguments);
    } else {
      outcome.error = std::string(KestroveProtocol::UIStrings::binaryMissing);
    }
    life->post([outcome = std::move(outcome), done] { done(outcome); });
  });
}

std::string trimmedText(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace KestroveBar
