// The daily summary reads its send hour from the environment and its last send from a file
// that anything may have written. Any text must give an hour 0 to 23 and either no day or
// the number the text spells, and the send decision must never fire off the hour or on a day
// already marked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "insights/summary.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int hour = kestrove::insights::parse_summary_hour(text);
  check(hour >= 0 && hour < 24);

  auto day = kestrove::insights::parse_sent_marker(text);
  if (day) {
    // The marker written for that day reads back as the same day.
    check(kestrove::insights::parse_sent_marker(std::to_string(*day)) == day);
    const std::int64_t noon = 12 * 3600;
    const kestrove::insights::ClockTime clock{12, 0, 0};
    if (*day > -1'000'000 && *day < 1'000'000) {
      const std::int64_t now = *day * 86'400 + noon;
      check(kestrove::insights::day_number(now, clock) == *day || *day < 0);
      if (*day >= 0)
        check(!kestrove::insights::should_send(now, clock, 12, false, std::string(text)));
    }
  }
  check(
      !kestrove::insights::should_send(0, {hour, 0, 0}, (hour + 1) % 24, false, std::string(text)));
  return 0;
}
