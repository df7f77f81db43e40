/*
 * Trims and splits text into views of the caller's bytes, so results are valid only while that
 * storage lives. The Unicode functions take a length from the lead byte, check that the sequence
 * fits and continues properly, then decode it and compare it with a fixed set of code points.
 * Bytes that form no character count as text and are kept.
 */
#include "kestrove_core/text/trim.hpp"

namespace kestrove_core::text {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `len` bytes at `p` (no checks beyond the
// continuation bits, which the callers have done).
char32_t decode(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0];
  // The mask leaves the payload bits of the lead byte. For E3 80 80, 0xFF >> 4 is 0x0F, so c goes
  // 3, 0xC0, 0x3000.
  char32_t c = p[0] & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

// Returns 0 for a byte that cannot lead: a continuation byte, or 0xF8 and above.
std::size_t lead_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

bool continuations(const unsigned char* p, std::size_t len) {
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

// The length of the white-space character at `i`, or 0 when none starts there.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t len = lead_length(p[i]);
  // The size test must come first, because continuations reads up to p[len - 1] without a bound.
  if (len == 0 || i + len > s.size() || !continuations(p + i, len)) return 0;
  return is_white_space(decode(p + i, len)) ? len : 0;
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < s.size()) {
    if (std::size_t len = white_space_at(s, i)) {
      if (i > start) words.push_back(s.substr(start, i - start));
      i += len;
      start = i;
    } else {
      // One byte is enough even inside a longer character, since its continuation bytes have lead
      // length 0 and so never match as white space.
      ++i;
    }
  }
  if (s.size() > start) words.push_back(s.substr(start));
  return words;
}

std::string_view trim(std::string_view s) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = lead_length(p[begin]);
    if (len == 0 || begin + len > s.size() || !continuations(p + begin, len) ||
        !is_white_space(decode(p + begin, len))) {
      break;
    }
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the lead byte of the last character (at most 3 continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    // The length must match exactly: in " \xa0" the last byte has lead length 0, not 1, so it
    // stays.
    std::size_t len = lead_length(p[start]);
    if (len != end - start || !continuations(p + start, len) ||
        !is_white_space(decode(p + start, len))) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Bytes from 0x80 up never match here, so a no-break space stays inside its word.
std::vector<std::string_view> split_ascii_white_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace kestrove_core::text
