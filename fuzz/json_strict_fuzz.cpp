// Strict JSON reading of outside input: never crashes, and whatever it accepts writes back
// as JSON that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = kestrove_core::json::parse_strict(text);
  if (v) {
    auto again = kestrove_core::json::parse_strict(kestrove_core::json::to_compact(*v));
    if (!again || *again != *v) __builtin_trap();
  } else if (v.error().line == 0 || v.error().column == 0) {
    __builtin_trap();
  }
  return 0;
}
