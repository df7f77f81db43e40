#include "KestroveBar/Formatting.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(Formatting, ShortTime) {
  struct Case {
    const char* text;
    int minutesEast;
    const char* expected;
  };
  const Case cases[] = {
      {"2026-03-10T14:05:09Z", 0, "14:05"},
      {"2026-03-10T14:05:09.123456Z", 0, "14:05"},
      {"2026-03-10T14:05:09Z", 90, "15:35"},
      {"2026-03-10T00:30:00+02:00", 0, "22:30"},
      {"yesterday", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    KestroveProtocol::FixedOffsetCalendar calendar(c.minutesEast);
    EXPECT_EQ(shortTime(c.text, calendar), c.expected) << c.text;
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
