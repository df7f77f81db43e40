// The saved inventory scan: reading never crashes, and whatever reads as a scan is written
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/scan_file.hpp"
#include "kestrove_core/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scan = kestrove::agents::parse_scan(text);
  if (!scan) {
    if (scan.error().empty()) __builtin_trap();
    return 0;
  }
  auto again = kestrove::agents::parse_scan(
      kestrove_core::json::to_pretty(kestrove::agents::to_json(*scan)));
  if (!again || *again != *scan) __builtin_trap();
  return 0;
}
