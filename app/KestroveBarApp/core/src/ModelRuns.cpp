#include "KestroveBar/ModelRuns.hpp"

#include <QThreadPool>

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

void runOnPool(const std::shared_ptr<Lifeline>& life, const CliRunner& runner,
               std::vector<std::string> arguments, std::function<void(const CliOutcome&)> done) {
  QThreadPool::globalInstance()->start(
      [life, runner, arguments = std::move(arguments), done = std::move(done)] {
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
