// The notes of Kestrove's own writes sit in the undo store, where anything running as the user
// can rewrite them. Every input must be read without a crash, and every note read must write
// back and read again as the same note.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "undo/own_writes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& note : kestrove::undo::parse_own_writes(text)) {
    auto again = kestrove::undo::parse_own_writes(kestrove::undo::own_write_line(note));
    if (again.size() != 1 || !(again[0] == note)) __builtin_trap();
  }
  return 0;
}
