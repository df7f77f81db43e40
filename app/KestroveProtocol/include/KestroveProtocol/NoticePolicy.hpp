#pragma once
// Whether the app may put a notice on screen now: quiet hours (a daily window that may wrap
// past midnight; equal ends mean all day) and at most one blocked-actions notice per day.

#include <string>
#include <string_view>

#include "KestroveProtocol/TimeSeams.hpp"

namespace KestroveProtocol {

struct NoticePolicy {
  bool quietHoursEnabled;
  int quietStartMinutes;          // minutes after local midnight
  int quietEndMinutes;            // the end minute itself is not quiet
  std::string lastDailyBlockDay;  // dayStamp of the last daily notice; empty when never

  bool inQuietHours(TimePoint now, const Calendar& calendar) const;
  // Approval requests are announced at any hour.
  bool shouldNotifyAsk() const { return true; }
  bool shouldNotifyDailyBlock(TimePoint now, const Calendar& calendar) const;
  void markDailyBlock(TimePoint now, const Calendar& calendar);

  // "2026-12-15"; a component the calendar does not give counts as 0.
  static std::string dayStamp(TimePoint date, const Calendar& calendar);
  // "22:00" to 1320; pieces that do not read count as 0, hour and minute are clamped.
  static int parseClock(std::string_view text);
  // 1320 to "22:00"; not clamped.
  static std::string formatClock(int minutes);

  bool operator==(const NoticePolicy&) const = default;
};

}  // namespace KestroveProtocol
