// cloudflared's tunnel listing is outside input: any text must be read as a list (or as none)
// without a crash, and only elements with a text id and name may come back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/tunnel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto listed = kestrove::tunnel::parse_list(text);
  if (auto id = kestrove::tunnel::live_tunnel(listed)) {
    bool named = false;
    for (const auto& t : listed) named = named || (t.id == *id && t.name == "tessiva-kestrove");
    if (!named) __builtin_trap();
  }
  return 0;
}
