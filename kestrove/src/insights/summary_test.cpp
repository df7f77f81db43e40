#include "insights/summary.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::insights {
namespace {

TEST(DailySummary, HourSetting) {
  struct Case {
    std::optional<std::string_view> text;
    int hour;
  };
  for (const Case& c :
       {Case{"7", 7}, Case{"+7", 7}, Case{"0", 0}, Case{"23", 23}, Case{"007", 7}, Case{" 7", 20},
        Case{"7 ", 20}, Case{"-1", 20}, Case{"24", 20}, Case{"x", 20}, Case{"7x", 20},
        Case{"+", 20}, Case{"", 20}, Case{"99999999999", 20}, Case{std::nullopt, 20}}) {
    SCOPED_TRACE(c.text ? std::string(*c.text) : "unset");
    EXPECT_EQ(parse_summary_hour(c.text), c.hour);
  }
}

TEST(DailySummary, SentMarker) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> day;
  };
  for (const Case& c :
       {Case{"20254", 20254}, Case{"20254\n", 20254}, Case{"  20254 \n", 20254},
        Case{"+20254", 20254}, Case{"-3", -3}, Case{"", std::nullopt}, Case{"yes", std::nullopt},
        Case{"20 254", std::nullopt}, Case{"-", std::nullopt},
        Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_sent_marker(c.text), c.day);
  }
}

// Unix time and local clock of a wall-clock moment in `zone`, as the worker would read them.
struct Moment {
  std::int64_t unix;
  ClockTime clock;
};

class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The worker's checks, one per minute from `start` for `minutes`, with the marker written the
// way a send writes it; returns the Unix times of the sends.
std::vector<std::int64_t> run_worker(std::int64_t start, int minutes, int hour,
                                     std::optional<std::string> marker = std::nullopt) {
  std::vector<std::int64_t> sends;
  for (int i = 1; i <= minutes; ++i) {
    const std::int64_t now = start + 60 * i;
    const ClockTime clock = local_clock(now);
    if (should_send(now, clock, hour, false, marker)) {
      sends.push_back(now);
      marker = std::to_string(day_number(now, clock));
    }
  }
  return sends;
}

TEST(DailySummary, OneSendPerLocalDayInTheHour) {
  // 2026-03-10 00:00:30 UTC; three days of checks.
  constexpr std::int64_t kStart = 1'773'100'830;
  for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9"}) {
    SCOPED_TRACE(tz);
    Zone zone(tz);
    for (int hour : {20, 0, 7}) {
      SCOPED_TRACE(hour);
      auto sends = run_worker(kStart, 3 * 24 * 60, hour);
      ASSERT_GE(sends.size(), 3u);
      std::int64_t last_day = INT64_MIN;
      for (std::int64_t at : sends) {
        ClockTime clock = local_clock(at);
        EXPECT_EQ(clock.hour, hour);
        // The first check of the hour.
        EXPECT_TRUE(at == kStart + 60 || local_clock(at - 60).hour != hour);
        EXPECT_GT(day_number(at, clock), last_day);
        last_day = day_number(at, clock);
      }
    }
  }
}

TEST(DailySummary, MarkersOffAndLateStart) {
  Zone zone("UTC0");
  // 2026-03-10 20:10:00 UTC.
  constexpr std::int64_t kAt = 1'773'173'400;
  const ClockTime clock = local_clock(kAt);
  ASSERT_EQ(clock.hour, 20);
  const std::string today = std::to_string(day_number(kAt, clock));
  const std::string yesterday = std::to_string(day_number(kAt, clock) - 1);
  EXPECT_TRUE(should_send(kAt, clock, 20, false, std::nullopt));
  EXPECT_FALSE(should_send(kAt, clock, 20, true, std::nullopt));         // switched off
  EXPECT_FALSE(should_send(kAt, clock, 21, false, std::nullopt));        // another hour
  EXPECT_FALSE(should_send(kAt, clock, 20, false, today));               // a manual send today
  EXPECT_FALSE(should_send(kAt, clock, 20, false, today + "\n"));        // with a newline
  EXPECT_FALSE(should_send(kAt, clock, 20, false, " " + today + "  "));  // and spaces
  EXPECT_TRUE(should_send(kAt, clock, 20, false, yesterday));
  EXPECT_TRUE(should_send(kAt, clock, 20, false, std::string("sent")));
  EXPECT_TRUE(should_send(kAt, clock, 20, false, std::string()));

  // A manual send at 19:30 suppresses the day's automatic one.
  EXPECT_TRUE(run_worker(kAt - 45 * 60, 120, 20, today).empty());

  // Started at 20:59:30: the first check is at 21:00:30, so nothing that day; the next
  // day's hour sends.
  const std::int64_t late = kAt + 49 * 60 + 30;
  ASSERT_EQ(local_clock(late).hour, 20);
  ASSERT_EQ(local_clock(late).minute, 59);
  auto sends = run_worker(late, 24 * 60, 20);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0], kAt + 86'400 - 9 * 60 - 30);  // 20:00:30 the next day
}

TEST(DailySummary, NegativeDaysTruncateTowardZero) {
  // Before 1970 (a clock at 0 reads local time of the epoch's day): truncated, not floored.
  EXPECT_EQ(day_number(-100'000 + 3'600, ClockTime{1, 0, 0}), -1);
  EXPECT_EQ(day_number(-3'600, ClockTime{0, 0, 0}), 0);
}

}  // namespace
}  // namespace kestrove::insights
