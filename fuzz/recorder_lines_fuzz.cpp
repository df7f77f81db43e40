// The recorder's log lines come from a file anything running as the user can write, and the
// process tools' output from ps and lsof. Every input must be refused or read without a crash;
// a line read as a record must write back and read again as the same record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder/record.hpp"
#include "recorder/tool_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = kestrove::recorder::parse_line(text)) {
    auto line = kestrove::recorder::to_json_line(*record);
    if (!line) __builtin_trap();  // read from JSON text, so it is valid UTF-8 throughout
    auto again = kestrove::recorder::parse_line(*line);
    if (!again) __builtin_trap();
    // A probability past the float range is written as null, which reads back as absent.
    auto expected = *record;
    if (expected.probability && !std::isfinite(*expected.probability)) expected.probability.reset();
    if (!(*again == expected)) __builtin_trap();
  }
  (void)kestrove::recorder::parse_ps_ids(text);
  (void)kestrove::recorder::parse_ps_args(text);
  (void)kestrove::recorder::parse_lsof_cwds(text);
  return 0;
}
