#include "kestrove_mcp/proxy/audit_throttle.hpp"

#include <gtest/gtest.h>

namespace kestrove_mcp {
namespace audit_throttle_test {

using namespace std::chrono_literals;

AuditedMessage notice(std::string method) {
  AuditedMessage m;
  m.method = std::move(method);
  return m;
}

// A flood of one kind is one entry per window plus one count; other kinds are not held back.
TEST(AuditThrottle, AFloodIsCountedOncePerWindow) {
  AuditThrottle throttle(10s);
  const auto t0 = AuditThrottle::Clock::time_point{} + 1h;
  std::vector<AuditThrottle::Entry> due;
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    written += throttle.admit(notice("notifications/message"), ResultAction::Redacted,
                              t0 + i * 1ms, due);
  }
  EXPECT_EQ(written, 1);
  EXPECT_TRUE(due.empty());
  // Another kind in the same window is written at once.
  EXPECT_TRUE(throttle.admit(notice("notifications/progress"), ResultAction::Redacted, t0, due));
  EXPECT_TRUE(throttle.admit(notice("notifications/message"), ResultAction::Withheld, t0, due));
  // The next message after the window opens a new one and brings the count due.
  EXPECT_TRUE(throttle.admit(notice("notifications/message"), ResultAction::Redacted, t0 + 11s,
                             due));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 999u);
  EXPECT_EQ(due[0].message.method, "notifications/message");
  EXPECT_EQ(due[0].action, ResultAction::Redacted);
  // What is still counted when the relay ends is drained once.
  EXPECT_FALSE(throttle.admit(notice("notifications/message"), ResultAction::Redacted,
                              t0 + 12s, due));
  auto left = throttle.drain();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].count, 1u);
  EXPECT_TRUE(throttle.drain().empty());
}

}  // namespace audit_throttle_test
}  // namespace kestrove_mcp
