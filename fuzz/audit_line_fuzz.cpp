// Audit lines come from files anyone with the user's rights can edit: reading one must never
// crash, and a line that reads must write back to a line that reads as the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrove_audit/entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = kestrove_audit::entry::from_line(text);
  if (!entry) return 0;
  (void)entry->recompute_hash();
  auto line = kestrove_audit::entry::to_line(*entry);
  if (!line) return 0;  // a risk that is not finite cannot be written
  auto again = kestrove_audit::entry::from_line(*line);
  if (!again || !(*again == *entry) || *kestrove_audit::entry::to_line(*again) != *line) {
    std::abort();
  }
  return 0;
}
