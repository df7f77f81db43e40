/*
 * Checks format_utc and parse against fixed instants, and against each other with one round trip.
 */
#include "kestrove_core/time/rfc3339.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::time {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsUtcWithChosenFraction) {
  TimePoint t = sys_days{year{2025} / 11 / 2} + 14h + 5min + 9s + 123456789ns;
  // Without a Fraction argument six digits are written, and the last 789 nanoseconds are cut
  // rather than rounded up.
  EXPECT_EQ(format_utc(t), "2025-11-02T14:05:09.123456Z");
  EXPECT_EQ(format_utc(t, Fraction::Seconds), "2025-11-02T14:05:09Z");
  EXPECT_EQ(format_utc(t, Fraction::Millis), "2025-11-02T14:05:09.123Z");
  EXPECT_EQ(format_utc(t, Fraction::Nanos), "2025-11-02T14:05:09.123456789Z");
  EXPECT_EQ(format_utc(TimePoint{}), "1970-01-01T00:00:00.000000Z");
}

TEST(Rfc3339, ParsesOffsetsAndRefusesMalformedText) {
  TimePoint base = sys_days{year{2025} / 3 / 4} + 5h + 6min + 7s;
  EXPECT_EQ(parse("2025-03-04T05:06:07Z").value(), base);
  EXPECT_EQ(parse("2025-03-04T07:06:07+02:00").value(), base);
  EXPECT_EQ(parse("2025-03-04t04:06:07-01:00").value(), base);
  EXPECT_EQ(parse("2025-03-04T05:06:07.5z").value(), base + 500ms);
  // 1234 microseconds fit into the six default digits, so the round trip loses nothing.
  auto round = format_utc(base + 1234us);
  EXPECT_EQ(parse(round).value(), base + 1234us);

  // Apart from the empty, date-only and "30m" strings, each has one defect: no offset, an
  // impossible day, hour 24, an empty fraction, an offset without its colon, or trailing text.
  for (const char* bad : {"", "2025-03-04", "2025-03-04T05:06:07", "2025-02-30T00:00:00Z",
                          "2025-03-04T24:00:00Z", "2025-03-04T05:06:07.Z",
                          "2025-03-04T05:06:07+0200", "2025-03-04T05:06:07Zjunk", "30m"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrove_core::time
