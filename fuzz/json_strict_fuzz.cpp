// Strict JSON reading of outside input: never crashes, whatever it accepts was read to its end
// (no raw NUL byte in it, and one more byte after it is refused), and whatever it accepts
// writes back as JSON that reads again to the same value. The number-keeping reader accepts the
// same texts, and what it writes back reads again to the same document. The store of approved
// project policy files, one more strict JSON document, reads what it writes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrove_core/json/number_text.hpp"
#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/policy/trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = kestrove_core::json::parse_strict(text);
  if (v) {
    if (text.find('\0') != std::string_view::npos) __builtin_trap();
    if (kestrove_core::json::parse_strict(std::string(text) + "x")) __builtin_trap();
    auto again = kestrove_core::json::parse_strict(kestrove_core::json::to_compact(*v));
    if (!again || *again != *v) __builtin_trap();
  } else if (v.error().line == 0 || v.error().column == 0) {
    __builtin_trap();
  }
  // The number-keeping reader accepts the same texts, except those holding U+0001 (its mark),
  // which it refuses rather than write back wrongly.
  auto kept = kestrove_core::json::parse_keeping_numbers(text);
  if (kept && !v) __builtin_trap();
  if (!kept && v && text.find("\\u0001") == std::string_view::npos) __builtin_trap();
  if (kept) {
    auto written = kestrove_core::json::with_number_text(kestrove_core::json::to_pretty(*kept));
    auto back = kestrove_core::json::parse_keeping_numbers(written);
    if (!back || *back != *kept) __builtin_trap();
  }
  namespace trust = kestrove_core::policy::trust;
  if (auto approvals = trust::parse_store(text)) {
    auto again = trust::parse_store(trust::store_text(*approvals));
    if (!again || *again != *approvals) __builtin_trap();
  }
  return 0;
}
