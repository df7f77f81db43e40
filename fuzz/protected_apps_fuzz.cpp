// protected-apps.yaml: reading never crashes, and whatever reads writes back to text that
// reads again to the same switchboard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrove_core/protect/switchboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrove_core::protect::ProtectedApps;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto apps = ProtectedApps::from_yaml(text);
  if (!apps) return 0;
  auto written = apps->to_yaml();
  if (!written) __builtin_trap();
  auto again = ProtectedApps::from_yaml(*written);
  if (!again || *again != *apps) __builtin_trap();
  return 0;
}
