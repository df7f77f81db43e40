// A batch's journal sits in the undo store, where anything running as the user can rewrite it
// before the next start mends its entry from it. Every input must be refused or read without a
// crash; a journal read must write back and read again as the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto journal = kestrove::recorder::parse_journal(text)) {
    auto again = kestrove::recorder::parse_journal(kestrove::recorder::journal_head(*journal));
    if (!again || !(*again == *journal)) __builtin_trap();
  }
  return 0;
}
