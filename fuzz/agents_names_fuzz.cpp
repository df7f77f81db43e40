// Names from outside (app bundles, process names, `--name`): lower-casing, the AI-name test and
// the id slug take any bytes without crashing, and the slug is always a valid id part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/ai_like.hpp"
#include "agents/command.hpp"
#include "kestrove_core/text/case.hpp"
#include "kestrove_core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string lower = kestrove_core::text::to_lower(text);
  if (kestrove_core::text::is_utf8(text) && !kestrove_core::text::is_utf8(lower)) __builtin_trap();
  (void)kestrove::agents::ai_like(text);
  std::string slug = kestrove::agents::slug(text);
  if (!slug.empty() && (slug.front() == '-' || slug.back() == '-')) __builtin_trap();
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) __builtin_trap();
  }
  if (slug.find("--") != std::string::npos) __builtin_trap();
  return 0;
}
