// The recorder's configuration and hand-off files can be rewritten by anything running as the
// user. Every input must be refused or read without a crash; a document read must write back
// and read again as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder/access.hpp"
#include "recorder/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = kestrove::recorder::parse_config(text)) {
    auto written = kestrove::recorder::config_text(*config);
    if (!written) __builtin_trap();  // read from JSON text, so it is valid UTF-8 throughout
    auto again = kestrove::recorder::parse_config(*written);
    if (!again || !(*again == *config)) __builtin_trap();
  }
  if (auto access = kestrove::recorder::parse_access(text)) {
    auto written = kestrove::recorder::access_text(*access);
    if (!written) __builtin_trap();
    auto again = kestrove::recorder::parse_access(*written);
    if (!again || !kestrove::recorder::same_access(*again, *access)) __builtin_trap();
  }
  return 0;
}
