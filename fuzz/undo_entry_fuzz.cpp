// The undo entry reader takes records from the store folder, which anything running as the
// user can rewrite. It must refuse or accept every input without crashing, and a record it
// accepts must write back and read again as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/json/write.hpp"
#include "undo/entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = kestrove::undo::parse_entry(text);
  if (!entry) return 0;
  auto json = kestrove::undo::to_json(*entry);
  if (!json) __builtin_trap();  // read from JSON text, so it is valid UTF-8 throughout
  auto again = kestrove::undo::parse_entry(kestrove_core::json::to_pretty(*json));
  if (!again || !(*again == *entry)) __builtin_trap();
  return 0;
}
