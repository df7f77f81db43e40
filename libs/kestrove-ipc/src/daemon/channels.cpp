#include "daemon/channels.hpp"

#include <sys/socket.h>

#include <cstdio>

namespace kestrove_ipc::daemon {

namespace {

// What one queued line costs beyond its bytes (the string and its place in the queue), so that
// many small lines count for the memory they really take.
constexpr std::size_t kLineOverhead = 64;

}  // namespace

void Outbox::push(const protocol::IpcMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writer_gone_) return;
    auto line = protocol::encode_line(message);
    if (!line) {
      writer_gone_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    } else if (queued_bytes_ + line->size() + kLineOverhead > limit_) {
      writer_gone_ = true;
      overflowed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      // Wakes the connection's reader and a writer stuck in a full socket; the descriptor stays
      // open until the connection's thread has seen both end.
      ::shutdown(fd_, SHUT_RDWR);
      std::fprintf(stderr,
                   "kestrove daemon: closed a connection that fell %zu bytes behind in reading "
                   "its answers and events\n",
                   limit_);
    } else {
      queued_bytes_ += line->size() + kLineOverhead;
      queue_.push_back(std::move(*line));
    }
  }
  ready_.notify_all();
}

std::optional<std::string> Outbox::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return writer_gone_ || closed_ || !queue_.empty(); });
  if (writer_gone_ || queue_.empty()) return std::nullopt;
  auto line = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= line.size() + kLineOverhead;
  return line;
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
  queued_bytes_ = 0;
}

bool Outbox::overflowed() {
  std::lock_guard lock(mutex_);
  return overflowed_;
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
