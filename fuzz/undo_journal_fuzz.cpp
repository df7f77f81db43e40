// The undo journal sits in an entry's folder of the undo store, where anything running as the
// user can rewrite it. Every input must be read without a crash, and a journal read must write
// back and read again as the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "undo/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = kestrove::undo::parse_journal(text);
  if (!journal) return 0;
  auto again = kestrove::undo::parse_journal(kestrove::undo::journal_text(*journal));
  if (!again || !(*again == *journal)) __builtin_trap();
  return 0;
}
