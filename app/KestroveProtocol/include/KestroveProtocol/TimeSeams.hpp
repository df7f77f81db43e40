#pragma once
// The seams through which the app's pure code sees the world: the current time, the user's
// calendar and the user's stored switches. The app plugs in its own; tests use fixed ones.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrove_core/time/rfc3339.hpp"

namespace KestroveProtocol {

using TimePoint = kestrove_core::time::TimePoint;

// Whole seconds since 1970 of a moment, the fraction dropped toward the past.
std::int64_t unixSeconds(TimePoint when);
TimePoint fromUnixSeconds(std::int64_t seconds);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  // The system's wall clock.
  static const Clock& system();
};

// A clock that always answers the same moment.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint when) : when_(when) {}
  TimePoint now() const override { return when_; }

 private:
  TimePoint when_;
};

// A moment's date and time of day in a calendar's zone. A calendar that cannot place the
// moment leaves components out.
struct CalendarComponents {
  std::optional<int> year;
  std::optional<int> month;  // 1...12
  std::optional<int> day;    // 1...31
  std::optional<int> hour;   // 0...23
  std::optional<int> minute;
  bool operator==(const CalendarComponents&) const = default;
};

class Calendar {
 public:
  virtual ~Calendar() = default;
  virtual CalendarComponents components(TimePoint when) const = 0;

  // The zone of this machine, as the C library knows it.
  static const Calendar& local();
};

// A calendar a fixed number of minutes east of UTC (negative west), for tests and for any
// zone without daylight saving.
class FixedOffsetCalendar final : public Calendar {
 public:
  explicit FixedOffsetCalendar(int minutesEast) : minutesEast_(minutesEast) {}
  CalendarComponents components(TimePoint when) const override;

 private:
  int minutesEast_;
};

// The user's stored switches (the standard user defaults in the app).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The boolean stored under `key`; none when nothing is stored there.
  virtual std::optional<bool> boolean(std::string_view key) const = 0;
};

// A fixed set of switches, for tests and the probe.
class FixedSettingsStore final : public SettingsStore {
 public:
  explicit FixedSettingsStore(std::map<std::string, bool, std::less<>> values = {})
      : values_(std::move(values)) {}
  std::optional<bool> boolean(std::string_view key) const override;

 private:
  std::map<std::string, bool, std::less<>> values_;
};

}  // namespace KestroveProtocol
