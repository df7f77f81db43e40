// Extras files of the AI app catalog: reading never crashes, and validation of whatever is
// read gives a message or success without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/protect/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto extras = kestrove_core::protect::parse_extras(text);
  if (!extras) return 0;
  for (const auto& e : *extras) {
    auto ok = kestrove_core::protect::validate_extra(e);
    if (!ok && ok.error().empty()) __builtin_trap();
  }
  return 0;
}
