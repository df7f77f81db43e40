/*
 * Keeps one window per action, tool and method, so a flood of one kind does not hold back another.
 */
#include "kestrove_mcp/proxy/audit_throttle.hpp"

namespace kestrove_mcp {

bool AuditThrottle::admit(const AuditedMessage& message, ResultAction action,
                          Clock::time_point now, std::vector<Entry>& due) {
  const Key key{static_cast<int>(action), message.tool, message.method};
  auto it = open_.find(key);
  // With a 10 s window, a message at 9.9 s is counted and one at exactly 10 s opens a new window.
  if (it != open_.end() && now - it->second.start < window_) {
    // The admitted message is not stored, so the entry carries the first one left out.
    if (it->second.counted.count == 0) it->second.counted.message = message;
    ++it->second.counted.count;
    return false;
  }
  if (it != open_.end() && it->second.counted.count > 0) due.push_back(it->second.counted);
  open_[key] = Window{now, Entry{{}, action, 0}};
  return true;
}

std::vector<AuditThrottle::Entry> AuditThrottle::drain() {
  std::vector<Entry> out;
  for (auto& [key, window] : open_) {
    if (window.counted.count > 0) out.push_back(window.counted);
  }
  open_.clear();
  return out;
}

}  // namespace kestrove_mcp
