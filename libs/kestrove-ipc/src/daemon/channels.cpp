#include "daemon/channels.hpp"

namespace kestrove_ipc::daemon {

void Outbox::push(protocol::IpcMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writer_gone_) return;
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
}

std::optional<protocol::IpcMessage> Outbox::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return writer_gone_ || closed_ || !queue_.empty(); });
  if (writer_gone_ || queue_.empty()) return std::nullopt;
  auto message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void Outbox::writer_gone() {
  std::lock_guard lock(mutex_);
  writer_gone_ = true;
  queue_.clear();
}

void OneShot::send(protocol::ApprovalResponse response) {
  {
    std::lock_guard lock(mutex_);
    if (value_ || closed_) return;
    value_ = std::move(response);
  }
  ready_.notify_all();
}

void OneShot::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

OneShot::End OneShot::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto done = [&] { return value_.has_value() || closed_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, done)) return End::TimedOut;
  } else {
    ready_.wait(lock, done);
  }
  return value_ ? End::Answered : End::Closed;
}

std::optional<protocol::ApprovalResponse> OneShot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(value_, std::nullopt);
}

}  // namespace kestrove_ipc::daemon
