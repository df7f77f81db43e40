// Pages, switches and the notice rules: clock texts, quiet hours across midnight and all day,
// and the once-a-day notice under two calendars.

#include "KestroveProtocol/NoticePolicy.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "KestroveProtocol/Flags.hpp"
#include "KestroveProtocol/KestrovePage.hpp"
#include "KestroveProtocol/UIStrings.hpp"

namespace KestroveProtocol {
namespace {

TEST(NoticePolicyTest, ClockTexts) {
  // "12:75" clamps the minute to 59, so 720 + 59 gives 779, and "-3:10" clamps the hour to 0. In "
  // 9:15" the space makes the hour unreadable, so it counts as 0 and only the 15 minutes stay; the
  // twenty-digit hour overflows and ends the same way. The third piece of "1:2:3" is ignored.
  const std::pair<const char*, int> parsed[] = {
      {"22:00", 1320}, {"08:00", 480},
      {"7", 420},      {"12:75", 779},
      {"24:00", 1380}, {"-3:10", 10},
      {":30", 1380},   {"ab:cd", 0},
      {"", 0},         {"1:2:3", 62},
      {"+5:05", 305},  {"9::15", 555},
      {" 9:15", 15},   {"99999999999999999999:1", 1},
  };
  for (const auto& [text, minutes] : parsed)
    EXPECT_EQ(NoticePolicy::parseClock(text), minutes) << text;
  // Formatting does not clamp: 1500 / 60 gives hour 25, and -5 splits into hour 0 and minute -5,
  // whose sign already fills the second place.
  const std::pair<int, const char*> formatted[] = {
      {1320, "22:00"}, {485, "08:05"}, {0, "00:00"}, {1500, "25:00"}, {-5, "00:-5"}};
  for (const auto& [minutes, text] : formatted) EXPECT_EQ(NoticePolicy::formatClock(minutes), text);
}

// The extra 42 seconds must not change a result, because quiet hours compare whole minutes and day
// stamps whole days.
TimePoint utc(int hour, int minute, int day = 15) {
  // 2026-12-15T00:00:00Z
  return fromUnixSeconds(1'797'292'800 + (day - 15) * 86400 + hour * 3600 + minute * 60 + 42);
}

TEST(NoticePolicyTest, QuietHoursUnderTwoCalendars) {
  const FixedOffsetCalendar utcCal(0);
  // The offset is given in minutes, so nine hours is 540.
  const FixedOffsetCalendar tokyo(9 * 60);
  struct Case {
    int start, end;
    int hour, minute;  // UTC
    bool quietUtc, quietTokyo;
  };
  const Case cases[] = {
      // 22:00 to 08:00, across midnight.
      {1320, 480, 23, 30, true, false},  // 08:30 in Tokyo
      {1320, 480, 7, 59, true, false},   // 16:59 in Tokyo
      {1320, 480, 8, 0, false, false},   // 17:00 in Tokyo
      {1320, 480, 21, 59, false, true},  // 06:59 in Tokyo
      {1320, 480, 22, 0, true, true},    // 07:00 in Tokyo
      {1320, 480, 13, 0, false, true},   // 22:00 in Tokyo
      // 13:00 to 14:00, within one day.
      {780, 840, 13, 0, true, false},
      {780, 840, 14, 0, false, false},
      {780, 840, 12, 59, false, false},
      {780, 840, 4, 30, false, true},  // 13:30 in Tokyo
      // Equal ends: all day.
      {600, 600, 3, 0, true, true},
      {0, 0, 23, 59, true, true},
  };
  // Both calendars see the same instant, so a row such as 04:30 UTC, quiet only in Tokyo, fails if
  // the policy ignores the calendar it is given.
  for (const auto& c : cases) {
    NoticePolicy p{true, c.start, c.end, ""};
    EXPECT_EQ(p.inQuietHours(utc(c.hour, c.minute), utcCal), c.quietUtc)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
    EXPECT_EQ(p.inQuietHours(utc(c.hour, c.minute), tokyo), c.quietTokyo)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute << " Tokyo";
    // The ask notice takes no time at all, so it stays allowed even in the rows that are quiet.
    EXPECT_TRUE(p.shouldNotifyAsk());
    // The switch overrides every range, the all-day ones included.
    p.quietHoursEnabled = false;
    EXPECT_FALSE(p.inQuietHours(utc(c.hour, c.minute), utcCal));
  }
}

TEST(NoticePolicyTest, DailyBlockNoticeOncePerCalendarDay) {
  const FixedOffsetCalendar utcCal(0);
  const FixedOffsetCalendar tokyo(9 * 60);
  EXPECT_EQ(NoticePolicy::dayStamp(utc(12, 0), utcCal), "2026-12-15");
  EXPECT_EQ(NoticePolicy::dayStamp(utc(15, 0), utcCal), "2026-12-15");
  EXPECT_EQ(NoticePolicy::dayStamp(utc(15, 0), tokyo), "2026-12-16");
  // One second short of 40 days is still the fortieth day: 31 days of January and 9 of February.
  // Month and day are padded to two digits.
  EXPECT_EQ(NoticePolicy::dayStamp(fromUnixSeconds(86400 * 40 - 1), utcCal), "1970-02-09");

  NoticePolicy p{true, 1320, 480, ""};
  // Nothing has been marked yet, so only the quiet hours can cause this refusal.
  EXPECT_FALSE(p.shouldNotifyDailyBlock(utc(23, 0), utcCal));  // quiet
  EXPECT_TRUE(p.shouldNotifyDailyBlock(utc(12, 0), utcCal));
  p.markDailyBlock(utc(12, 0), utcCal);
  EXPECT_EQ(p.lastDailyBlockDay, "2026-12-15");
  EXPECT_FALSE(p.shouldNotifyDailyBlock(utc(14, 0), utcCal));
  // The next day needs no reset: its stamp "2026-12-16" simply differs from the marked one.
  EXPECT_TRUE(p.shouldNotifyDailyBlock(utc(12, 0, 16), utcCal));
  // At 15:00 UTC it is already the 16th, at midnight, in Tokyo: a new day and not quiet
  // (00:00 is inside 22:00-08:00, so it is quiet there); at 23:00 UTC it is 08:00 in Tokyo.
  EXPECT_FALSE(p.shouldNotifyDailyBlock(utc(15, 0), tokyo));
  // 08:00 is the excluded end of the range, and the Tokyo stamp is already the 16th while the 15th
  // was marked under UTC.
  EXPECT_TRUE(p.shouldNotifyDailyBlock(utc(23, 0), tokyo));

  // Equal ends silence the whole day, so the notice is held back although no day is marked.
  NoticePolicy allDay{true, 300, 300, ""};
  EXPECT_FALSE(allDay.shouldNotifyDailyBlock(utc(12, 0), utcCal));
  allDay.quietHoursEnabled = false;
  EXPECT_TRUE(allDay.shouldNotifyDailyBlock(utc(12, 0), utcCal));
}

TEST(NoticePolicyTest, LocalCalendarAgreesWithItsOffset) {
  const TimePoint when = utc(12, 34);
  std::time_t t = static_cast<std::time_t>(unixSeconds(when));
  std::tm parts{};
  ASSERT_TRUE(localtime_r(&t, &parts));
  // The offset is read at the tested instant because a zone with daylight saving has different
  // offsets over the year. tm_gmtoff counts seconds, hence the division.
  const FixedOffsetCalendar same(static_cast<int>(parts.tm_gmtoff / 60));
  EXPECT_EQ(Calendar::local().components(when), same.components(when));
}

TEST(PagesTest, PagesListsAndSwitches) {
  EXPECT_FALSE(fromRawValue<KestrovePage>("Home"));
  auto folders = fromRawValue<KestrovePage>("folders");
  ASSERT_TRUE(folders);
  // The raw value and the shown title differ: "folders" is the page titled "Protection".
  EXPECT_EQ(title(*folders), "Protection");
  EXPECT_EQ(subtitle(KestrovePage::settings), std::nullopt);
  EXPECT_EQ(symbolName(KestrovePage::timeline), "clock.arrow.circlepath");
  using P = KestrovePage;
  // Comparing vectors checks the order of the pages as well as their presence.
  EXPECT_EQ(KestrovePages::visiblePages(),
            (std::vector<P>{P::home, P::activity, P::protection, P::settings, P::rules, P::check,
                            P::doctor, P::log, P::about}));
  EXPECT_EQ(KestrovePages::advancedPages(),
            (std::vector<P>{P::rules, P::check, P::doctor, P::log}));
  EXPECT_EQ(KestrovePages::v3SidebarPages(),
            (std::vector<P>{P::home, P::week, P::activity, P::phone, P::settings}));
  EXPECT_EQ(allCases<KestrovePage>().size(), 15u);

  // With nothing stored, the local helper is on and the talk preview is off.
  const FixedSettingsStore never;
  EXPECT_TRUE(SimpleFlags::localHelper(never));
  EXPECT_FALSE(SimpleFlags::talkPreview(never));
  // The helper's stored key is inverted: a true "localHelperOff" turns it off, while "talkPreview"
  // is read directly.
  const FixedSettingsStore set({{"localHelperOff", true}, {"talkPreview", true}});
  EXPECT_FALSE(SimpleFlags::localHelper(set));
  EXPECT_TRUE(SimpleFlags::talkPreview(set));
  EXPECT_FALSE(FeatureFlags::advancedProtection);
  // This has to stop the test on a wrong size, since index 1 is read next.
  ASSERT_EQ(FeatureFlags::gatedFeatures().size(), 2u);
  EXPECT_EQ(FeatureFlags::gatedFeatures()[1].why,
            UIStrings::forDesktop("Network Extension. Off in this build."));
}

}  // namespace
}  // namespace KestroveProtocol
