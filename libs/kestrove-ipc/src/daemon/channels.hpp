#pragma once
// The two hand-over points between the daemon's threads: a connection's outgoing queue and
// the one-shot slot through which an interface's answer reaches the waiting request.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "kestrove_ipc/protocol.hpp"

namespace kestrove_ipc::daemon {

// Unbounded, so a slow interface never holds up the request path or other interfaces.
class Outbox {
 public:
  // Dropped silently once the queue is closed or its writer has gone.
  void push(protocol::IpcMessage message);
  // The next message; none once the queue is closed and empty, or the writer has gone.
  std::optional<protocol::IpcMessage> pop();
  void close();
  // The writer failed: what is queued and what comes later is dropped.
  void writer_gone();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<protocol::IpcMessage> queue_;
  bool closed_ = false;
  bool writer_gone_ = false;
};

class OneShot {
 public:
  enum class End { Answered, Closed, TimedOut };
  // Keeps the first answer only.
  void send(protocol::ApprovalResponse response);
  // Ends the wait without an answer (a newer request took the id, or the daemon stops).
  void close();
  // Waits until an answer, a close, or the deadline (none: no limit).
  End wait(std::optional<std::chrono::steady_clock::time_point> deadline);
  std::optional<protocol::ApprovalResponse> take();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<protocol::ApprovalResponse> value_;
  bool closed_ = false;
};

}  // namespace kestrove_ipc::daemon
