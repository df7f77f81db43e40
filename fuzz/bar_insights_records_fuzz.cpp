// The app's readers of the insights output: any bytes give a record or a refusal, never a
// crash; a week report that reads has every card findable by its own name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KestroveBar/InsightsRecords.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace KestroveBar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto week = decodeInsights<InsightsData>(text)) {
    for (const auto& card : week->agents) {
      if (!week->card(card.name)) __builtin_trap();
    }
  }
  (void)decodeInsights<SelfTestResult>(text);
  (void)decodeInsights<RewindResult>(text);
  (void)decodeInsights<SummaryState>(text);
  (void)decodeInsights<SentState>(text);
  (void)camelKey(text);
  return 0;
}
