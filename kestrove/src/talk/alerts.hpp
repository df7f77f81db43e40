#pragma once
// Phone alerts: while a bridge runs, stopped steps, decoy trips, suspicious changes and
// watched events that are new since the bridge started go to the owner's phone, gathered into
// one message at most every 30 seconds. Approval questions are not affected by the switch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::talk {

// The facts of one timeline event that alerts and their lines use.
struct AlertEvent {
  std::int64_t unix = 0;
  std::string kind;  // "action", "ran", "changed", …
  std::optional<std::string> decision;
  std::string summary;
  std::optional<std::string> approver;
  std::optional<std::string> rule;
  std::optional<std::string> suspicious;
  bool watched = false;
  std::optional<std::string> undo_id;
  bool undone = false;
};

// One event with the `agent` text of its session.
struct AlertPair {
  std::string agent;
  AlertEvent event;
};

// The facts an alert needs of one timeline event.
AlertEvent alert_event(dashboard::Event event);

// Where the alert loop reads the newest events, in timeline order: by default the timeline of
// the 500 newest records of each log; tests set their own (none: the default again).
using TimelineSource =
    std::function<tl::expected<std::vector<AlertPair>, ErrorChain>(const std::string& home)>;
void set_timeline_source(TimelineSource source);

// The alert switch shared by a bridge and its alert thread: true while the bridge runs.
struct AlertSwitch {
  std::mutex lock;
  bool on = true;
};

bool alerts_on(const std::string& home);
tl::expected<void, ErrorChain> set_alerts(const std::string& home, bool on);

// The alert thread's body; returns once the switch is false.
void alert_loop(const std::string& home, const std::shared_ptr<AlertSwitch>& shared);

struct AlertLoopSettings {
  std::chrono::milliseconds interval{5000};
  std::chrono::milliseconds spacing{30000};  // least time between two sent messages
  std::function<tl::expected<void, ErrorChain>(const std::string& home, const std::string& text)>
      send;
};
void alert_loop_with(const std::string& home, const std::shared_ptr<AlertSwitch>& shared,
                     const AlertLoopSettings& settings);

// `KESTROVE_TALK_POLL_MS` ("+" and digits, no overflow), else 5000 ms.
std::chrono::milliseconds poll_interval(const char* value);

bool alert_worthy(const AlertEvent& event);
std::string event_key(const AlertPair& pair);
std::string alert_text(std::vector<AlertPair> pending);
std::string event_line(const std::string& agent, const AlertEvent& event);

}  // namespace kestrove::talk
