// Remote configuration documents: reading never crashes, and the app definitions of a document
// that reads are written as `remote-agents.json` in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/protect/catalog.hpp"
#include "remote_config/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = kestrove::remote_config::parse(text);
  if (!config) {
    if (config.error().empty()) __builtin_trap();
    return 0;
  }
  if (!(*config == *config)) __builtin_trap();
  auto again =
      kestrove_core::protect::parse_extras(kestrove::remote_config::agents_json(config->agents));
  if (!again || *again != config->agents) __builtin_trap();
  return 0;
}
