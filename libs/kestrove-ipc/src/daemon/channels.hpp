#pragma once
// The two hand-over points between the daemon's threads: a connection's outgoing queue and
// the one-shot slot through which an interface's answer reaches the waiting request.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "kestrove_ipc/protocol.hpp"

namespace kestrove_ipc::daemon {

// What may wait unsent for one connection. A peer that stops reading (or sends faster than it
// reads) would otherwise make the daemon keep every answer and event for it in memory.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{8} << 20;

// A connection's outgoing lines, so a slow interface never holds up the request path or other
// interfaces. Bounded: past `limit` unsent bytes the connection is shut down (its reader and
// writer both end), what is queued is dropped and the event is logged once.
class Outbox {
 public:
  explicit Outbox(int fd, std::size_t limit = kMaxQueuedBytes) : fd_(fd), limit_(limit) {}
  // Encodes and queues the message. Dropped silently once the queue is closed or its writer has
  // gone; a message that cannot be encoded ends the writer, as a failed write does.
  void push(const protocol::IpcMessage& message);
  // The next line; none once the queue is closed and empty, or the writer has gone.
  std::optional<std::string> pop();
  // No more pushes; the writer sends what is queued. Call before the descriptor is closed.
  void close();
  // The writer failed: what is queued and what comes later is dropped.
  void writer_gone();
  // The peer fell `limit` bytes behind and was cut off.
  bool overflowed();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  const int fd_;
  const std::size_t limit_;
  bool closed_ = false;
  bool writer_gone_ = false;
  bool overflowed_ = false;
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
