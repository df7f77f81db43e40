#include "KestroveBar/RunLimits.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(RunLimits, LongRunsAreExempt) {
  struct Case {
    std::vector<std::string> arguments;
    bool limited;
  };
  const Case cases[] = {
      {{"doctor", "--json"}, true},
      {{"install", "--claude"}, true},
      {{"talk", "status", "--json"}, true},
      {{"talk", "pair"}, false},
      {{"daemon", "--foreground"}, false},
      {{"tracking", "on", "--json"}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cliTimeLimit(c.arguments).has_value(), c.limited)
        << (c.arguments.empty() ? "" : c.arguments[0]);
  }
  EXPECT_EQ(cliTimeLimit({"log", "verify"}), std::chrono::seconds(60));
}

}  // namespace
}  // namespace KestroveBar
