// The model's answer text is outside input to kestrove-guess: whatever it says, the guess is
// nothing or one of the listed candidates with a probability from 0 to 0.95. Input: the answer
// alone (candidates Claude, Cursor), or a candidate list, one per line, then a NUL byte and
// the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> candidates = {"Claude", "Cursor"};
  std::string_view answer = input;
  if (auto nul = input.find('\0'); nul != std::string_view::npos) {
    candidates.clear();
    std::string_view list = input.substr(0, nul);
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = std::min(list.find('\n', start), list.size());
      candidates.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
    answer = input.substr(nul + 1);
  }
  auto guess = kestrove_guess::parseAnswer(answer, candidates);
  if (!guess) return 0;
  bool listed = false;
  for (const auto& c : candidates) listed = listed || c == guess->app;
  if (!listed) __builtin_trap();
  if (!(guess->probability >= 0 && guess->probability <= 0.95)) __builtin_trap();
  return 0;
}
