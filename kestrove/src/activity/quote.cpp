/*
 * Builds a double-quoted literal in one walk over the bytes. ASCII goes through a switch of short
 * escapes; a byte from 0x80 up is first measured as a UTF-8 sequence, then decoded, and then
 * copied whole or written as an escape. A measured length of 0 means the byte goes out alone and
 * the walk moves on by one.
 */
#include "activity/quote.hpp"

#include <fmt/format.h>

namespace kestrove::activity {

namespace {

// The code point of a well-formed sequence of `n` bytes starting at `p`.
char32_t decode(const unsigned char* p, std::size_t n) {
  if (n == 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (n == 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// The length of the sequence starting at `i` when it is well-formed UTF-8 of 2 to 4 bytes,
// else 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0u) == 0x80u; };
  unsigned char lead = b(0);
  // Leads 0xC0 and 0xC1 pass here with length 2 and are refused below as overlong: C1 BF decodes
  // to 0x7F, under 0x80. A stray continuation byte such as 0x85 gives 0.
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || lead > 0xF4) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    // `cont` tests the bound before it reads, so a sequence cut off by the end of the text gives 0
    // and `decode` never reads past it.
    if (!cont(k)) return 0;
  }
  char32_t cp = decode(reinterpret_cast<const unsigned char*>(s.data() + i), n);
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool needs_escape(char32_t cp) {
  // All of these are below 0x10000, so four hex digits hold them and no surrogate pair is needed.
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

std::string yaml_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t n = sequence_length(text, i);
    if (n == 0) {
      // Not UTF-8: copied as it is (callers pass texts already made valid).
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = decode(reinterpret_cast<const unsigned char*>(text.data() + i), n);
    if (needs_escape(cp)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace kestrove::activity
