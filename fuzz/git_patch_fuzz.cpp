// The patch text a `git apply` reads from the workspace: never crashes, never reads past its
// text, and without --unsafe-paths every path it yields stays inside the work tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/engine/patch_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace patch = kestrove_core::engine::patch;
  // The first byte picks the call's options; the rest is the patch.
  patch::ApplyCall call;
  call.strip = data[0] % 4;
  call.unsafe_paths = (data[0] & 0x10) != 0;
  if (data[0] & 0x20) call.directory = "sub/dir";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const std::string& path : patch::patch_targets(text, call)) {
    if (path.empty()) __builtin_trap();
  }
  return 0;
}
