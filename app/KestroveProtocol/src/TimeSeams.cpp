/*
 * Supplies the time and calendar behind the Clock and Calendar interfaces: the real system
 * versions as shared objects, and versions with fixed answers. Callers that take the interface can
 * be given either.
 */
#include "KestroveProtocol/TimeSeams.hpp"

#include <ctime>

namespace KestroveProtocol {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

class LocalCalendar final : public Calendar {
 public:
  CalendarComponents components(TimePoint when) const override {
    std::int64_t seconds = unixSeconds(when);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Returns default components when time_t cannot hold the seconds or the conversion fails.
    if (static_cast<std::int64_t>(t) != seconds || !localtime_r(&t, &parts)) return {};
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
  }
};

}  // namespace

std::int64_t unixSeconds(TimePoint when) {
  // Rounds down, not towards zero: 1.5 seconds before the epoch gives -2, so times before 1970
  // fall in the right second.
  return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

TimePoint fromUnixSeconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

const Calendar& Calendar::local() {
  static const LocalCalendar calendar;
  return calendar;
}

CalendarComponents FixedOffsetCalendar::components(TimePoint when) const {
  using namespace std::chrono;
  // The offset is added before the split into day and minute, so the date moves with it: 23:30
  // with minutesEast_ 120 becomes minute 90 of the next day, 01:30.
  auto local =
      floor<minutes>(sys_time<nanoseconds>(when.time_since_epoch())) + minutes(minutesEast_);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto minuteOfDay = (local - day).count();
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(minuteOfDay / 60),
          static_cast<int>(minuteOfDay % 60)};
}

std::optional<bool> FixedSettingsStore::boolean(std::string_view key) const {
  // An absent key gives nullopt, which callers can tell from a stored false.
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace KestroveProtocol
