// The --since text of `log export` is typed by a person or passed by a script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_audit/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto now = *kestrove_core::time::parse("2025-03-04T12:00:00Z");
  auto cutoff = kestrove_audit::reader::parse_since(text, now);
  if (!cutoff) (void)cutoff.error().message();
  return 0;
}
