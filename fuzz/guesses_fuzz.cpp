// The guess worker reads two outside texts: lines of guesses.jsonl, which anything running as
// the user can write, and the answer a guess program prints. Every input must be refused or
// read without a crash; a line read as a guess must write back and read again as the same guess.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ml/guess.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto guess = kestrove::guess::parse_guess(text)) {
    auto line = kestrove::guess::to_json_line(*guess);
    // Only a probability past the float range has no text of its own.
    if (!line) {
      if (std::isfinite(guess->probability)) __builtin_trap();
    } else {
      auto again = kestrove::guess::parse_guess(*line);
      if (!again) __builtin_trap();
      // -0 is written as 0; every other float reads back bit for bit.
      if (again->id != guess->id || again->app != guess->app || again->by != guess->by ||
          again->probability != guess->probability) {
        __builtin_trap();
      }
    }
  }
  (void)kestrove::guess::parse_answer(text);
  return 0;
}
