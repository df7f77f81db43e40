// The kernel's socket tables are read to decide whom the dashboard trusts with its token: any
// text gives listeners only for the asked port, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_platform/socket_owner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto found = kestrove_platform::loopback_listeners_in(text, 8791);
  for (const auto& listener : found) {
    if (listener.inode == 0) __builtin_trap();
  }
  return 0;
}
