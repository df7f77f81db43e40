#include "KestroveBar/Formatting.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

// A log stamp as the clock of a row ("HH:mm") and as a log line's time ("YYYY-MM-DD HH:mm"):
// local, to the minute, whatever fraction of a second the log carries.
TEST(Formatting, ShortTimeAndLogTime) {
  struct Case {
    const char* text;
    int minutesEast;
    const char* shortText;
    const char* logText;
  };
  const Case cases[] = {
      {"2026-03-10T14:05:09Z", 0, "14:05", "2026-03-10 14:05"},
      {"2026-03-10T14:05:09.123456Z", 0, "14:05", "2026-03-10 14:05"},
      {"2026-03-10T14:05:09.123456789Z", 0, "14:05", "2026-03-10 14:05"},
      {"2026-03-10T14:05:09Z", 90, "15:35", "2026-03-10 15:35"},
      {"2026-03-10T00:30:00+02:00", 0, "22:30", "2026-03-09 22:30"},
      {"2026-03-10T23:50:00Z", 60, "00:50", "2026-03-11 00:50"},
      {"yesterday", 0, "", "yesterday"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    KestroveProtocol::FixedOffsetCalendar calendar(c.minutesEast);
    EXPECT_EQ(shortTime(c.text, calendar), c.shortText) << c.text;
    EXPECT_EQ(logTime(c.text, calendar), c.logText) << c.text;
  }
}

TEST(Formatting, ProtectedNames) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({"protected":["Claude Code","Cursor"],"other":1})", {"Claude Code", "Cursor"}},
      {R"({"protected":[1,2]})", {}},
      {R"({"protected":"Cursor"})", {}},
      {R"(["Cursor"])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(protectedNames(c.text), c.names) << c.text;
}

}  // namespace
}  // namespace KestroveBar
