/*
 * Decides from a time and a calendar whether a notice may go out. The instant is first broken into
 * calendar fields, so it can be quiet under one calendar and not under another. The daily notice
 * takes two calls: shouldNotifyDailyBlock only asks, and markDailyBlock has to follow, or the same
 * day keeps answering true.
 */
#include "KestroveProtocol/NoticePolicy.hpp"

#include <algorithm>
#include <vector>

#include "KestroveProtocol/NumberText.hpp"

namespace KestroveProtocol {

bool NoticePolicy::inQuietHours(TimePoint now, const Calendar& calendar) const {
  if (!quietHoursEnabled) return false;
  auto c = calendar.components(now);
  const int m = c.hour.value_or(0) * 60 + c.minute.value_or(0);
  const int s = quietStartMinutes;
  const int e = quietEndMinutes;
  if (s == e) return true;
  if (s < e) return s <= m && m < e;
  // The range crosses midnight: for 1320 to 480, 23:30 (1410) passes the first test, 07:59 (479)
  // the second, and 08:00 (480) neither.
  return m >= s || m < e;
}

bool NoticePolicy::shouldNotifyDailyBlock(TimePoint now, const Calendar& calendar) const {
  if (inQuietHours(now, calendar)) return false;
  return dayStamp(now, calendar) != lastDailyBlockDay;
}

void NoticePolicy::markDailyBlock(TimePoint now, const Calendar& calendar) {
  lastDailyBlockDay = dayStamp(now, calendar);
}

std::string NoticePolicy::dayStamp(TimePoint date, const Calendar& calendar) {
  auto c = calendar.components(date);
  return zeroPadded(c.year.value_or(0), 4) + "-" + zeroPadded(c.month.value_or(0), 2) + "-" +
         zeroPadded(c.day.value_or(0), 2);
}

int NoticePolicy::parseClock(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto colon = text.find(':', start);
    auto end = colon == std::string_view::npos ? text.size() : colon;
    // Empty pieces are dropped, so "9::15" still gives 9 and 15.
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  auto readPiece = [&](std::size_t i) -> std::int64_t {
    if (i >= pieces.size()) return 0;
    return parseDecimal(pieces[i]).value_or(0);
  };
  std::int64_t hour = pieces.empty() ? 0 : readPiece(0);
  std::int64_t minute = readPiece(1);
  // Out-of-range parts are clamped, not refused: "24:00" becomes 23:00.
  hour = std::clamp<std::int64_t>(hour, 0, 23);
  minute = std::clamp<std::int64_t>(minute, 0, 59);
  return static_cast<int>(hour * 60 + minute);
}

std::string NoticePolicy::formatClock(int minutes) {
  return zeroPadded(minutes / 60, 2) + ":" + zeroPadded(minutes % 60, 2);
}

}  // namespace KestroveProtocol
