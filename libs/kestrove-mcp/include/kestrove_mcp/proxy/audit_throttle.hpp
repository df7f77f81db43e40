#pragma once
// Bounds what one server can make the audit log write: the first redaction (or withholding) of
// a kind — the same action, tool and method — within a window is audited at once; the rest of
// that window are counted, and the count is audited as one entry when the window is over (at
// the next message of the kind, or when the relay ends). A flood costs one entry per kind and
// window instead of one per message.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kestrove_mcp/proxy/relay.hpp"

namespace kestrove_mcp {

class AuditThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    AuditedMessage message;  // the first message of the window the count stands for
    ResultAction action;
    std::uint64_t count = 0;  // messages of the kind left out of the log in the window
  };

  explicit AuditThrottle(Clock::duration window) : window_(window) {}

  // True when `message` is to be audited now; false when it was counted. `due` gains the count
  // of a window that `now` has closed.
  bool admit(const AuditedMessage& message, ResultAction action, Clock::time_point now,
             std::vector<Entry>& due);

  // The counts of every open window, which are then closed.
  std::vector<Entry> drain();

 private:
  using Key = std::tuple<int, std::string, std::string>;
  struct Window {
    Clock::time_point start;
    Entry counted;
  };
  Clock::duration window_;
  std::map<Key, Window> open_;
};

}  // namespace kestrove_mcp
