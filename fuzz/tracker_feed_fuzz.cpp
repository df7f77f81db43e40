// Every event-logger line reaches the tracker's engine as root, and the logger reports what any
// program of the user does (file names and arguments included), so lines are outside input.
// Input: the first line is the driving file's text, each later line one logger line. No input
// may crash the engine, and every record it makes must write as a log line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder/record.hpp"
#include "tracker/engine.hpp"
#include "tracker/engine_testing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrove::tracker::testing::Fake fake;
  auto cut = text.find('\n');
  fake.driving = std::string(text.substr(0, cut));
  fake.files = {"/Users/ann/proj/README.md"};
  kestrove::tracker::Tracker tracker("/Users/ann", 501, fake.env());
  auto check = [](const std::vector<kestrove::recorder::Observed>& records) {
    for (const auto& r : records)
      if (!kestrove::recorder::to_json_line(r)) __builtin_trap();
  };
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    check(tracker.feed(rest.substr(0, end)));
    fake.advance(700);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  check(tracker.flush(true));
  return 0;
}
