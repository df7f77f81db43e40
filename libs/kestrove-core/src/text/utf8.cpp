/*
 * Validates UTF-8, counts its characters and puts the first error into words. is_utf8 leaves
 * multi-byte sequences to utf8proc, while describe_invalid_utf8 applies the byte ranges itself, so
 * a change to either must keep them agreeing on what is valid.
 */
#include "kestrove_core/text/utf8.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace kestrove_core::text {

bool is_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    std::uint64_t word;
    // memcpy avoids an unaligned read, and the mask tests the high bit of all eight bytes, so byte
    // order does not matter.
    if (left >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
      p += 8;  // eight ASCII bytes at once
      left -= 8;
      continue;
    }
    if (*p < 0x80) {  // ASCII fast path
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters only for
// valid UTF-8.
std::size_t count_chars(std::string_view bytes) {
  std::size_t n = 0;
  for (unsigned char c : bytes) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::optional<std::string> describe_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only start overlongs and F5 and above would pass U+10FFFF, so they get 0
    // like a stray continuation byte.
    std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (n == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k >= bytes.size())
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      auto c = static_cast<unsigned char>(bytes[i + k]);
      // The second byte's range rules out overlongs, surrogates and code points past U+10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1 && lead == 0xE0) low = 0xA0;
      if (k == 1 && lead == 0xED) high = 0x9F;
      if (k == 1 && lead == 0xF0) low = 0x90;
      if (k == 1 && lead == 0xF4) high = 0x8F;
      if (c < low || c > high) {
        // k is the number of good bytes before the bad one: E2 82 78 fails at k = 2.
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      }
    }
    i += n;
  }
  return std::nullopt;
}

}  // namespace kestrove_core::text
