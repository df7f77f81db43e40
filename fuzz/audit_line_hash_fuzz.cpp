// The verifier checks most audit lines straight from their text and reads the rest in full. The
// quick check must never crash, and for every line it answers for it must agree with the full
// reader: the same prev_hash, the same hash and the same recomputed hash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrove_audit/entry.hpp"
#include "kestrove_audit/line_hash.hpp"
#include "kestrove_core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kestrove_core::text::is_utf8(text)) return 0;
  static kestrove_audit::line_hash::LineHasher hasher;
  auto quick = hasher.hashes(text);
  if (!quick) return 0;
  auto entry = kestrove_audit::entry::from_line(text);
  if (!entry) std::abort();
  auto hash = entry->recompute_hash();
  if (!hash || *hash != quick->computed || entry->prev_hash != quick->prev_hash ||
      entry->hash != quick->hash) {
    std::abort();
  }
  return 0;
}
